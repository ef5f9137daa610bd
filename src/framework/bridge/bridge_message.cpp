#include "framework/bridge/bridge_message.hpp"

#include <utility>

#include "base/base64.hpp"
#include "framework/json/json_reader.hpp"

namespace fw {
namespace {

// The id, document and command of a call whose text cannot be read whole,
// taken from the members of the outer object that come before the fault (the
// interface writes them first). Reading stops at the fault, or as soon as the
// nesting goes deeper than a call may.
class CallHead : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::uint64_t> id;
  std::string document;
  std::string command;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 1 && key_ == "id") id = value;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth_ == 1 && key_ == "doc") document = value;
    if (depth_ == 1 && key_ == "cmd") command = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    if (depth_ == 1) key_.clear();  // the member's value is no scalar
    return ++depth_ <= kMaxCallDepth;
  }
  bool leave() {
    if (depth_ > 0) --depth_;
    if (depth_ == 1) key_.clear();
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
};

std::string refusal(std::string_view command, std::string_view reason) {
  return "invalid args `args` for command `" + std::string(command) + "`: " + std::string(reason);
}

// A call that cannot be read whole is refused by its id. When even its id
// cannot be read, no answer can name it: its promise stays pending until its
// document goes. Only a text that the page's interface did not write can be
// like that, since the interface writes the id itself, near the start.
std::expected<BridgeMessage, std::string> refuse_unreadable(std::string_view text, std::string_view reason) {
  CallHead head;
  (void)Json::sax_parse(text, &head, nlohmann::json::input_format_t::json, true, false);
  if (!head.id) return std::unexpected(std::string(reason));
  BridgeMessage call;
  call.id = *head.id;
  call.document = std::move(head.document);
  call.command = std::move(head.command);
  call.refusal = refusal(call.command, reason);
  return call;
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view raw) {
  // Lone surrogates (half of a broken emoji) and invalid bytes read as U+FFFD,
  // so that such a call runs like any other instead of going unanswered.
  const std::optional<std::string> repaired = replace_unreadable_characters(raw);
  const std::string_view text = repaired ? std::string_view(*repaired) : raw;
  if (nested_deeper_than(text, kMaxCallDepth)) {
    return refuse_unreadable(text, "the call nests deeper than " + std::to_string(kMaxCallDepth) + " levels");
  }
  Json message = read_json(text);
  if (message.is_discarded()) return refuse_unreadable(text, "the call is not JSON");
  if (!message.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned())
    return std::unexpected(std::string("missing call id"));
  BridgeMessage call;
  call.id = id->get<std::uint64_t>();
  if (auto document = message.find("doc"); document != message.end() && document->is_string()) {
    call.document = document->get<std::string>();
  }
  auto command = message.find("cmd");
  if (command != message.end() && command->is_string()) call.command = command->get<std::string>();
  const auto refuse = [&](std::string_view reason) {
    call.refusal = refusal(call.command, reason);
    return call;
  };
  if (command == message.end() || !command->is_string()) return refuse("missing command name");
  if (auto document = message.find("doc"); document != message.end() && !document->is_string()) {
    return refuse("invalid document id");
  }
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return refuse("invalid bytes payload");
    auto decoded = base::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return refuse("invalid bytes payload");
    call.args = Json::binary(std::move(*decoded));
    call.bytes_payload = true;
    return call;
  }
  auto args = message.find("args");
  if (args == message.end()) return refuse("missing arguments");
  call.args = std::move(*args);
  return call;
}

void hand_bridge_call(BackendHost& host, BridgeMessage message, const std::string& label,
                      const std::string& origin, Responder responder) {
  if (message.refusal) {
    responder.reject(*message.refusal);
    return;
  }
  InvokeCall call;
  call.command = std::move(message.command);
  call.args = std::move(message.args);
  call.bytes_payload = message.bytes_payload;
  call.caller = CallerInfo{label, label, true};
  call.origin = origin;
  call.responder = responder;
  answer_exceptions(responder, [&] { host.handle_invoke(std::move(call)); });
}

}  // namespace fw
