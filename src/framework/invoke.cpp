#include "framework/invoke.hpp"

#include <string_view>

#include "framework/bridge/js_literal.hpp"
#include "framework/json/json_writer.hpp"

namespace fw {

Responder::Responder(Send send) : slot_(std::make_shared<Slot>()) {
  slot_->send = std::move(send);
}

void Responder::answer(bool ok, std::string json_text) const {
  if (!slot_) return;
  if (slot_->answered.exchange(true)) return;  // a call is answered once
  if (slot_->send) slot_->send(ok, std::move(json_text));
}

void Responder::resolve(const OrderedJson& value) const {
  // The last line of defence for text from outside that was not decoded at
  // the border: an answer never fails on a stray byte, it carries U+FFFD.
  answer(true, write_json(value));
}

void Responder::resolve_json_text(std::string json_text) const {
  // Backends may hand the text to the page as script; only JSON goes there.
  if (!is_json_text(json_text)) {
    reject("invalid answer from native code");
    return;
  }
  // The JSON reader here takes a leading byte-order mark, the page's does not.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (json_text.starts_with(kByteOrderMark)) json_text.erase(0, kByteOrderMark.size());
  answer(true, std::move(json_text));
}

void Responder::reject(const std::string& message) const {
  // Error texts may come from anywhere; never let a stray byte break the answer.
  answer(false, Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Responder::answered() const {
  return slot_ && slot_->answered.load();
}

void answer_exceptions(const Responder& responder, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    responder.reject(std::string(kInternalErrorPrefix) + error.what());
  } catch (...) {
    responder.reject(std::string(kInternalErrorPrefix) + "unknown exception");
  }
}

}  // namespace fw
