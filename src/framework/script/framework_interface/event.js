  // --- events --------------------------------------------------------------
  // listen {event, windowLabel?} answers the listener id (a number);
  // unlisten {event, eventId}; emit {event, payload}; emit_to
  // {target, event, payload} (target: a window label).
  // Native events reach only handlers whose listen call succeeded; a handler
  // receives {event, id, payload}. A page listening for "window://close-requested"
  // of a window (payload {label}) decides that window's closes: Window's
  // onCloseRequested(handler) does it, destroying the window unless a handler
  // called event.preventDefault().
  const listeners = new Map(); // listener id -> {event, handler}

  function deliver(event, payload) {
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        const result = entry.handler({ event, id, payload });
        if (result && typeof result.catch === "function") result.catch((error) => console.error(error));
      } catch (error) {
        console.error(error);
      }
    }
  }

  async function listen(event, handler, options = {}) {
    if (typeof handler !== "function") throw "the event handler must be a function";
    const args = { event };
    const target = options.target;
    if (target !== undefined && target !== null) {
      args.windowLabel = typeof target === "string" ? target : target.label;
    }
    const id = await invoke("plugin:event|listen", args);
    listeners.set(id, { event, handler });
    let active = true;
    return async function unlisten() {
      if (!active) return;
      active = false;
      listeners.delete(id);
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  async function once(event, handler, options = {}) {
    let unlisten = null;
    let fired = false;
    unlisten = await listen(
      event,
      (message) => {
        if (fired) return;
        fired = true;
        if (unlisten) unlisten().catch(() => {});
        return handler(message);
      },
      options,
    );
    return unlisten;
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    const label = typeof target === "string" ? target : target && target.label;
    return invoke("plugin:event|emit_to", { target: label, event, payload: payload === undefined ? null : payload });
  }
