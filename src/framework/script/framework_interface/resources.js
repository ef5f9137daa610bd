  // --- resources, image --------------------------------------------------------
  class Resource {
    constructor(rid) {
      this.rid = rid;
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }
