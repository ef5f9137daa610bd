/*
 * Builds the share picker's list of monitors and windows and turns a source id back into a handle
 * of the screen-capture library. Monitors are numbered by their position in the library's list;
 * windows by their position among shareable windows only, so listing and resolving must filter
 * with shareable_title over the same order. Every call enumerates again, so a window that opens or
 * closes between listing and resolving shifts the numbers. Failures come back as French sentences,
 * worded for capture or for share lookups.
 */
#include "native_capture/share_sources.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "native_capture/capture_loop.hpp"
#include "native_capture/capture_source_id.hpp"
#include "native_capture/thumbnail.hpp"

namespace native_capture {
namespace {

// Followed by the monitor's position counted from one when it has no usable name.
constexpr std::string_view kUnnamedMonitorPrefix = "Écran ";
constexpr std::string_view kSizeSeparator = " × ";
constexpr std::string_view kNoWindowSize = "Fenêtre réduite ou dimensions indisponibles";

constexpr std::string_view kCaptureInvalidSource = "Source de capture invalide.";
constexpr std::string_view kCaptureInvalidIndex = "Index de capture invalide.";
constexpr std::string_view kShareInvalidSource = "Source de partage invalide.";
constexpr std::string_view kShareInvalidIndex = "Index de partage invalide.";
constexpr std::string_view kUnsupportedKind = "Type de source non pris en charge.";
constexpr std::string_view kListMonitorsFailed = "Impossible de lister les écrans : ";
constexpr std::string_view kMonitorNotFound = "Écran introuvable.";
constexpr std::string_view kListWindowsFailed = "Impossible de lister les fenêtres : ";
constexpr std::string_view kWindowNotFound = "Fenêtre introuvable.";

// The two sentences that differ between capture and share lookups; every other failure uses shared
// wording.
struct LookupWording {
  std::string_view invalid_source;
  std::string_view invalid_index;
};
constexpr LookupWording kCaptureWording{kCaptureInvalidSource, kCaptureInvalidIndex};
constexpr LookupWording kShareWording{kShareInvalidSource, kShareInvalidIndex};

std::string concat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + std::string(kSizeSeparator) + std::to_string(height);
}

// Decodes one UTF-8 code point of valid UTF-8 (the text is sanitised first).
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four; each further byte adds six bits. E.g. é is C3 A9: (0x03 << 6) | 0x29 = 0xE9.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  unsigned char lead = byte(0);
  char32_t cp;
  std::size_t length;
  if (lead < 0x80) {
    cp = lead, length = 1;
  } else if (lead < 0xE0) {
    cp = lead & 0x1F, length = 2;
  } else if (lead < 0xF0) {
    cp = lead & 0x0F, length = 3;
  } else {
    cp = lead & 0x07, length = 4;
  }
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  at += length;
  return cp;
}

// Controls, separators other than the blank, invisible format characters,
// private-use code points and non-characters are written as escapes.
bool is_printable(char32_t c) {
  // C0 controls, DEL and C1 controls.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // Every white space other than the plain blank.
  if (c != U' ' && base::is_unicode_white_space(c)) return false;
  if (c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E)
    return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
    return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  // Private-use areas, including everything from plane 15 upward.
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  // Code points ending in FFFE or FFFF in any plane, and FDD0 to FDEF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  return true;
}

// The debug form of an optional text: Some("…") with escapes, or None.
std::string application_part(const std::optional<std::string>& name) {
  // E.g. Notes "v2" gives Some("Notes \"v2\""); an absent name gives None.
  if (!name) return "None";
  // Sanitised first so next_code_point only meets valid UTF-8.
  std::string text = base::sanitize_utf8(*name);
  std::string out = "Some(\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    char32_t c = next_code_point(text, at);
    switch (c) {
      case U'"':
        out += "\\\"";
        // continue moves to the next code point, skipping the printable check.
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (is_printable(c)) {
      // Printable code points keep their original UTF-8 bytes.
      out.append(text, start, at - start);
    } else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
      out += escape;
    }
  }
  out += "\")";
  return out;
}

std::optional<ShareSource> monitor_share_source(platform::ScreenCaptureLibrary& library,
                                                platform::MonitorHandle monitor, std::uint64_t position) {
  auto width = library.monitor_width(monitor);
  // A monitor without a readable size is left out; later monitors keep their list positions, which
  // resolve indexes directly.
  if (!width) return std::nullopt;
  auto height = library.monitor_height(monitor);
  if (!height) return std::nullopt;
  std::string name;
  // An unreadable, absent or blank name falls back to the prefix plus position + 1, so the first
  // monitor ends in 1.
  if (auto read = library.monitor_name(monitor); read && *read && !base::trim(**read).empty()) {
    name = **read;
  } else {
    name = std::string(kUnnamedMonitorPrefix) + std::to_string(position + 1);
  }
  // An unreadable primary flag counts as not primary.
  bool primary = library.monitor_is_primary(monitor).value_or(false);
  return ShareSource{format_capture_source_id(CaptureSourceKind::kMonitor, position),
                     "monitor",
                     std::move(name),
                     size_text(*width, *height),
                     *width,
                     *height,
                     primary};
}

ShareSource window_share_source(platform::ScreenCaptureLibrary& library, platform::WindowHandle window,
                                std::string_view trimmed_title, std::uint64_t position) {
  std::optional<std::string> app;
  if (auto read = library.window_app_name(window)) app = std::move(*read);
  // Missing sizes become 0 and switch the subtitle to the no-size sentence.
  std::uint32_t width = library.window_width(window).value_or(0);
  std::uint32_t height = library.window_height(window).value_or(0);
  // E.g. title Mail with no application name gives Mail::None.
  std::string name = std::string(trimmed_title) + "::" + application_part(app);
  std::string subtitle = width != 0 && height != 0 ? size_text(width, height) : std::string(kNoWindowSize);
  return ShareSource{format_capture_source_id(CaptureSourceKind::kWindow, position),
                     "window",
                     std::move(name),
                     std::move(subtitle),
                     width,
                     height,
                     false};
}

