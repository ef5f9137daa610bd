// Runs in the bridge's isolated script world of the top frame of pages of the
// application origin. It holds the only reference to the native message
// handler and accepts calls only from messages that this window posted to
// itself from the application origin; frames of other origins can neither
// reach this world nor pass the source and origin checks.
(function () {
  "use strict";
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.desktopShellBridge;
  if (!native) return;
  const appOrigin = "app://localhost";

  function forward(call) {
    if (!call || typeof call.id !== "number" || !Number.isSafeInteger(call.id) || typeof call.cmd !== "string") {
      return;
    }
    let text;
    if (call.bytes instanceof Uint8Array) {
      let binary = "";
      for (let offset = 0; offset < call.bytes.length; offset += 0x8000) {
        binary += String.fromCharCode.apply(null, call.bytes.subarray(offset, offset + 0x8000));
      }
      text = JSON.stringify({ id: call.id, cmd: call.cmd, bytes: btoa(binary) });
    } else if (typeof call.args === "string") {
      text = '{"id":' + call.id + ',"cmd":' + JSON.stringify(call.cmd) + ',"args":' + call.args + "}";
    } else {
      return;
    }
    native.postMessage(text);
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
})();
