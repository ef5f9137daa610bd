// Tells the shell that the interface is on screen: two animation frames after
// the first render, then 120 ms more, as the full interface does. Outside the
// desktop shell there is no one to tell and the page simply stays as it is.
const FRONTEND_READY_DELAY_MS = 120;

function announceFrontendReady() {
  const core = window.__DESKTOP_SHELL__ && window.__DESKTOP_SHELL__.core;
  if (!core || typeof core.invoke !== "function") return;
  Promise.resolve()
    .then(() => core.invoke("telvanor_frontend_ready", {}))
    .catch(() => {
      // The shell falls back to its own time-out; nothing to show here.
    });
}

window.requestAnimationFrame(() => {
  window.requestAnimationFrame(() => {
    window.setTimeout(announceFrontendReady, FRONTEND_READY_DELAY_MS);
  });
});
