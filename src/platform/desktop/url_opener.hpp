#pragma once
#include <expected>
#include <memory>
#include <string>

namespace platform {

// Opens a web address in the user's browser without waiting for it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Succeeds once the opener has started; fails with why it could not start.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// The desktop's opener (xdg-open).
std::unique_ptr<UrlOpener> make_xdg_url_opener();

}  // namespace platform
