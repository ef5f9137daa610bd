#pragma once
// Where the taskbar badge count goes: the desktop's launcher-entry service.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/backend.hpp"

namespace fw {

class BadgeSender {
 public:
  virtual ~BadgeSender() = default;
  // Shows `count` on the launcher of the desktop entry `app_uri`
  // ("application://<file name>"); nothing hides the badge. Succeeds whether
  // or not a dock listens.
  virtual OpResult<> update(const std::string& app_uri, std::optional<std::int64_t> count) = 0;
};

}  // namespace fw
