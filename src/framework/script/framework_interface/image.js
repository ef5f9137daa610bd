  // --- image ---------------------------------------------------------------------
  // new {rgba, width, height}, from_bytes {bytes}, from_path {path} answer a
  // resource id; rgba {rid}, size {rid}. Byte arrays travel as arrays of
  // numbers.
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
