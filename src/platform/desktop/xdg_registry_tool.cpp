/*
 * Carries out the per-user settings tool's "add" commands on a freedesktop desktop. Each accepted
 * command is stored as key, value name and data in a JSON file under the XDG data home, which is
 * replaced whole through a temporary file. When a command sets the default value of
 * hkcu\software\classes\<scheme>\shell\open\command, the stored name and the open command become a
 * hidden desktop entry for x-scheme-handler/<scheme>, and xdg-mime makes that entry the default
 * handler. With a DesktopIdentity it also installs the icon under the hicolor theme and writes the
 * application's own desktop entry.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/desktop/process_spawn.hpp"
#include "platform/desktop/registry_tool.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// These are compared with the lowercased key, so keys match in any letter case.
constexpr std::string_view kClassesRoot = "hkcu\\software\\classes\\";
constexpr std::string_view kOpenCommand = "\\shell\\open\\command";

// Only an absolute XDG_DATA_HOME is used. Otherwise the path is ~/.local/share, with /tmp in place
// of the home folder when HOME is unset.
fs::path data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".local" / "share";
}

struct AddCommand {
  std::string key;
  std::string value_name;  // empty: the key's default value
  std::string data;
};

// "add" KEY ("/ve" | "/v" NAME) ["/d" DATA] ["/f"]
std::optional<AddCommand> parse_add(const std::vector<std::string>& args) {
  // The verb is matched without regard to case, but the key is kept as given.
  if (args.size() < 2 || base::ascii_lower(args[0]) != "add") return std::nullopt;
  AddCommand command{args[1], {}, {}};
  bool named = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string flag = base::ascii_lower(args[i]);
    if (flag == "/ve") {
      // /ve names the default value and leaves value_name empty. If /v also appears, its name is
      // kept whatever the order.
      named = true;
    } else if (flag == "/v" && i + 1 < args.size()) {
      command.value_name = args[++i];
      named = true;
    } else if (flag == "/d" && i + 1 < args.size()) {
      command.data = args[++i];
    } else if (flag != "/f") {
      return std::nullopt;
    }
  }
  // The command must name a value, so "add KEY /d X" alone is refused.
  if (!named) return std::nullopt;
  return command;
}

// Splits a command line by the usual Windows quoting rules (enough for the
// quoted path and "%1" that registration writes).
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false, any = false;
  for (char c : line) {
    // Quotes toggle quoting and are dropped. A lone "" still yields an empty argument because any
    // is set.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // An unquoted space ends an argument, and runs of spaces produce no empty parts. For
      // example, "/opt/a b/app" "%1" gives /opt/a b/app and %1.
      if (any) parts.push_back(std::exchange(current, {}));
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) parts.push_back(current);
  return parts;
}

// One argument of a desktop entry's Exec key. A plain argument goes as it is
// (simple launchers such as xdg-open's do not unquote); one with reserved
// characters is quoted with those escaped, then escaped again as a string value.
std::string exec_argument(const std::string& arg) {
  // The registry's URL placeholder becomes the desktop entry's field code for a single URL.
  if (arg == "%1") return "%u";
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) {
    std::string plain;
    for (char c : arg) {
      // A literal % is doubled so it is not read as a field code: 50% becomes 50%%.
      if (c == '%') plain.push_back('%');
      plain.push_back(c);
    }
    return plain;
  }
  std::string quoted = "\"";
  for (char c : arg) {
    // Inside double quotes these four characters are backslash-escaped. Line breaks are dropped,
    // because an entry value is one line.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    if (c == '\n' || c == '\r') continue;
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string escaped;
  // Exec is also a string value, where a backslash is escaped again. For example, a\b becomes
  // "a\\b" after quoting and "a\\\\b" here.
  for (char c : quoted) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Line breaks become spaces, so a name cannot add lines, and with them keys, to a desktop entry.
std::string single_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

class XdgRegistryTool final : public RegistryTool {
 public:
  explicit XdgRegistryTool(DesktopIdentity identity) : identity_(std::move(identity)) {}

  std::expected<int, std::string> run(const std::vector<std::string>& args) override {
    auto command = parse_add(args);
    // A command that does not parse gives exit code 1, as a failed tool would, rather than an
    // error string.
    if (!command) return 1;
    fs::path folder = data_home() / "telvanor";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return 1;
    fs::path store_path = folder / "registry.json";
    Json store = Json::object();
    if (std::ifstream in(store_path); in) {
      // The store is parsed without exceptions. An unreadable or non-object store starts over as
      // an empty object, and its earlier entries are dropped.
      store = Json::parse(in, nullptr, false);
      if (!store.is_object()) store = Json::object();
    }
    // A later add of the same key and value name overwrites the data.
    store[command->key][command->value_name] = command->data;
    // Invalid UTF-8 in stored strings is replaced instead of making dump throw.
    if (!write_atomically(store_path, store.dump(2, ' ', false, Json::error_handler_t::replace))) return 1;

    std::string key = base::ascii_lower(command->key);
    // Only the default value of an open command leads to registration; other keys are just stored.
    // The scheme keeps the command's own letter case and is cut out between the fixed prefix and
    // suffix.
    if (command->value_name.empty() && key.starts_with(kClassesRoot) && key.ends_with(kOpenCommand)) {
      std::string scheme = command->key.substr(
          kClassesRoot.size(), command->key.size() - kClassesRoot.size() - kOpenCommand.size());
      return register_scheme(store, scheme, command->data);
    }
    return 0;
  }

 private:
  // The text goes to a sibling .tmp file, which is closed at the end of the block, and a rename
  // then replaces the target in one step.
  static bool write_atomically(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      if (!out) return false;
      out << text;
      if (!out.flush()) return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
  }

  std::expected<int, std::string> register_scheme(const Json& store, const std::string& scheme,
                                                  const std::string& open_command) {
    // The scheme goes into a file name and a MIME type. One with uppercase letters or any other
    // character is refused with 1.
    bool plain = !scheme.empty() &&
                 scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
    if (!plain) return 1;
    std::string root = "HKCU\\Software\\Classes\\" + scheme;
    std::string name = scheme;
    // The display name is the scheme key's stored default string, looked up with exactly this
    // spelling of the prefix; otherwise it is the scheme itself.
    if (store.contains(root) && store[root].contains("") && store[root][""].is_string()) {
      name = store[root][""].get<std::string>();
    }
    // The executable that DefaultIcon names holds no image here: the entry
    // names the application's icon installed in the icon theme.
    const std::string icon = install_icon() ? identity_.icon_name : std::string();
    // Each part of the open command is re-encoded for Exec. The first part, the program, also
    // becomes the application entry's Exec.
    const auto parts = split_command_line(open_command);
    std::string exec;
    for (const auto& part : parts) {
      if (!exec.empty()) exec.push_back(' ');
      exec += exec_argument(part);
    }
    std::string desktop_name = scheme + "-url-handler.desktop";
    fs::path applications = data_home() / "applications";
    std::error_code error;
    fs::create_directories(applications, error);
    if (error) return 1;
    // The application's entry is written only when it has a name and the command is not empty.
    // Failing to write it fails the registration.
    if (!identity_.entry_name.empty() && !parts.empty() &&
        !write_atomically(applications / identity_.entry_name,
                          application_entry(exec_argument(parts[0]), icon)))
      return 1;
    // NoDisplay keeps the handler out of menus, and MimeType is what the default association set
    // by xdg-mime refers to.
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + single_line(name) + "\nExec=" + exec +
                        "\nNoDisplay=true\nTerminal=false\nMimeType=x-scheme-handler/" + scheme + ";\n";
    if (!icon.empty()) entry += "Icon=" + single_line(icon) + "\n";
    if (!write_atomically(applications / desktop_name, entry)) return 1;
    // Best effort: the cache only speeds up lookups.
    (void)run_and_wait("update-desktop-database", {"-q", applications.string()});
    // The result is xdg-mime's exit code, or why it could not start.
    auto handler = run_and_wait("xdg-mime", {"default", desktop_name, "x-scheme-handler/" + scheme});
    if (!handler) return std::unexpected(handler.error());
    return *handler;
  }

  // $XDG_DATA_HOME/icons/hicolor/<side>x<side>/apps/<name>.png; false when
  // there is no icon to install or it cannot be written.
  bool install_icon() const {
    // Without an icon name nothing is installed, and both entries get no Icon key.
    if (identity_.icon_name.empty()) return false;
    auto png = encode_png(centred_on_square(identity_.icon));
    if (!png) return false;
    // The folder is named after the padded square, so a 48x32 icon goes under 48x48.
    const std::uint32_t side = std::max(identity_.icon.width, identity_.icon.height);
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    fs::path folder = data_home() / "icons" / "hicolor" / size / "apps";
    std::error_code error;
    fs::create_directories(folder, error);
    return !error && write_atomically(folder / (identity_.icon_name + ".png"), *png);
  }

  // The application's own entry: what docks tie our windows to (by
  // StartupWMClass) and show the badge count on.
  std::string application_entry(const std::string& program, const std::string& icon) const {
    // Unlike the handler's entry, this one has no URL field code and no NoDisplay, so it shows in
    // menus.
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + single_line(identity_.name) +
                        "\nExec=" + program + "\nTerminal=false\nCategories=Network;InstantMessaging;\n";
    if (!identity_.window_class.empty())
      entry += "StartupWMClass=" + single_line(identity_.window_class) + "\n";
    if (!icon.empty()) entry += "Icon=" + single_line(icon) + "\n";
    return entry;
  }

  DesktopIdentity identity_;
};

}  // namespace

std::unique_ptr<RegistryTool> make_xdg_registry_tool(DesktopIdentity identity) {
  return std::make_unique<XdgRegistryTool>(std::move(identity));
}

std::expected<std::string, std::string> current_executable_path() {
  std::error_code error;
  // Linux's /proc/self/exe link names the running program's file. Reading it fails where /proc is
  // not available.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return base::sanitize_utf8(path.string());
}

}  // namespace platform
