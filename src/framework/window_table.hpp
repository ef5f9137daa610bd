#pragma once
// A backend's windows by label, held weakly: the application owns them, and a
// window whose native side is gone drops out of the table when next looked at.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// `Window` tells whether its native window still stands with
// `alive_natively()`. Main thread only.
template <class Window>
class WindowTable {
 public:
  void add(const std::string& label, const std::shared_ptr<Window>& window) { windows_[label] = window; }

  std::shared_ptr<Window> find(std::string_view label) {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return nullptr;
    auto window = found->second.lock();
    if (!window || !window->alive_natively()) {
      windows_.erase(found);
      return nullptr;
    }
    return window;
  }

  std::vector<std::shared_ptr<Window>> live() {
    std::vector<std::shared_ptr<Window>> list;
    for (auto it = windows_.begin(); it != windows_.end();) {
      auto window = it->second.lock();
      if (!window || !window->alive_natively()) {
        it = windows_.erase(it);
        continue;
      }
      list.push_back(std::move(window));
      ++it;
    }
    return list;
  }

  void clear() { windows_.clear(); }

 private:
  std::map<std::string, std::weak_ptr<Window>, std::less<>> windows_;
};

}  // namespace fw
