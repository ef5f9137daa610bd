// The splash page plays its own timed progress at once. When the shell lets
// it subscribe to the native start-up events it follows those instead; when
// the subscription is refused (or there is no shell) its own steps go on.
(() => {
  "use strict";

  const STEP_DELAY_MS = 520;
  const TOTAL_STEPS = 7;
  const TIMED_STEPS = [
    { percent: 8, title: "Initialisation", detail: "Préparation du moteur Telvanor..." },
    { percent: 22, title: "Audio", detail: "Chargement du moteur vocal et des périphériques..." },
    { percent: 38, title: "Réseau", detail: "Synchronisation avec les services vocaux..." },
    { percent: 54, title: "Sécurité", detail: "Vérification de la session et des permissions..." },
    { percent: 72, title: "Interface", detail: "Préchargement des salons, thèmes et raccourcis..." },
    { percent: 90, title: "Optimisation", detail: "Stabilisation des flux et préparation de l'affichage..." },
  ];
  const READY = { step: 7, total: 7, percent: 100, title: "Prêt", detail: "Bienvenue sur Telvanor." };

  const view = {
    title: document.getElementById("splash-title"),
    percent: document.getElementById("splash-percent"),
    bar: document.getElementById("splash-bar"),
    fill: document.getElementById("splash-fill"),
    detail: document.getElementById("splash-detail"),
    step: document.getElementById("splash-step"),
  };

  let completed = false;
  let followingNative = false;
  let nextTimedStep = 0;
  let timer = null;

  const clampInteger = (value, low, high, fallback) =>
    Number.isFinite(value) ? Math.min(high, Math.max(low, Math.round(value))) : fallback;

  // Payloads come from outside the page: numbers are bounded and texts are
  // only ever set as text.
  function render(status) {
    const total = clampInteger(status.total, 1, 255, TOTAL_STEPS);
    const step = clampInteger(status.step, 0, 255, 0);
    const percent = clampInteger(status.percent, 0, 100, 0);
    view.title.textContent = typeof status.title === "string" ? status.title : "";
    view.detail.textContent = typeof status.detail === "string" ? status.detail : "";
    view.percent.textContent = `${percent} %`;
    view.step.textContent = `Étape ${step} sur ${total}`;
    view.fill.style.width = `${percent}%`;
    view.bar.setAttribute("aria-valuenow", String(percent));
  }

  function playTimedStep() {
    timer = null;
    if (completed || followingNative || nextTimedStep >= TIMED_STEPS.length) return;
    render({ step: nextTimedStep + 1, total: TOTAL_STEPS, ...TIMED_STEPS[nextTimedStep] });
    nextTimedStep += 1;
    timer = window.setTimeout(playTimedStep, STEP_DELAY_MS);
  }

  function stopTimedSteps() {
    if (timer !== null) window.clearTimeout(timer);
    timer = null;
  }

  function complete() {
    if (completed) return;
    completed = true;
    stopTimedSteps();
    render(READY);
    document.body.classList.add("is-complete");
  }

  function onStatus(event) {
    if (completed || !event || typeof event.payload !== "object" || event.payload === null) return;
    followingNative = true;
    stopTimedSteps();
    render(event.payload);
  }

  playTimedStep();

  const events = window.__DESKTOP_SHELL__ && window.__DESKTOP_SHELL__.event;
  if (!events || typeof events.listen !== "function") return;

  Promise.resolve()
    .then(() => events.listen("telvanor://loading-status", onStatus))
    .then(
      () => {
        followingNative = true;
        stopTimedSteps();
      },
      () => {
        // Refused: the timed steps above keep running.
      },
    );
  Promise.resolve()
    .then(() => events.listen("telvanor://loading-complete", complete))
    .catch(() => {});
})();
