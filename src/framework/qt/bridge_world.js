// Runs in the bridge's isolated script world of the top frame of pages of the
// application origin, after Qt's web channel client and the shared part
// (bridge_calls.js). It holds the only reference to the native bridge object;
// frames of other origins can neither reach this world nor dispatch the calls
// it takes, and it installs itself only in a page of the application's origin.
(function () {
  "use strict";
  if (window !== window.top) return;
  const appOrigin = "app://localhost";
  if (location.origin !== appOrigin) return;
  if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel !== "function") return;

  // A call answered while native code took it is answered in the channel's
  // reply; the page's interface reads that text (empty when the answer
  // follows later).
  const replied = (reply) => {
    if (typeof reply !== "string" || reply === "") return;
    window.dispatchEvent(new CustomEvent("__desktopShellAnswer", { detail: reply }));
  };
  let native = null;
  const waiting = [];
  new QWebChannel(qt.webChannelTransport, (channel) => {
    native = channel.objects.desktopShellBridge;
    native.hello();
    for (const text of waiting.splice(0)) native.post(text, replied);
  });
  installDesktopShellBridge(appOrigin, (text) => {
    if (native) native.post(text, replied);
    else waiting.push(text);
  });
})();
