// The framework's global script interface: window.__DESKTOP_SHELL__.
//
// Every call into native code goes through core.invoke(command, args), which
// returns a Promise that resolves with the JSON result or rejects with the
// error text itself (a string).
//
// Argument convention for the framework's plugin commands (the native plugins
// read exactly these names):
// - A command key is "plugin:<namespace>|<snake_case_command>"; its arguments
//   are one JSON object with camelCase keys.
// - window namespace: every command takes {label, ...params}, label being the
//   window the handle stands for (getCurrentWindow(): the calling window).
//   Params: set_skip_taskbar {skip}, set_badge_count {count} (null clears),
//   set_overlay_icon {icon} (null clears), set_title {title},
//   set_size / set_min_size / set_max_size {size: {type, width, height}},
//   set_position {position: {type, x, y}}, set_always_on_top {alwaysOnTop},
//   set_decorations {decorations}, set_resizable {resizable},
//   set_fullscreen {fullscreen}, set_enabled {enabled},
//   monitor_from_point {x, y}; the queries and the other operations take
//   {label} alone.
// - webview namespace: {label, ...params} likewise (the webview label equals
//   its window's label).
// - event: listen {event, windowLabel?} answers the listener id (a number);
//   unlisten {event, eventId}; emit {event, payload}; emit_to
//   {target, event, payload} (target: a window label).
//   Native events reach only handlers whose listen call succeeded; a handler
//   receives {event, id, payload}. A page listening for "window://close-requested"
//   of a window (payload {label}) decides that window's closes: Window's
//   onCloseRequested(handler) does it, destroying the window unless a handler
//   called event.preventDefault().
// - app: name, version, identifier, bundle_type, framework_version,
//   app_show, app_hide take {}; set_app_theme {theme}.
// - image: new {rgba, width, height}, from_bytes {bytes}, from_path {path}
//   answer a resource id; rgba {rid}, size {rid}. Byte arrays travel as
//   arrays of numbers. resources|close {rid} frees any resource.
// - menu: new {kind, options} answers [rid, id]; the other commands take
//   {rid, kind, ...}: append / prepend {items}, insert {items, position},
//   remove {item}, remove_at {position}, items {}, get {id}, popup
//   {at, window}, set_as_app_menu {}, set_as_window_menu {window},
//   text {}, set_text {text}, is_enabled {}, set_enabled {enabled},
//   set_accelerator {accelerator}, is_checked {}, set_checked {checked},
//   set_icon {icon}; create_default {} answers [rid, id]. Items are
//   [rid, kind] pairs. A click on an item is the event "menu://action" with
//   the payload {id}.
// - tray: new {options} answers [rid, id] (options: id, icon, menu as
//   [rid, kind], tooltip, title, tempDirPath, iconAsTemplate,
//   showMenuOnLeftClick); get_by_id {id}, remove_by_id {id}; set_icon
//   {rid, icon}, set_menu {rid, menu}, set_tooltip {rid, tooltip},
//   set_title {rid, title}, set_visible {rid, visible}, set_temp_dir_path
//   {rid, path}, set_icon_as_template {rid, asTemplate},
//   set_show_menu_on_left_click {rid, onLeft}. Tray clicks are the event
//   "tray://action" with the payload {id, type, ...}.
// - path: join {paths}, resolve {paths}, normalize {path}, dirname {path},
//   extname {path}, basename {path, ext}, is_absolute {path},
//   resolve_directory {directory, path} (directory: a BaseDirectory number).
(function () {
  "use strict";
  if (window.__DESKTOP_SHELL__) return;

  const metadata = window.__DESKTOP_SHELL_METADATA__ || { windowLabel: null, webviewLabel: null };

  // --- bridge to native code --------------------------------------------
  // A call is the text of one bridge message. Where the backend left a
  // sender of its own on the window (it holds what native code checks), the
  // text goes straight to it, and nothing after this script sees the sender.
  // Otherwise calls are events dispatched on this window, taken at once by
  // the bridge's isolated script (a posted message would wait for a task of
  // its own). Answers and events come back through the hooks on
  // __DESKTOP_SHELL_IPC__, which native code calls in this world.
  const sender = window.__DESKTOP_SHELL_POST__;
  delete window.__DESKTOP_SHELL_POST__;
  const post =
    typeof sender === "function"
      ? sender
      : (message) => window.dispatchEvent(new CustomEvent("__desktopShellCall", { detail: message }));
  // Answers name the document that called, so that none reaches the next
  // document of the window, whose call ids start again.
  const documentId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const callHead = '{"doc":"' + documentId + '","id":';

  const pending = new Map();
  let nextCallId = 1;
  let mockHandler = null;
  let mockLabel = null;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function toUint8(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
    return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
  }

  // Bytes travel as base64 text.
  function toBase64(value) {
    const bytes =
      value instanceof ArrayBuffer
        ? new Uint8Array(value)
        : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    let binary = "";
    for (let offset = 0; offset < bytes.length; offset += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(offset, offset + 0x8000));
    }
    return btoa(binary);
  }

  function invoke(cmd, args = {}) {
    if (mockHandler) {
      return new Promise((resolve) => resolve(mockHandler(cmd, args)));
    }
    return new Promise((resolve, reject) => {
      if (typeof cmd !== "string") {
        reject("invalid command name");
        return;
      }
      const id = nextCallId++;
      let message;
      try {
        // Written here whole (the document id needs no escaping).
        if (isBytes(args)) {
          message = callHead + id + ',"cmd":' + JSON.stringify(cmd) + ',"bytes":"' + toBase64(args) + '"}';
        } else {
          const text = JSON.stringify(args);
          message =
            callHead + id + ',"cmd":' + JSON.stringify(cmd) + ',"args":' + (text === undefined ? "{}" : text) + "}";
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      post(message);
    });
  }

  // --- events --------------------------------------------------------------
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

  function currentLabel() {
    return mockLabel !== null ? mockLabel : metadata.windowLabel;
  }

  function camelToSnake(name) {
    return name.replace(/[A-Z]/g, (letter) => "_" + letter.toLowerCase());
  }

  // --- dpi -------------------------------------------------------------------
  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  function physicalSize(value) {
    return value ? new PhysicalSize(value.width, value.height) : value;
  }
  function physicalPosition(value) {
    return value ? new PhysicalPosition(value.x, value.y) : value;
  }
  function monitor(value) {
    if (!value) return null;
    return {
      name: value.name,
      size: physicalSize(value.size),
      position: physicalPosition(value.position),
      scaleFactor: value.scaleFactor,
    };
  }

  // --- window ----------------------------------------------------------------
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

  // --- webview ---------------------------------------------------------------
  function webviewCall(label, command, params = {}) {
    return invoke("plugin:webview|" + command, Object.assign({ label }, params));
  }

  class Webview {
    constructor(label) {
      this.label = label;
    }
    async position() {
      return physicalPosition(await webviewCall(this.label, "webview_position"));
    }
    async size() {
      return physicalSize(await webviewCall(this.label, "webview_size"));
    }
    internalToggleDevtools() {
      return webviewCall(this.label, "internal_toggle_devtools");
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
  }

  function getCurrentWebview() {
    return new Webview(currentLabel());
  }

  async function getAllWebviews() {
    const labels = await invoke("plugin:webview|get_all_webviews");
    return labels.map((entry) => new Webview(typeof entry === "string" ? entry : entry.label));
  }

  // A window and its one webview share the label.
  class WebviewWindow extends Window {
    async position() {
      return physicalPosition(await webviewCall(this.label, "webview_position"));
    }
    async size() {
      return physicalSize(await webviewCall(this.label, "webview_size"));
    }
    internalToggleDevtools() {
      return webviewCall(this.label, "internal_toggle_devtools");
    }
  }

  function getCurrentWebviewWindow() {
    return new WebviewWindow(currentLabel());
  }

  async function getAllWebviewWindows() {
    return (await getAllWindows()).map((handle) => new WebviewWindow(handle.label));
  }

  // --- resources, image --------------------------------------------------------
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  function bytesArray(value) {
    if (Array.isArray(value)) return value;
    if (isBytes(value)) return Array.from(toUint8(value));
    return value;
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: bytesArray(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytesArray(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path }));
    }
    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }
    size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // Icons go to native code as a resource id, a path or an array of bytes.
  function iconArgument(icon) {
    if (icon === undefined || icon === null) return null;
    if (icon instanceof Resource) return icon.rid;
    return bytesArray(icon);
  }

  // --- menu ----------------------------------------------------------------------
  const menuActions = new Map(); // item id -> action
  let menuActionsListening = null;

  function watchMenuActions() {
    if (!menuActionsListening) {
      menuActionsListening = listen("menu://action", (message) => {
        const action = message.payload && menuActions.get(message.payload.id);
        if (action) action(message.payload.id);
      }).catch((error) => {
        menuActionsListening = null;
        throw error;
      });
    }
    return menuActionsListening;
  }

  function menuOptions(options) {
    const copy = Object.assign({}, options);
    if (typeof copy.action === "function") {
      if (copy.id === undefined) copy.id = "menu-item-" + Math.random().toString(36).slice(2);
      menuActions.set(copy.id, copy.action);
      delete copy.action;
    }
    if (copy.icon !== undefined) copy.icon = iconArgument(copy.icon);
    if (Array.isArray(copy.items)) copy.items = copy.items.map(menuItemArgument);
    return copy;
  }

  function menuItemArgument(item) {
    if (item instanceof MenuItemBase) return [item.rid, item.kind];
    return menuOptions(item);
  }

  class MenuItemBase extends Resource {
    constructor(rid, id, kind) {
      super(rid);
      this.id = id;
      this.kind = kind;
    }
    static async create(Kind, kind, options = {}) {
      const hasAction = typeof options.action === "function";
      const copy = menuOptions(options);
      if (hasAction) await watchMenuActions();
      const [rid, id] = await invoke("plugin:menu|new", { kind, options: copy });
      return new Kind(rid, id, kind);
    }
    call(command, params = {}) {
      return invoke("plugin:menu|" + command, Object.assign({ rid: this.rid, kind: this.kind }, params));
    }
    text() {
      return this.call("text");
    }
    setText(text) {
      return this.call("set_text", { text });
    }
    isEnabled() {
      return this.call("is_enabled");
    }
    setEnabled(enabled) {
      return this.call("set_enabled", { enabled });
    }
    setAccelerator(accelerator) {
      return this.call("set_accelerator", { accelerator });
    }
    isChecked() {
      return this.call("is_checked");
    }
    setChecked(checked) {
      return this.call("set_checked", { checked });
    }
    setIcon(icon) {
      return this.call("set_icon", { icon: iconArgument(icon) });
    }
  }

  class MenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(MenuItem, "MenuItem", options);
    }
  }
  class CheckMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(CheckMenuItem, "Check", options);
    }
  }
  class IconMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(IconMenuItem, "Icon", options);
    }
  }
  class PredefinedMenuItem extends MenuItemBase {
    static new(options) {
      return MenuItemBase.create(PredefinedMenuItem, "Predefined", options);
    }
  }

  class MenuContainer extends MenuItemBase {
    append(items) {
      return this.call("append", { items: [].concat(items).map(menuItemArgument) });
    }
    prepend(items) {
      return this.call("prepend", { items: [].concat(items).map(menuItemArgument) });
    }
    insert(items, position) {
      return this.call("insert", { items: [].concat(items).map(menuItemArgument), position });
    }
    remove(item) {
      return this.call("remove", { item: [item.rid, item.kind] });
    }
    removeAt(position) {
      return this.call("remove_at", { position });
    }
    items() {
      return this.call("items");
    }
    get(id) {
      return this.call("get", { id });
    }
    popup(at, window) {
      const label = window ? window.label : currentLabel();
      return this.call("popup", { at: at === undefined ? null : at, window: label });
    }
  }

  class Submenu extends MenuContainer {
    static new(options) {
      return MenuItemBase.create(Submenu, "Submenu", options);
    }
    setAsWindowsMenuForNSApp() {
      return this.call("set_as_windows_menu_for_nsapp");
    }
    setAsHelpMenuForNSApp() {
      return this.call("set_as_help_menu_for_nsapp");
    }
  }

  class Menu extends MenuContainer {
    static new(options) {
      return MenuItemBase.create(Menu, "Menu", options);
    }
    static async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new Menu(rid, id, "Menu");
    }
    setAsAppMenu() {
      return this.call("set_as_app_menu");
    }
    setAsWindowMenu(window) {
      return this.call("set_as_window_menu", { window: window ? window.label : currentLabel() });
    }
  }

  // --- tray ----------------------------------------------------------------------
  const trayActions = new Map(); // tray id -> action
  let trayActionsListening = null;

  function watchTrayActions() {
    if (!trayActionsListening) {
      trayActionsListening = listen("tray://action", (message) => {
        const action = message.payload && trayActions.get(message.payload.id);
        if (action) action(message.payload);
      }).catch((error) => {
        trayActionsListening = null;
        throw error;
      });
    }
    return trayActionsListening;
  }

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }
    static async new(options = {}) {
      const copy = Object.assign({}, options);
      const action = typeof copy.action === "function" ? copy.action : null;
      delete copy.action;
      if (copy.icon !== undefined) copy.icon = iconArgument(copy.icon);
      if (copy.menu instanceof MenuItemBase) copy.menu = [copy.menu.rid, copy.menu.kind];
      if (action) await watchTrayActions();
      const [rid, id] = await invoke("plugin:tray|new", { options: copy });
      if (action) trayActions.set(id, action);
      return new TrayIcon(rid, id);
    }
    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }
    static removeById(id) {
      trayActions.delete(id);
      return invoke("plugin:tray|remove_by_id", { id });
    }
    setIcon(icon) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: iconArgument(icon) });
    }
    setMenu(menu) {
      return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu ? [menu.rid, menu.kind] : null });
    }
    setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip === undefined ? null : tooltip });
    }
    setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title: title === undefined ? null : title });
    }
    setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible });
    }
    setTempDirPath(path) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path: path === undefined ? null : path });
    }
    setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate });
    }
    setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft });
    }
    close() {
      trayActions.delete(this.id);
      return super.close();
    }
  }

  // --- path ------------------------------------------------------------------------
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory, path) {
    return invoke("plugin:path|resolve_directory", { directory, path: path === undefined ? null : path });
  }

  const windowsPlatform = /^win/i.test(navigator.platform || "");
  const path = {
    BaseDirectory,
    sep() {
      return windowsPlatform ? "\\" : "/";
    },
    delimiter() {
      return windowsPlatform ? ";" : ":";
    },
    join(...paths) {
      return invoke("plugin:path|join", { paths });
    },
    resolve(...paths) {
      return invoke("plugin:path|resolve", { paths });
    },
    normalize(value) {
      return invoke("plugin:path|normalize", { path: value });
    },
    dirname(value) {
      return invoke("plugin:path|dirname", { path: value });
    },
    extname(value) {
      return invoke("plugin:path|extname", { path: value });
    },
    basename(value, ext) {
      return invoke("plugin:path|basename", { path: value, ext: ext === undefined ? null : ext });
    },
    isAbsolute(value) {
      return invoke("plugin:path|is_absolute", { path: value });
    },
    resolveResource(value) {
      return resolveDirectory(BaseDirectory.Resource, value);
    },
  };
  for (const [name, directory] of Object.entries(BaseDirectory)) {
    path[name.charAt(0).toLowerCase() + name.slice(1) + "Dir"] = () => resolveDirectory(directory);
  }
  path.resourceDir = () => resolveDirectory(BaseDirectory.Resource);
  path.tempDir = () => resolveDirectory(BaseDirectory.Temp);

  // --- app -------------------------------------------------------------------------
  const app = {
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
    getFrameworkVersion: () => invoke("plugin:app|framework_version"),
    show: () => invoke("plugin:app|app_show"),
    hide: () => invoke("plugin:app|app_hide"),
    setTheme: (theme) => invoke("plugin:app|set_app_theme", { theme: theme === undefined ? null : theme }),
  };

  // --- mocks -------------------------------------------------------------------------
  // Lets page tests answer calls themselves instead of native code.
  const mocks = {
    mockIPC(handler) {
      mockHandler = handler;
    },
    mockWindows(current) {
      mockLabel = current;
    },
    clearMocks() {
      mockHandler = null;
      mockLabel = null;
    },
  };

  const shell = {
    app: Object.freeze(app),
    core: Object.freeze({ invoke }),
    dpi: Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition }),
    event: Object.freeze({ listen, once, emit, emitTo }),
    image: Object.freeze({ Image }),
    menu: Object.freeze({ Menu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, Submenu }),
    mocks: Object.freeze(mocks),
    path: Object.freeze(path),
    tray: Object.freeze({ TrayIcon }),
    webview: Object.freeze({ Webview, getCurrentWebview, getAllWebviews }),
    webviewWindow: Object.freeze({ WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows }),
    window: Object.freeze({ Window, getCurrentWindow, getAllWindows }),
  };
  Object.defineProperty(window, "__DESKTOP_SHELL__", { value: shell, configurable: true, enumerable: true });
})();
