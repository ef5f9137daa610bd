  // --- window ----------------------------------------------------------------
  // Every command takes {label, ...params}, label being the window the handle
  // stands for (getCurrentWindow(): the calling window). Params:
  // set_skip_taskbar {skip}, set_badge_count {count} (null clears),
  // set_overlay_icon {icon} (null clears), set_title {title},
  // set_size / set_min_size / set_max_size {size: {type, width, height}},
  // set_position {position: {type, x, y}}, set_always_on_top {alwaysOnTop},
  // set_decorations {decorations}, set_resizable {resizable},
  // set_fullscreen {fullscreen}, set_enabled {enabled},
  // monitor_from_point {x, y}; the queries and the other operations take
  // {label} alone.
  function windowCall(label, command, params = {}) {
    return invoke("plugin:window|" + command, Object.assign({ label }, params));
  }

  // Close requests. While a page holds a close handler for a window, native
  // code only announces that window's close requests (the window manager's
  // close, or close()); the window is then destroyed here once every handler
  // has run, unless one of them prevented it.
  const CLOSE_REQUESTED = "window://close-requested";
  const closeWatchers = new Map(); // window label -> {handlers: Set, listening: Promise<unlisten>}

  class CloseRequestedEvent {
    constructor(label, id) {
      this.event = CLOSE_REQUESTED;
      this.windowLabel = label;
      this.id = id;
      this.prevented = false;
    }
    preventDefault() {
      this.prevented = true;
    }
    isPreventDefault() {
      return this.prevented;
    }
  }

  async function answerCloseRequest(label, watcher, id) {
    const request = new CloseRequestedEvent(label, id);
    for (const registration of Array.from(watcher.handlers)) {
      try {
        await registration.handler(request);
      } catch (error) {
        console.error(error);
      }
    }
    // Native code left the decision to this page: it closes unless prevented,
    // even when its last handler went away meanwhile.
    if (!request.isPreventDefault()) await windowCall(label, "destroy");
  }

  async function onCloseRequested(label, handler) {
    if (typeof handler !== "function") throw "the close handler must be a function";
    let watcher = closeWatchers.get(label);
    if (!watcher) {
      const created = { handlers: new Set(), listening: null };
      created.listening = listen(
        CLOSE_REQUESTED,
        (message) => {
          if (!message.payload || message.payload.label !== label) return undefined;
          return answerCloseRequest(label, created, message.id);
        },
        { target: label },
      );
      created.listening.catch(() => {
        if (closeWatchers.get(label) === created) closeWatchers.delete(label);
      });
      closeWatchers.set(label, created);
      watcher = created;
    }
    const registration = { handler };
    watcher.handlers.add(registration);
    try {
      await watcher.listening;
    } catch (error) {
      watcher.handlers.delete(registration);
      throw error;
    }
    let active = true;
    return async function unlisten() {
      if (!active) return;
      active = false;
      watcher.handlers.delete(registration);
      if (watcher.handlers.size > 0 || closeWatchers.get(label) !== watcher) return;
      closeWatchers.delete(label);
      const stop = await watcher.listening;
      await stop();
    };
  }

  class Window {
    constructor(label) {
      this.label = label;
    }
    listen(event, handler) {
      return listen(event, handler, { target: this.label });
    }
    once(event, handler) {
      return once(event, handler, { target: this.label });
    }
    emit(event, payload) {
      return emit(event, payload);
    }
    emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    }
    // `handler(event)` runs for each request to close this window (may be
    // async); event.preventDefault() keeps the window. Resolves with the
    // function that removes the handler.
    onCloseRequested(handler) {
      return onCloseRequested(this.label, handler);
    }
    async innerSize() {
      return physicalSize(await windowCall(this.label, "inner_size"));
    }
    async outerSize() {
      return physicalSize(await windowCall(this.label, "outer_size"));
    }
    async innerPosition() {
      return physicalPosition(await windowCall(this.label, "inner_position"));
    }
    async outerPosition() {
      return physicalPosition(await windowCall(this.label, "outer_position"));
    }
    async currentMonitor() {
      return monitor(await windowCall(this.label, "current_monitor"));
    }
    async primaryMonitor() {
      return monitor(await windowCall(this.label, "primary_monitor"));
    }
    async availableMonitors() {
      return (await windowCall(this.label, "available_monitors")).map(monitor);
    }
    async monitorFromPoint(x, y) {
      return monitor(await windowCall(this.label, "monitor_from_point", { x, y }));
    }
    async cursorPosition() {
      return physicalPosition(await windowCall(this.label, "cursor_position"));
    }
    setSkipTaskbar(skip) {
      return windowCall(this.label, "set_skip_taskbar", { skip });
    }
    setBadgeCount(count) {
      return windowCall(this.label, "set_badge_count", { count: count === undefined ? null : count });
    }
    setOverlayIcon(icon) {
      return windowCall(this.label, "set_overlay_icon", { icon: icon === undefined ? null : icon });
    }
    setTitle(title) {
      return windowCall(this.label, "set_title", { title });
    }
    setSize(size) {
      return windowCall(this.label, "set_size", { size });
    }
    setMinSize(size) {
      return windowCall(this.label, "set_min_size", { size: size === undefined ? null : size });
    }
    setMaxSize(size) {
      return windowCall(this.label, "set_max_size", { size: size === undefined ? null : size });
    }
    setPosition(position) {
      return windowCall(this.label, "set_position", { position });
    }
    setAlwaysOnTop(alwaysOnTop) {
      return windowCall(this.label, "set_always_on_top", { alwaysOnTop });
    }
    setDecorations(decorations) {
      return windowCall(this.label, "set_decorations", { decorations });
    }
    setResizable(resizable) {
      return windowCall(this.label, "set_resizable", { resizable });
    }
    setFullscreen(fullscreen) {
      return windowCall(this.label, "set_fullscreen", { fullscreen });
    }
    setEnabled(enabled) {
      return windowCall(this.label, "set_enabled", { enabled });
    }
  }
  // Operations and queries that take nothing but the label.
  for (const name of [
    "center",
    "show",
    "hide",
    "close",
    "destroy",
    "minimize",
    "unminimize",
    "maximize",
    "unmaximize",
    "toggleMaximize",
    "internalToggleMaximize",
    "startDragging",
    "setFocus",
    "requestUserAttention",
    "isVisible",
    "isMinimized",
    "isMaximized",
    "isFocused",
    "isDecorated",
    "isResizable",
    "isFullscreen",
    "isAlwaysOnTop",
    "isEnabled",
    "isClosable",
    "isMaximizable",
    "isMinimizable",
    "title",
    "theme",
    "scaleFactor",
  ]) {
    const command = camelToSnake(name);
    Window.prototype[name] = function () {
      return windowCall(this.label, command);
    };
  }

  function getCurrentWindow() {
    return new Window(currentLabel());
  }

  async function getAllWindows() {
    const labels = await invoke("plugin:window|get_all_windows");
    return labels.map((label) => new Window(label));
  }
