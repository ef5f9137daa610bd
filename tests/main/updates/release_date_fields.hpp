/*
 * Builds a fw::updater::ReleaseDate from year, month, day, hour, minute, second, nanoseconds and
 * UTC offset in seconds, so test tables can write a date on one line.
 */
#pragma once
// A release date from its fields, for tables of cases.

#include <cstdint>

#include "framework/updater/release_manifest.hpp"

namespace update_test {

inline fw::updater::ReleaseDate date(std::int32_t y, int mo, int d, int h, int mi, int s, std::uint32_t ns,
                                     std::int32_t offset) {
  // The five calendar and clock fields are narrowed to uint8_t, so a value above 255 would wrap
  // (256 becomes 0).
  return fw::updater::ReleaseDate{y,
                                  static_cast<std::uint8_t>(mo),
                                  static_cast<std::uint8_t>(d),
                                  static_cast<std::uint8_t>(h),
                                  static_cast<std::uint8_t>(mi),
                                  static_cast<std::uint8_t>(s),
                                  ns,
                                  offset};
}

}  // namespace update_test
