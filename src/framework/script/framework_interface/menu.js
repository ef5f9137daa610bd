  // --- menu ----------------------------------------------------------------------
  // new {kind, options} answers [rid, id]; the other commands take
  // {rid, kind, ...}: append / prepend {items}, insert {items, position},
  // remove {item}, remove_at {position}, items {}, get {id}, popup
  // {at, window}, set_as_app_menu {}, set_as_window_menu {window},
  // text {}, set_text {text}, is_enabled {}, set_enabled {enabled},
  // set_accelerator {accelerator}, is_checked {}, set_checked {checked},
  // set_icon {icon}; create_default {} answers [rid, id]. Items are
  // [rid, kind] pairs. A click on an item is the event "menu://action" with
  // the payload {id}.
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
