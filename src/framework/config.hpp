#pragma once
// The application's build-time configuration as the framework consumes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/json/json.hpp"

namespace fw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none
  std::string to_string() const;
  // Strict semantic-version parse ("1.6.3", "2.0.0-beta.1+exp"); nothing on any other form.
  static std::optional<SemVer> parse(std::string_view text);
  // Precedence order of semantic versioning (build metadata ignored).
  friend int compare(const SemVer& a, const SemVer& b);
};

struct WindowConfig {
  std::string label;
  std::string url;  // application-relative page ("index.html")
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool resizable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true;
  bool focusable = true;
  bool create = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
};

// An RGBA image, 8 bits a channel.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // Whether there is an image: a size, and four bytes for each of its pixels.
  bool whole() const {
    return width != 0 && height != 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
  }
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // internal package name
};

struct AppConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::string dev_url;  // development server address, parsed at build time
  bool use_dev_server = false;
  std::vector<std::string> bundle_icons;
  OrderedJson plugins = OrderedJson::object();
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool with_global_api = true;
};

// The class (and instance) that the backends give every window in WM_CLASS,
// and that the application's desktop entry names as its StartupWMClass, so
// that docks tie the windows to the entry: the identifier.
std::string desktop_window_class(const AppConfig& config);
// The file name of the application's own desktop entry: the identifier and
// ".desktop".
std::string desktop_entry_name(const AppConfig& config);

}  // namespace fw
