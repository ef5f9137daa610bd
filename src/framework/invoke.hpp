#pragma once
// One call from a page to native code and the channel that answers it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/json/json.hpp"
#include "framework/permissions.hpp"

namespace fw {

// Answers a call exactly once. Copies share one answer slot: the first answer
// wins and later ones are dropped. Safe to answer from any thread; the backend
// carries the answer to the page on the main thread.
class Responder {
 public:
  // `send(ok, json_text)`, where json_text is always valid JSON: ok=true resolves the promise with the parsed
  // JSON, ok=false rejects it with the parsed JSON (a string for every error here).
  using Send = std::function<void(bool ok, std::string json_text)>;

  Responder() = default;
  explicit Responder(Send send);

  void resolve(const OrderedJson& value) const;
  // Text that is not JSON rejects the call instead.
  void resolve_json_text(std::string json_text) const;
  void reject(const std::string& message) const;
  bool answered() const;

 private:
  struct Slot {
    Send send;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, std::string json_text) const;
  std::shared_ptr<Slot> slot_;
};

// What a call whose handling threw is answered with, before the exception's text.
inline constexpr const char* kInternalErrorPrefix = "internal error: ";

// Runs `body`, which answers a call through `responder`. An exception that
// escapes it is answered as an error (when the call is still unanswered) and
// goes no further.
void answer_exceptions(const Responder& responder, const std::function<void()>& body);

struct InvokeCall {
  std::string command;
  Json args = Json::object();
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  CallerInfo caller;
  std::string origin;  // the calling page's origin ("app://localhost")
  Responder responder;
};

}  // namespace fw
