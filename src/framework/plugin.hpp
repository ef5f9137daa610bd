#pragma once
#include <string>

#include "framework/backend.hpp"
#include "framework/invoke.hpp"

namespace fw {

class App;

// A framework plugin: initialised when the application is built, and the
// target of the "plugin:<name>|<command>" calls that pass the permission check.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual OpResult<> initialize(App& app) {
    (void)app;
    return {};
  }
  // Handles one permitted call; false when the plugin has no such command.
  virtual bool handle(App& app, const std::string& command, InvokeCall& call) {
    (void)app, (void)command, (void)call;
    return false;
  }
};

}  // namespace fw
