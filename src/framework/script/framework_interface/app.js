  // --- app -------------------------------------------------------------------------
  // name, version, identifier, bundle_type, framework_version, app_show,
  // app_hide take {}; set_app_theme {theme}.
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
