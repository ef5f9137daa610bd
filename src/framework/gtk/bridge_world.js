// Runs in the bridge's isolated script world of the top frame of pages of the
// application origin, after the shared part (bridge_calls.js). It holds the
// only reference to the native message handler; frames of other origins can
// neither reach this world nor dispatch the calls it takes, and it installs
// itself only in a page of the application's origin.
(function () {
  "use strict";
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.desktopShellBridge;
  if (!native) return;
  installDesktopShellBridge("app://localhost", (text) => native.postMessage(text));
})();
