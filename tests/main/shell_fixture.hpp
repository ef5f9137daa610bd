#pragma once
// An application on the headless backend with the real configuration's two
// windows, and a call helper that records the answer.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace telvanor::testing {

struct Answer {
  bool ok = false;
  fw::Json value;
};

// Collects one answer; safe to fill from another thread.
class AnswerBox {
 public:
  fw::Responder responder() {
    return fw::Responder([this](bool ok, std::string json_text) {
      std::lock_guard<std::mutex> hold(mutex_);
      answers_.push_back(Answer{ok, fw::Json::parse(json_text)});
      ready_.notify_all();
    });
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Answer> answers_;
};

inline fw::Context test_context() {
  fw::Context context;
  context.config = config::app_config();
  return context;
}

inline fw::InvokeCall make_call(std::string command, fw::Json args, AnswerBox& box,
                                std::string window = "main") {
  fw::InvokeCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.caller = fw::CallerInfo{window, window, true};
  call.origin = fw::kAppOrigin;
  call.responder = box.responder();
  return call;
}

}  // namespace telvanor::testing
