#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the framework.

#include <functional>
#include <memory>
#include <string>

#include "framework/backend.hpp"

namespace fw {

struct GtkBackendOptions {
  // Opens a web address in the desktop's browser; the desktop's default
  // handler when empty.
  std::function<void(const std::string&)> open_external;
};

std::unique_ptr<Backend> make_gtk_backend();
std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options);

// The environment variable that names the test control socket (see
// control_channel.hpp); unset in normal use.
inline constexpr const char* kTestControlSocketVariable = "TELVANOR_TEST_CONTROL_SOCKET";

}  // namespace fw
