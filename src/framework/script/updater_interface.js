// The updater plugin's addition to the framework's global interface.
// Arguments: check {...options} (headers, timeout, proxy, target,
// allowDowngrades) answers null or the update's metadata with its resource id
// {rid, currentVersion, version, date, body, rawJson}; download {rid},
// install {rid} and download_and_install {rid} act on that resource. Download
// progress is the event "updater://download-progress" with the payload
// {rid, event, data}.
(function () {
  "use strict";
  const shell = window.__DESKTOP_SHELL__;
  if (!shell || shell.updater) return;
  const { invoke } = shell.core;

  function watchProgress(rid, onEvent) {
    if (typeof onEvent !== "function") return Promise.resolve(null);
    return shell.event.listen("updater://download-progress", (message) => {
      const payload = message.payload;
      if (payload && payload.rid === rid) onEvent({ event: payload.event, data: payload.data });
    });
  }

  class Update {
    constructor(metadata) {
      this.rid = metadata.rid;
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }
    async run(command, onEvent) {
      const unlisten = await watchProgress(this.rid, onEvent);
      try {
        return await invoke("plugin:updater|" + command, { rid: this.rid });
      } finally {
        if (unlisten) await unlisten().catch(() => {});
      }
    }
    download(onEvent) {
      return this.run("download", onEvent);
    }
    install() {
      return invoke("plugin:updater|install", { rid: this.rid });
    }
    downloadAndInstall(onEvent) {
      return this.run("download_and_install", onEvent);
    }
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  async function check(options = {}) {
    const metadata = await invoke("plugin:updater|check", Object.assign({}, options));
    return metadata ? new Update(metadata) : null;
  }

  Object.defineProperty(shell, "updater", { value: Object.freeze({ Update, check }), enumerable: true });
})();
