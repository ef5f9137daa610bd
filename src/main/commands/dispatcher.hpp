#pragma once
// The web interface's native commands: one table of names, how each reads its
// arguments and where it runs, and the dispatcher that the framework calls for
// every call whose name does not begin with "plugin:".

#include <functional>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace platform {
class ClipboardReader;
class InputHooks;
class ScreenCaptureLibrary;
class UrlOpener;
}  // namespace platform

namespace telvanor {

class DownloadServices;

// The operating-system services that the commands use.
struct NativeServices {
  platform::UrlOpener* opener = nullptr;
  platform::ClipboardReader* clipboard = nullptr;
  platform::ScreenCaptureLibrary* screens = nullptr;
  DownloadServices* downloads = nullptr;
  platform::InputHooks* input_hooks = nullptr;  // none: global shortcuts never start
};

enum class Runs { kInline, kTask };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  // Reads the arguments, runs the body and answers the call exactly once.
  std::function<void(fw::App&, const fw::InvokeCall&)> run;
};

using CommandTable = std::vector<CommandEntry>;

CommandTable native_command_table(NativeServices services);

// Handles one call: true when the name is in the table (the call is then
// answered, at once for inline commands, from a task of the runtime for task
// commands); false otherwise, and nothing is answered.
bool dispatch_command(const CommandTable& table, fw::App& app, fw::InvokeCall call);

}  // namespace telvanor