// The trimmed title when the window may be offered.
std::optional<std::string> shareable_title(platform::ScreenCaptureLibrary& library,
                                           platform::WindowHandle window) {
  auto title = library.window_title(window);
  if (!title) return std::nullopt;
  std::string_view trimmed = base::trim(*title);
  // Unreadable, blank or desktop-shell titles are not offered.
  if (trimmed.empty() || is_program_manager(trimmed)) return std::nullopt;
  // Titles containing this marker in any letter case are left out too.
  if (base::ascii_lower(trimmed).find("telvanor") != std::string::npos) return std::nullopt;
  return std::string(trimmed);
}

std::expected<CaptureTarget, std::string> resolve(platform::ScreenCaptureLibrary& library,
                                                  std::string_view id, const LookupWording& wording) {
  auto parsed = parse_capture_source_id(id);
  // Parse failures use the wording passed in; an unsupported kind has one shared sentence.
  if (!parsed) {
    switch (parsed.error()) {
      case SourceIdError::kInvalidSource:
        return std::unexpected(std::string(wording.invalid_source));
      case SourceIdError::kInvalidIndex:
        return std::unexpected(std::string(wording.invalid_index));
      case SourceIdError::kUnsupportedKind:
        return std::unexpected(std::string(kUnsupportedKind));
    }
  }
  if (parsed->kind == CaptureSourceKind::kMonitor) {
    auto monitors = library.list_monitors();
    if (!monitors) return std::unexpected(concat(kListMonitorsFailed, monitors.error()));
    // Counts positions in the library's own list, including monitors the listing left out.
    if (parsed->index >= monitors->size()) return std::unexpected(std::string(kMonitorNotFound));
    return CaptureTarget{(*monitors)[parsed->index]};
  }
  auto windows = library.list_windows();
  if (!windows) return std::unexpected(concat(kListWindowsFailed, windows.error()));
  // Counts only shareable windows, as list_share_sources numbers them, so index 0 is the first
  // shareable window.
  std::uint64_t remaining = parsed->index;
  for (platform::WindowHandle window : *windows) {
    if (!is_shareable_window(library, window)) continue;
    if (remaining == 0) return CaptureTarget{window};
    --remaining;
  }
  return std::unexpected(std::string(kWindowNotFound));
}

}  // namespace

fw::OrderedJson to_json(const ShareSource& source) {
  // Keys keep this insertion order in the output.
  fw::OrderedJson out = fw::OrderedJson::object();
  out["id"] = source.id;
  out["kind"] = source.kind;
  out["name"] = source.name;
  out["subtitle"] = source.subtitle;
  out["width"] = source.width;
  out["height"] = source.height;
  out["isPrimary"] = source.is_primary;
  return out;
}

bool is_program_manager(std::string_view title) {
  // Callers pass titles already trimmed; only ASCII letters are folded.
  return base::ascii_lower(title) == "program manager";
}

bool is_shareable_window(platform::ScreenCaptureLibrary& library, platform::WindowHandle window) {
  return shareable_title(library, window).has_value();
}

std::vector<ShareSource> list_share_sources(platform::ScreenCaptureLibrary& library) {
  std::vector<ShareSource> sources;
  // A failed monitor listing still lets windows be listed, and the reverse.
  if (auto monitors = library.list_monitors()) {
    for (std::size_t position = 0; position < monitors->size(); ++position) {
      if (auto source = monitor_share_source(library, (*monitors)[position], position)) {
        sources.push_back(std::move(*source));
      }
    }
  }
  if (auto windows = library.list_windows()) {
    std::uint64_t position = 0;
    for (platform::WindowHandle window : *windows) {
      auto title = shareable_title(library, window);
      if (!title) continue;
      sources.push_back(window_share_source(library, window, *title, position));
      // Advances only for shareable windows, the numbering resolve expects.
      ++position;
    }
  }
  return sources;
}

std::expected<CaptureTarget, std::string> resolve_capture_source(platform::ScreenCaptureLibrary& library,
                                                                 std::string_view id) {
  return resolve(library, id, kCaptureWording);
}

std::optional<platform::WindowHandle> find_shareable_window(platform::ScreenCaptureLibrary& library,
                                                            std::uint64_t index) {
  // Goes through the same lookup as a window id, so the same filter and numbering apply; the error
  // text is dropped.
  auto target = resolve(library, "window:" + std::to_string(index), kCaptureWording);
  if (!target) return std::nullopt;
  return std::get<platform::WindowHandle>(target->item);
}

std::expected<std::string, std::string> capture_share_source_frame(platform::ScreenCaptureLibrary& library,
                                                                   const std::string& source_id,
                                                                   std::optional<std::uint32_t> max_width) {
  auto target = resolve(library, source_id, kShareWording);
  if (!target) return std::unexpected(std::move(target.error()));
  // Stays an empty-text error if the callback never runs.
  std::expected<std::string, std::string> thumbnail = std::unexpected(std::string());
  auto taken = use_source_image(library, *target, [&](const platform::ImageView& image) {
    thumbnail = encode_share_thumbnail(image, max_width);
  });
  // A failure to take the image wins over whatever the callback stored.
  if (!taken) return std::unexpected(std::move(taken.error()));
  return thumbnail;
}

}  // namespace native_capture
