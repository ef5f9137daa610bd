#pragma once
// A request to end the process (SIGTERM, or SIGINT from a terminal) turned
// into an ordinary call on a thread of its own, so that the program can end
// its work cleanly instead of being cut off mid-write. A second request ends
// the process at once, as without this.

#include <expected>
#include <functional>
#include <string>

namespace base {

// Calls `handler` on the thread "telvanor-signals" when the process is asked
// to end. A later call replaces the handler. The error is the system's text.
std::expected<void, std::string> on_termination(std::function<void()> handler);

}  // namespace base
