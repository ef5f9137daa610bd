/*
 * Looks a named command up in the plugin's table and turns its result, or any exception it throws,
 * into the answer; handle queues that work on the main thread and resolves or rejects the caller's
 * responder there.
 */
#include "framework/plugins/command_plugin.hpp"

#include <exception>

namespace fw {

CommandResult CommandPlugin::run(App& app, const std::string& command, const Json& args) const {
  auto found = commands_.find(command);
  if (found == commands_.end()) return std::unexpected("plugin " + name_ + " has no command " + command);
  // Nothing thrown by a command (a JSON error, memory) may unwind into the backend's C callbacks.
  try {
    return found->second(app, PluginArgs(command, args));
  } catch (const std::exception& error) {
    return std::unexpected(name_ + "|" + command + " failed: " + error.what());
  }
}

bool CommandPlugin::handle(App& app, const std::string& command, InvokeCall& call) {
  if (!has(command)) return false;
  // The command, args and responder are copied, because `call` may not outlive the queued task.
  app.run_on_main_thread([this, &app, command, args = call.args, responder = call.responder] {
    CommandResult result = run(app, command, args);
    if (result) {
      responder.resolve(*result);
    } else {
      responder.reject(result.error());
    }
  });
  return true;
}

}  // namespace fw
