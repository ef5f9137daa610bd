#include "platform/desktop/process_spawn.hpp"
#include "platform/desktop/url_opener.hpp"

namespace platform {
namespace {

class XdgUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    return start_detached("xdg-open", {url});
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_xdg_url_opener() {
  return std::make_unique<XdgUrlOpener>();
}

}  // namespace platform
