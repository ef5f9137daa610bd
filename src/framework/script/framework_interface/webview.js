  // --- webview ---------------------------------------------------------------
  // Commands take {label, ...params} as the window's do (the webview label
  // equals its window's label).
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
