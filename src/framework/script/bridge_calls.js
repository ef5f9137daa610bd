// The part of the bridge's isolated-world script that both backends share; it
// runs first in that world and leaves one function there, which the backend's
// own part calls with its way of reaching native code. The page's world
// cannot see it.
//
// installDesktopShellBridge(appOrigin, send): takes the calls that the page's
// interface dispatches on its own window and hands each to `send` as the text
// of one bridge message.
function installDesktopShellBridge(appOrigin, send) {
  "use strict";
  function forward(call) {
    if (!call || typeof call.id !== "number" || !Number.isSafeInteger(call.id) || typeof call.cmd !== "string") {
      return;
    }
    const doc = typeof call.doc === "string" ? call.doc : "";
    if (call.bytes instanceof Uint8Array) {
      let binary = "";
      for (let offset = 0; offset < call.bytes.length; offset += 0x8000) {
        binary += String.fromCharCode.apply(null, call.bytes.subarray(offset, offset + 0x8000));
      }
      send(JSON.stringify({ id: call.id, doc, cmd: call.cmd, bytes: btoa(binary) }));
    } else if (typeof call.args === "string") {
      send(
        '{"id":' + call.id + ',"doc":' + JSON.stringify(doc) + ',"cmd":' + JSON.stringify(call.cmd) +
          ',"args":' + call.args + "}",
      );
    }
  }

  // Registered before any page script, so it runs first and the page's own
  // listeners never see the calls. The event's detail reaches this world as a
  // copy. Only script that may touch this window can dispatch on it: frames
  // of other origins cannot, and the bridge is in the top frame only.
  window.addEventListener(
    "__desktopShellCall",
    (event) => {
      event.stopImmediatePropagation();
      if (location.origin !== appOrigin || !(event instanceof CustomEvent)) return;
      const call = event.detail;
      if (!call || typeof call !== "object") return;
      forward(call);
    },
    true,
  );
}
