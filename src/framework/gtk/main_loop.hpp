#pragma once
// Handing work to the GTK main loop from any thread.

#include <functional>

namespace fw::gtk {

// Queues `task` on the default main context; it always runs later, never
// inside the caller, and an exception it throws is swallowed there.
void post_to_main(std::function<void()> task);

}  // namespace fw::gtk
