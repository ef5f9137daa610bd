#include "framework/event_plugin.hpp"

#include <atomic>

#include "framework/app.hpp"

namespace fw {
namespace {

std::string event_name_argument(const Json& args, std::string& error) {
  auto found = args.find("event");
  if (found == args.end() || !found->is_string()) {
    error = "missing or invalid event name";
    return {};
  }
  const std::string& name = found->get_ref<const std::string&>();
  if (name.empty()) {
    error = "empty event name";
    return {};
  }
  return name;
}

class EventPlugin final : public Plugin {
 public:
  std::string name() const override { return "event"; }

  bool handle(App& app, const std::string& command, InvokeCall& call) override {
    const Json& args = call.args.is_object() ? call.args : Json::object();
    std::string error;
    if (command == "listen") {
      event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      call.responder.resolve(OrderedJson(next_id_.fetch_add(1) + 1));
      return true;
    }
    if (command == "unlisten") {
      event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      call.responder.resolve(nullptr);
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      std::string event = event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      OrderedJson payload = args.contains("payload") ? OrderedJson(args["payload"]) : OrderedJson(nullptr);
      OpResult<> sent;
      if (command == "emit") {
        sent = app.emit(event, payload);
      } else {
        auto target = args.find("target");
        if (target == args.end() || !target->is_string()) {
          return call.responder.reject("missing or invalid target"), true;
        }
        sent = app.emit_to(target->get<std::string>(), event, payload);
      }
      if (!sent) return call.responder.reject(sent.error()), true;
      call.responder.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
  return std::make_unique<EventPlugin>();
}

}  // namespace fw
