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
