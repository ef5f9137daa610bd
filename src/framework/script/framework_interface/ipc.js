  // --- answers and events from native code -----------------------------------
  function settleValue(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  // Native code hands over either the value itself (settleValue, eventValue;
  // answer, which names the calling document; settled and delivered, which
  // take their arguments as one array, so that the whole script is a call
  // with one JSON argument, which an engine may read as data) or its JSON
  // text (settle, event).
  const ipc = Object.freeze({
    settleValue,
    settled(answer) {
      if (Array.isArray(answer)) settleValue(answer[0], answer[1], answer[2]);
    },
    delivered(event) {
      if (Array.isArray(event)) deliver(event[0], event[1]);
    },
    answer(doc, id, ok, value) {
      if (doc === documentId) settleValue(id, ok, value);
    },
    settle(id, ok, text) {
      let value;
      try {
        value = JSON.parse(text);
      } catch (error) {
        if (pending.has(id)) settleValue(id, false, "invalid answer from native code: " + String(error));
        return;
      }
      settleValue(id, ok, value);
    },
    eventValue: deliver,
    event(name, text) {
      let payload;
      try {
        payload = JSON.parse(text);
      } catch (error) {
        console.error("invalid event payload for " + name, error);
        return;
      }
      deliver(name, payload);
    },
  });
  Object.defineProperty(window, "__DESKTOP_SHELL_IPC__", { value: ipc });
  // A backend may hand an answer back as an event from the bridge's world:
  // the text of {doc, id, ok, value}.
  window.addEventListener(
    "__desktopShellAnswer",
    (event) => {
      event.stopImmediatePropagation();
      if (!(event instanceof CustomEvent)) return;
      // Read once: each read from this world copies the text out of the
      // bridge's world again.
      const text = event.detail;
      if (typeof text !== "string") return;
      let answer;
      try {
        answer = JSON.parse(text);
      } catch (error) {
        return;
      }
      if (answer && typeof answer === "object") ipc.answer(answer.doc, answer.id, answer.ok === true, answer.value);
    },
    true,
  );

  // What the namespaces' handles below share.
  function currentLabel() {
    return mockLabel !== null ? mockLabel : metadata.windowLabel;
  }

  function camelToSnake(name) {
    return name.replace(/[A-Z]/g, (letter) => "_" + letter.toLowerCase());
  }
