/*
 * Serves the "path" commands: plain text operations that hand their arguments straight to
 * path_ops, and resolve_directory, which turns a numbered base directory into a path and can
 * append a relative path that must stay beneath it. Each command reads its arguments through
 * PluginArgs and answers with an OrderedJson value or an error string. The DirectoryEnvironment
 * given at construction is kept for the plugin's whole life. It supplies the current directory for
 * resolve and the environment that base_directory works from.
 */
#include "framework/plugins/path_plugin.hpp"

#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/path_ops.hpp"

namespace fw {
namespace {

// A path given below a base directory must stay below it.
OpResult<std::string> below(const std::string& base, const std::string& relative) {
  // Absolute paths are refused before joining, so the relative part is only ever appended to the
  // base.
  if (path_ops::is_absolute(relative)) {
    return std::unexpected("\"" + relative +
                           "\" is absolute; a path below a base directory must be relative");
  }
  std::string joined = path_ops::join({base, relative});
  const std::string root = path_ops::normalize(base);
  // The prefix always ends in one slash, so a sibling does not pass as a child: root "/data" gives
  // prefix "/data/", and "/data2/x" fails the test while "/data/x" passes.
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  // Trailing slashes are dropped, but never the lone "/", so "/data/" compares equal to root
  // "/data" and is accepted.
  std::string trimmed = joined;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed != root && !trimmed.starts_with(prefix)) {
    return std::unexpected("\"" + relative + "\" leads outside its base directory");
  }
  // The untrimmed join is returned; trimming only served the comparison.
  return joined;
}

class PathPlugin final : public CommandPlugin {
 public:
  // Every command is registered here. The lambdas that capture this need the plugin to stay alive
  // while its commands can run.
  explicit PathPlugin(DirectoryEnvironment environment)
      : CommandPlugin("path"), environment_(std::move(environment)) {
    add("resolve_directory",
        [this](App& app, const PluginArgs& args) { return resolve_directory(app, args); });
    add("join", [](App&, const PluginArgs& args) -> CommandResult {
      auto paths = args.strings("paths");
      if (!paths) return std::unexpected(paths.error());
      return OrderedJson(path_ops::join(*paths));
    });
    add("resolve", [this](App&, const PluginArgs& args) -> CommandResult {
      auto paths = args.strings("paths");
      if (!paths) return std::unexpected(paths.error());
      // A current directory that is not absolute is refused rather than resolved against.
      if (!path_ops::is_absolute(environment_.cwd)) {
        return std::unexpected(std::string("the current directory is not known"));
      }
      return OrderedJson(path_ops::resolve(*paths, environment_.cwd));
    });
    add("normalize", text_operation([](const std::string& path) -> CommandResult {
          return OrderedJson(path_ops::normalize(path));
        }));
    add("dirname", text_operation([](const std::string& path) -> CommandResult {
          return OrderedJson(path_ops::dirname(path));
        }));
    add("extname", text_operation([](const std::string& path) -> CommandResult {
          auto ext = path_ops::extname(path);
          // extname yields nothing for a path without an extension, and that becomes an error
          // rather than an empty string.
          if (!ext) return std::unexpected("\"" + path + "\" has no extension");
          return OrderedJson(*ext);
        }));
    add("is_absolute", text_operation([](const std::string& path) -> CommandResult {
          return OrderedJson(path_ops::is_absolute(path));
        }));
    add("basename", [](App&, const PluginArgs& args) -> CommandResult {
      auto path = args.string("path");
      if (!path) return std::unexpected(path.error());
      // "ext" may be absent or null, in which case an empty optional reaches basename.
      auto ext = args.optional_string("ext");
      if (!ext) return std::unexpected(ext.error());
      auto name = path_ops::basename(*path, *ext);
      if (!name) return std::unexpected("\"" + *path + "\" has no file name");
      return OrderedJson(*name);
    });
  }

 private:
  // Adapts a function of one string into a command body that first reads the required "path"
  // argument, so every text operation reports a missing or mistyped path the same way.
  static CommandBody text_operation(std::function<CommandResult(const std::string&)> operation) {
    return [operation = std::move(operation)](App&, const PluginArgs& args) -> CommandResult {
      auto path = args.string("path");
      if (!path) return std::unexpected(path.error());
      return operation(*path);
    };
  }

  CommandResult resolve_directory(App& app, const PluginArgs& args) const {
    // Only numbers from 1 to kLastBaseDirectory are read before the cast to BaseDirectory.
    auto number = args.integer("directory", 1, kLastBaseDirectory);
    if (!number) return std::unexpected(number.error());
    auto relative = args.optional_string("path");
    if (!relative) return std::unexpected(relative.error());
    auto base = base_directory(static_cast<BaseDirectory>(*number), environment_,
                               app.context().config.identifier, app.package_info().crate_name);
    if (!base) return std::unexpected(base.error());
    // A missing, null or empty "path" answers the base directory itself, without the check in
    // below.
    if (!*relative || (*relative)->empty()) return OrderedJson(*base);
    auto joined = below(*base, **relative);
    if (!joined) return std::unexpected(joined.error());
    return OrderedJson(*joined);
  }

  DirectoryEnvironment environment_;
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin(DirectoryEnvironment environment) {
  return std::make_unique<PathPlugin>(std::move(environment));
}

}  // namespace fw
