// Runs first in the page's own world of the top frame of pages of the
// application origin, before the interface, and leaves it the one way to post
// a call to native code: the window's native message handler with the key
// written in front of each message. Every frame can reach that handler, but
// only this script knows the key, and native code drops whatever comes
// without it. The key stays in this closure; the interface takes the sender
// off the window before any page script runs.
(function () {
  "use strict";
  if (window !== window.top || location.origin !== "app://localhost") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.desktopShellBridge;
  if (!native) return;
  // Page scripts that run later can replace the handler's prototype method:
  // the sender keeps its own bound one, so nothing they change sees the key.
  const post = Function.prototype.bind.call(native.postMessage, native);
  const key = "BRIDGE_KEY";
  Object.defineProperty(window, "__DESKTOP_SHELL_POST__", {
    value: (text) => post(key + text),
    configurable: true,
  });
})();
