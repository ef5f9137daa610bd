// The part of the bridge's isolated-world script that both backends share; it
// runs first in that world and leaves one function there, which the backend's
// own part calls with its way of reaching native code. The page's world
// cannot see it.
//
// installDesktopShellBridge(appOrigin, send): takes the calls that the page's
// interface posts to its own window (only from this window and the
// application origin) and hands each to `send` as the text of one bridge
// message.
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
  // message listeners never see the calls.
  window.addEventListener(
    "message",
    (event) => {
      if (event.source !== window || event.origin !== appOrigin) return;
      const data = event.data;
      if (!data || typeof data !== "object" || !("__desktopShellCall" in data)) return;
      event.stopImmediatePropagation();
      forward(data.__desktopShellCall);
    },
    true,
  );
}
