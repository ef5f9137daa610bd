// The general part of the bridge's isolated-world script, for a backend whose
// way to native code lives in that world; it runs first there and leaves one
// function, which the backend's own part calls with that way. The page's
// world cannot see it.
//
// installDesktopShellBridge(appOrigin, send): takes the calls that the page's
// interface dispatches on its own window and hands each to `send`: the text of
// one bridge message, which native code checks.
function installDesktopShellBridge(appOrigin, send) {
  "use strict";
  // A document keeps its origin for its whole life, and this world and its
  // listener belong to one document: the origin is checked once, here (reading
  // location on every call cost about a tenth of a round trip).
  if (location.origin !== appOrigin) return;

  // Registered before any page script, so it runs first and the page's own
  // listeners never see the calls. The event's detail reaches this world as a
  // copy. Only script that may touch this window can dispatch on it: frames
  // of other origins cannot, and the bridge is in the top frame only.
  window.addEventListener(
    "__desktopShellCall",
    (event) => {
      event.stopImmediatePropagation();
      if (!(event instanceof CustomEvent)) return;
      const call = event.detail;
      if (typeof call === "string") send(call);
    },
    true,
  );
}
