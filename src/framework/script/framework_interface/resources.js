  // --- resources -----------------------------------------------------------------
  // resources|close {rid} frees any resource a page holds (an image, a menu,
  // a tray icon).
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }
