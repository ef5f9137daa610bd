/*
 * Moves work onto the default main context as a one-shot idle source that owns a heap copy of the
 * task.
 */
#include "framework/gtk/main_loop.hpp"

#include <glib.h>

namespace fw::gtk {

void post_to_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // Nothing may unwind into the main loop.
        }
        // The task runs once; GLib then calls the destroy notify below, which deletes the heap
        // copy.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fw::gtk
