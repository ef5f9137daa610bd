/*
 * Implements the page-facing "event" commands. listen and unlisten add or drop entries in the
 * app's listener registry under the calling webview's label, while emit and emit_to forward a
 * payload to the app's broadcast or targeted emit. Each handled command answers through the call's
 * responder exactly once and returns true. Any other command returns false, leaving it unhandled
 * by this plugin.
 */
#include "framework/event_plugin.hpp"

#include "framework/app.hpp"

namespace fw {
namespace {

// Sets `error` and returns an empty string when "event" is absent, not a string, or empty, so
// callers test `error` rather than the result.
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
    // A non-object argument is treated as an empty object, so every required field then counts as
    // missing.
    const Json& args = call.args.is_object() ? call.args : Json::object();
    std::string error;
    if (command == "listen") {
      std::string event = event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      // Without a target the page listens to the event of every window.
      std::string target;
      if (auto found = args.find("windowLabel"); found != args.end() && !found->is_null()) {
        // A null label is treated like an absent one, which means every window.
        if (!found->is_string()) return call.responder.reject("invalid window label"), true;
        target = found->get<std::string>();
      }
      const std::uint64_t id =
          app.listeners().add(std::move(event), call.caller.webview_label, std::move(target));
      call.responder.resolve(OrderedJson(id));
      return true;
    }
    if (command == "unlisten") {
      // The name is only validated, and removal goes by id alone. An unknown, foreign or missing
      // id still resolves with null, because the result of remove is ignored.
      event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      if (auto id = args.find("eventId"); id != args.end() && id->is_number_unsigned()) {
        app.listeners().remove(id->get<std::uint64_t>(), call.caller.webview_label);
      }
      call.responder.resolve(nullptr);
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      std::string event = event_name_argument(args, error);
      if (!error.empty()) return call.responder.reject(error), true;
      // A missing payload is sent as null.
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
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() {
  return std::make_unique<EventPlugin>();
}

}  // namespace fw
