  // --- the global object ---------------------------------------------------------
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
