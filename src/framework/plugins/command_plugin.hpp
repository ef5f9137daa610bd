#pragma once
// A plugin made of a table of named commands. Each command returns its JSON
// answer or an error text; the plugin answers the call with it. Commands run on
// the main thread, where native windows may be touched.

#include <functional>
#include <map>
#include <string>

#include "framework/app.hpp"
#include "framework/plugin.hpp"
#include "framework/plugins/plugin_args.hpp"

namespace fw {

using CommandResult = OpResult<OrderedJson>;
using CommandBody = std::function<CommandResult(App&, const PluginArgs&)>;

class CommandPlugin : public Plugin {
 public:
  explicit CommandPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(App& app, const std::string& command, InvokeCall& call) override;

  // Runs one command at once on the calling thread (tests, and `handle` on the main thread).
  CommandResult run(App& app, const std::string& command, const Json& args) const;
  bool has(const std::string& command) const { return commands_.contains(command); }

 protected:
  void add(std::string command, CommandBody body) { commands_.emplace(std::move(command), std::move(body)); }

 private:
  std::string name_;
  std::map<std::string, CommandBody> commands_;
};

// Answers null for a command that returns nothing.
inline CommandResult null_answer(const OpResult<>& done) {
  if (!done) return std::unexpected(done.error());
  return OrderedJson(nullptr);
}

}  // namespace fw
