#pragma once
// The release manifest that the update endpoints serve, and the RFC 3339
// dates it carries. Both parsers are pure functions of their text.
//
// The manifest is a JSON object:
//   {
//     "version": "1.7.0",                       semantic version, required
//     "notes": "…",                              text, optional (null or absent)
//     "pubDate": "2026-03-01T09:05:00Z",         RFC 3339, optional (null or absent)
//     "installers": {                            by platform target, required
//       "linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}
//     }
//   }

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/config.hpp"

namespace fw::updater {

// A date and time with the UTC offset it was written with.
struct ReleaseDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const ReleaseDate&, const ReleaseDate&) = default;
};

struct InstallerEntry {
  std::string url;
  std::string signature;  // base64 of the signature file
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> pub_date;
  std::map<std::string, InstallerEntry, std::less<>> installers;
};

// "2026-03-01T14:30:15.25+02:00": the date, "T" (or "t", or a blank), the time
// with up to nine fraction digits, then "Z" or an offset.
std::expected<ReleaseDate, std::string> parse_release_date(std::string_view text);

// The RFC 3339 text of a date: "2026-03-01T14:30:15.25+02:00" (fraction only
// when there is one; offsets of whole minutes as written, seconds dropped).
std::string format_release_date(const ReleaseDate& date);

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

}  // namespace fw::updater
