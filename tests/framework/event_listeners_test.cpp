/*
 * Checks the listener registry: listeners are keyed by event, page and an optional target window;
 * a lookup lists each listening page once; a listener can be removed only by the page that added
 * it; and forgetting a page drops all of its listeners.
 */
#include "framework/event_listeners.hpp"

#include <gtest/gtest.h>

namespace fw {
namespace {

using Pages = std::vector<std::string>;

TEST(EventListeners, APageRemovesOnlyItsOwnListenersAndEachPageCountsOnce) {
  EventListeners listeners;
  const auto main_close = listeners.add("window://close-requested", "main", "main");
  listeners.add("window://close-requested", "main", "main");
  // An empty target makes the listener match any window, which is why "settings" is listed for
  // both "main" and "splashscreen".
  const auto any_window = listeners.add("window://close-requested", "settings", "");
  listeners.add("telvanor://loading-status", "splashscreen", "");

  EXPECT_EQ(listeners.webviews_listening("window://close-requested", "main"), (Pages{"main", "settings"}));
  EXPECT_EQ(listeners.webviews_listening("window://close-requested", "splashscreen"), Pages{"settings"});
  // Event names must match exactly: a trailing '-' finds no listener.
  EXPECT_TRUE(listeners.webviews_listening("window://close-requested-", "main").empty());

  EXPECT_FALSE(listeners.remove(main_close, "settings"));  // not that page's listener
  EXPECT_FALSE(listeners.remove(12345, "main"));
  EXPECT_TRUE(listeners.remove(main_close, "main"));
  EXPECT_FALSE(listeners.remove(main_close, "main"));
  // "main" is still listed because its second listener remains, and it appears once however many
  // listeners it has.
  EXPECT_EQ(listeners.webviews_listening("window://close-requested", "main"), (Pages{"main", "settings"}));

  listeners.forget_webview("main");  // its document is gone
  EXPECT_EQ(listeners.webviews_listening("window://close-requested", "main"), Pages{"settings"});
  EXPECT_TRUE(listeners.remove(any_window, "settings"));
  EXPECT_TRUE(listeners.webviews_listening("window://close-requested", "main").empty());
}

}  // namespace
}  // namespace fw
