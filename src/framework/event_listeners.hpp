#pragma once
// The pages' event listeners as native code knows them: which webview listens
// to which event, and for which window. Native code asks it whether a page
// has taken a decision upon itself (closing a window) before acting alone.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fw {

class EventListeners {
 public:
  // `target`: the window whose events are wanted; empty for every window.
  // Returns the listener's id (never 0).
  std::uint64_t add(std::string event, std::string webview, std::string target);
  // Only the webview that registered a listener may remove it.
  bool remove(std::uint64_t id, const std::string& webview);
  // The webview's document is gone (a new page, or its window destroyed).
  void forget_webview(const std::string& webview);
  // The webviews, each once, that listen to `event` for window `target`.
  std::vector<std::string> webviews_listening(const std::string& event, const std::string& target) const;

 private:
  struct Entry {
    std::string event;
    std::string webview;
    std::string target;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace fw
