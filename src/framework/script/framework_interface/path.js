  // --- path ------------------------------------------------------------------------
  // join {paths}, resolve {paths}, normalize {path}, dirname {path},
  // extname {path}, basename {path, ext}, is_absolute {path},
  // resolve_directory {directory, path} (directory: a BaseDirectory number).
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory, path) {
    return invoke("plugin:path|resolve_directory", { directory, path: path === undefined ? null : path });
  }

  const windowsPlatform = /^win/i.test(navigator.platform || "");
  const path = {
    BaseDirectory,
    sep() {
      return windowsPlatform ? "\\" : "/";
    },
    delimiter() {
      return windowsPlatform ? ";" : ":";
    },
    join(...paths) {
      return invoke("plugin:path|join", { paths });
    },
    resolve(...paths) {
      return invoke("plugin:path|resolve", { paths });
    },
    normalize(value) {
      return invoke("plugin:path|normalize", { path: value });
    },
    dirname(value) {
      return invoke("plugin:path|dirname", { path: value });
    },
    extname(value) {
      return invoke("plugin:path|extname", { path: value });
    },
    basename(value, ext) {
      return invoke("plugin:path|basename", { path: value, ext: ext === undefined ? null : ext });
    },
    isAbsolute(value) {
      return invoke("plugin:path|is_absolute", { path: value });
    },
    resolveResource(value) {
      return resolveDirectory(BaseDirectory.Resource, value);
    },
  };
  for (const [name, directory] of Object.entries(BaseDirectory)) {
    path[name.charAt(0).toLowerCase() + name.slice(1) + "Dir"] = () => resolveDirectory(directory);
  }
  path.resourceDir = () => resolveDirectory(BaseDirectory.Resource);
  path.tempDir = () => resolveDirectory(BaseDirectory.Temp);
