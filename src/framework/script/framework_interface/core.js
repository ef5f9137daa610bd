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
