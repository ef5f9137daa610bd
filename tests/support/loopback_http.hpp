#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for pages of a foreign origin: every
// GET is answered with the page registered for its path (or 404) and the
// paths asked for are recorded.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.hpp"

namespace webview_test {

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::map<std::string, std::string> pages);  // path -> HTML
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requested() const;
  bool was_requested(const std::string& path) const;

 private:
  void serve();
  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  base::JoinHandle<void> thread_;
};

}  // namespace webview_test
