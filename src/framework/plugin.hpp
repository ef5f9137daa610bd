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
  // Runs first when the application is built, before the backend touches its
  // toolkit or the display: a plugin that may end the process at start (a
  // second launch handing over) does it here, so that it needs no display.
  virtual OpResult<> before_backend(const Context& context) {
    (void)context;
    return {};
  }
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
