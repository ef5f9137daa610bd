/*
 * Turns manifest text into a ReleaseManifest, and reads and writes the RFC 3339 dates that
 * manifests carry. parse_release_manifest parses the JSON and requires a semantic "version" and an
 * "installers" object in which every entry has a string "url" and "signature". An optional
 * "pubDate" is passed through parse_release_date. Small helpers read fixed-width digits and give
 * each error a common prefix, so any failure comes back as one message that says what was wrong.
 * Nothing is kept between calls.
 */
#include "framework/updater/release_manifest.hpp"

#include <cstdio>

#include "framework/json/json.hpp"

namespace fw::updater {
namespace {

// Reads exactly `count` ASCII digits at `pos`.
std::optional<std::uint32_t> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Short input is rejected before any index is read, so a missing digit shows up as nullopt
  // rather than an out-of-range read.
  if (pos + count > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Callers read at most four digits, so the value stays far below the uint32 range. For
    // example, "2026" builds up 2, 20, 202, 2026.
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

bool leap_year(std::uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  static constexpr std::uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers check that the month is 1 to 12 before calling, which keeps the index within kDays.
  // February has 29 days in 2024 but 28 in 1900, since 1900 is a century year not divisible by
  // 400.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

std::unexpected<std::string> bad_date(std::string_view text, std::string_view why) {
  return std::unexpected("invalid release date \"" + std::string(text) + "\": " + std::string(why));
}

std::unexpected<std::string> bad_manifest(std::string_view why) {
  return std::unexpected("invalid release manifest: " + std::string(why));
}

// A member that must be a string when present; null counts as absent.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
  auto found = object.find(key);
  // A JSON null counts the same as an absent member, so "notes": null gives an empty optional
  // rather than an error.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad_manifest(std::string("\"") + key + "\" is not a string");
  return std::optional<std::string>(found->get<std::string>());
}

std::expected<std::string, std::string> required_string(const Json& object, const char* key) {
  auto value = optional_string(object, key);
  if (!value) return std::unexpected(value.error());
  // Because this wraps optional_string, a member of the wrong type still reports "is not a
  // string", and only an absent or null member reports "is missing".
  if (!*value) return bad_manifest(std::string("\"") + key + "\" is missing");
  return std::move(**value);
}

}  // namespace

// The fields sit at fixed offsets: year 0-3, month 5-6, day 8-9, separator 10, hour 11-12, minute
// 14-15 and second 17-18. Only the fraction varies in length, so pos tracks the position from 19
// on.
std::expected<ReleaseDate, std::string> parse_release_date(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  if (!year || !month || !day || !expect(text, 4, '-') || !expect(text, 7, '-')) {
    return bad_date(text, "expected YYYY-MM-DD");
  }
  // The month is checked first so that days_in_month never gets month 0 or 13. For example,
  // "2023-02-29" fails here as no such day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return bad_date(text, "no such day");
  }
  if (!(expect(text, 10, 'T') || expect(text, 10, 't') || expect(text, 10, ' '))) {
    return bad_date(text, "expected a time after the date");
  }
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || !expect(text, 13, ':') || !expect(text, 16, ':')) {
    return bad_date(text, "expected HH:MM:SS");
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return bad_date(text, "no such time");
  std::size_t pos = 19;
  std::uint32_t nanosecond = 0;
  // Fraction digits are read greedily and counted. A tenth digit is refused, so nanosecond never
  // exceeds 999999999.
  if (expect(text, pos, '.')) {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++count > 9) return bad_date(text, "more than nine fraction digits");
      nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (count == 0) return bad_date(text, "expected fraction digits after the point");
    // Scales the fraction up to nanoseconds. For ".25", count is 2 and the value 25; seven
    // multiplications by ten then give 250000000.
    for (std::size_t i = count; i < 9; ++i) nanosecond *= 10;
  }
  std::int32_t offset = 0;
  if (expect(text, pos, 'Z') || expect(text, pos, 'z')) {
    ++pos;
  } else if (expect(text, pos, '+') || expect(text, pos, '-')) {
    const bool negative = text[pos] == '-';
    auto offset_hours = digits(text, pos + 1, 2);
    auto offset_minutes = digits(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || !expect(text, pos + 3, ':')) {
      return bad_date(text, "expected an offset +HH:MM");
    }
    if (*offset_hours > 23 || *offset_minutes > 59) return bad_date(text, "no such offset");
    // "+02:00" gives 2*3600 + 0*60 = 7200 seconds, and "-05:30" gives -19800. The sign is kept
    // apart so that the sum is computed on unsigned values.
    offset = static_cast<std::int32_t>(*offset_hours * 3600 + *offset_minutes * 60);
    if (negative) offset = -offset;
    pos += 6;
  } else {
    return bad_date(text, "expected Z or a UTC offset");
  }
  // Anything after the zone, even a trailing blank, fails the whole date.
  if (pos != text.size()) return bad_date(text, "unexpected text after the offset");
  ReleaseDate date;
  date.year = static_cast<std::int32_t>(*year);
  date.month = static_cast<std::uint8_t>(*month);
  date.day = static_cast<std::uint8_t>(*day);
  date.hour = static_cast<std::uint8_t>(*hour);
  date.minute = static_cast<std::uint8_t>(*minute);
  date.second = static_cast<std::uint8_t>(*second);
  date.nanosecond = nanosecond;
  date.offset_seconds = offset;
  return date;
}

std::string format_release_date(const ReleaseDate& date) {
  char text[64];
  // Offsets are handled in whole minutes: the division drops any leftover seconds, and an offset
  // under one minute prints as Z.
  const std::int32_t offset_minutes = date.offset_seconds / 60;
  const std::int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(date.year), date.month,
                date.day, date.hour, date.minute, date.second);
  std::string out(text);
  if (date.nanosecond != 0) {
    std::snprintf(text, sizeof text, ".%09u", date.nanosecond % 1000000000u);
    std::string fraction(text);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (offset_minutes == 0) return out + "Z";
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return out + text;
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  // Parses without exceptions. Malformed JSON comes back as a discarded value, which the next line
  // checks.
  Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return bad_manifest("not JSON");
  if (!document.is_object()) return bad_manifest("not a JSON object");
  ReleaseManifest manifest;
  auto version = required_string(document, "version");
  if (!version) return std::unexpected(version.error());
  auto parsed = SemVer::parse(*version);
  if (!parsed) return bad_manifest("\"" + *version + "\" is not a semantic version");
  manifest.version = std::move(*parsed);
  auto notes = optional_string(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto date = optional_string(document, "pubDate");
  if (!date) return std::unexpected(date.error());
  // pubDate is parsed only when it is present and not null, and its date error is wrapped with the
  // manifest prefix.
  if (*date) {
    auto parsed_date = parse_release_date(**date);
    if (!parsed_date) return bad_manifest(parsed_date.error());
    manifest.pub_date = *parsed_date;
  }
  auto installers = document.find("installers");
  if (installers == document.end() || !installers->is_object()) {
    return bad_manifest("\"installers\" is not an object");
  }
  // Every installer entry must be valid: one bad entry for any target fails the whole manifest,
  // not only the entry for this platform.
  for (const auto& [target, entry] : installers->items()) {
    if (!entry.is_object()) return bad_manifest("the installer for " + target + " is not an object");
    auto url = required_string(entry, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = required_string(entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    manifest.installers.emplace(target, InstallerEntry{std::move(*url), std::move(*signature)});
  }
  return manifest;
}

}  // namespace fw::updater
