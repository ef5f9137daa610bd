#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the framework.

#include <functional>
#include <memory>
#include <string>

#include "framework/backend.hpp"
#include "framework/control_channel.hpp"

namespace fw {

struct GtkBackendOptions {
  // Opens a web address in the desktop's browser; the desktop's default
  // handler when empty.
  std::function<void(const std::string&)> open_external;
};

std::unique_ptr<Backend> make_gtk_backend();
std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options);

}  // namespace fw
