  // --- tray ----------------------------------------------------------------------
  // new {options} answers [rid, id] (options: id, icon, menu as
  // [rid, kind], tooltip, title, tempDirPath, iconAsTemplate,
  // showMenuOnLeftClick); get_by_id {id}, remove_by_id {id}; set_icon
  // {rid, icon}, set_menu {rid, menu}, set_tooltip {rid, tooltip},
  // set_title {rid, title}, set_visible {rid, visible}, set_temp_dir_path
  // {rid, path}, set_icon_as_template {rid, asTemplate},
  // set_show_menu_on_left_click {rid, onLeft}. Tray clicks are the event
  // "tray://action" with the payload {id, type, ...}.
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
