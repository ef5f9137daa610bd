// The part of the bridge's isolated-world script that both backends share; it
// runs first in that world and leaves one function there, which the backend's
// own part calls with its way of reaching native code. The page's world
// cannot see it.
//
// installDesktopShellBridge(appOrigin, send): takes the calls that the page's
// interface dispatches on its own window and hands each to `send` as the text
// of one bridge message. A call is that text already (native code checks it),
// or an object that carries bytes.
function installDesktopShellBridge(appOrigin, send) {
  "use strict";
  function forward(call) {
    if (typeof call === "string") {
      send(call);
      return;
    }
    if (!call || typeof call !== "object" || !(call.bytes instanceof Uint8Array)) return;
    if (typeof call.id !== "number" || !Number.isSafeInteger(call.id) || typeof call.cmd !== "string") return;
    const doc = typeof call.doc === "string" ? call.doc : "";
    let binary = "";
    for (let offset = 0; offset < call.bytes.length; offset += 0x8000) {
      binary += String.fromCharCode.apply(null, call.bytes.subarray(offset, offset + 0x8000));
    }
    send(JSON.stringify({ id: call.id, doc, cmd: call.cmd, bytes: btoa(binary) }));
  }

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
      forward(event.detail);
    },
    true,
  );
}
