#include "framework/bridge/bridge_message.hpp"

#include "base/base64.hpp"
#include "framework/json/json_reader.hpp"

namespace fw {

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  Json message = read_json(text);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected(std::string("not a JSON object"));
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned())
    return std::unexpected(std::string("missing call id"));
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected(std::string("missing command name"));
  }
  BridgeMessage call;
  call.id = id->get<std::uint64_t>();
  if (auto document = message.find("doc"); document != message.end()) {
    if (!document->is_string()) return std::unexpected(std::string("invalid document id"));
    call.document = document->get<std::string>();
  }
  call.command = command->get<std::string>();
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("invalid bytes payload"));
    auto decoded = base::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) return std::unexpected(std::string("invalid bytes payload"));
    call.args = Json::binary(std::move(*decoded));
    call.bytes_payload = true;
    return call;
  }
  auto args = message.find("args");
  if (args == message.end()) return std::unexpected(std::string("missing arguments"));
  call.args = std::move(*args);
  return call;
}

void hand_bridge_call(BackendHost& host, BridgeMessage message, const std::string& label,
                      const std::string& origin, Responder responder) {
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
