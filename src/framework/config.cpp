/*
 * Parses, prints and orders semantic versions, and derives the desktop window class and entry name
 * from the application identifier. Parsing peels off the build metadata after the first '+', then
 * the pre-release after the first '-', and requires the rest to be exactly three numbers.
 * Comparison goes by the core numbers first, then the pre-release identifiers one dot-separated
 * part at a time.
 */
#include "framework/config.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace fw {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, is_digit);
}

// A numeric core part: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars fails on a value above 2^64-1, such as "18446744073709551616", so such a part gives
  // nothing rather than a wrapped number.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part, and empty parts stay in place: "" gives [""] and "1..2" gives
// ["1", "", "2"], so callers see empty identifiers and reject them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers may not carry leading zeros, build identifiers may.
bool valid_identifiers(std::string_view text, bool numeric_leading_zero_allowed) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (!numeric_leading_zero_allowed && part.size() > 1 && part.front() == '0' && all_digits(part)) {
      return false;
    }
  }
  return true;
}

int three_way(auto a, auto b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric identifiers rank below alphanumeric ones and compare by value; they
// have no leading zeros, so the longer one is the larger without converting.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Equal-length digit strings compare as text, which matches numeric order ("10" < "11");
    // different lengths decide by length ("9" < "10").
    if (a.size() != b.size()) return three_way(a.size(), b.size());
    return three_way(a.compare(b), 0);
  }
  // For a mixed pair the numeric identifier ranks lower, so "1" < "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return three_way(a.compare(b), 0);
}

int compare_pre_release(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above any with one.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifier(left[i], right[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
  return three_way(left.size(), right.size());
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + pre_release;
  if (!build.empty()) text += '+' + build;
  return text;
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // Build metadata is cut off first because it may hold '-' ("1.0.0+a-b"); searching for '-' first
  // would split there.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, true)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, false)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_core_number(core[0]);
  const auto minor = parse_core_number(core[1]);
  const auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return three_way(a.major, b.major);
  if (a.minor != b.minor) return three_way(a.minor, b.minor);
  if (a.patch != b.patch) return three_way(a.patch, b.patch);
  // Build metadata is never looked at, so "1.0.0+a" and "1.0.0+b" compare equal.
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::string desktop_window_class(const AppConfig& config) {
  return config.identifier;
}

std::string desktop_entry_name(const AppConfig& config) {
  return config.identifier + ".desktop";
}

}  // namespace fw
