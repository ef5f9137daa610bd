/*
 * Keeps a mutex-guarded registry mapping listener ids to their event, webview and target, with ids
 * taken from a counter that only grows. Every query scans the entries in id order.
 */
#include "framework/event_listeners.hpp"

#include <algorithm>

namespace fw {

std::uint64_t EventListeners::add(std::string event, std::string webview, std::string target) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Pre-incrementing makes the first id 1, so 0 is never handed out, and a removed id is not
  // reused.
  const std::uint64_t id = ++next_id_;
  entries_.emplace(id, Entry{std::move(event), std::move(webview), std::move(target)});
  return id;
}

bool EventListeners::remove(std::uint64_t id, const std::string& webview) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.webview != webview) return false;
  entries_.erase(found);
  return true;
}

void EventListeners::forget_webview(const std::string& webview) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview == webview; });
}

std::vector<std::string> EventListeners::webviews_listening(const std::string& event,
                                                            const std::string& target) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> found;
  for (const auto& [id, entry] : entries_) {
    // An empty target matches any window. For example, entries A for "close" with target "" and B
    // for "close" with target "other", asked about "close" for "main", yield only A.
    if (entry.event != event || (!entry.target.empty() && entry.target != target)) continue;
    if (std::ranges::find(found, entry.webview) == found.end()) found.push_back(entry.webview);
  }
  return found;
}

}  // namespace fw
