// Close requests: the window manager's close and a page's "close" either
// destroy the window at once or, when a page listens for the request, are
// announced to that page, which decides. The process ends once the last
// window is gone.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;
using namespace std::chrono_literals;

class CloseRequest : public PluginFixture {
 protected:
  void SetUp() override { build(); }

  // A page of `window` listening for the close requests of `target` (every
  // window when null); the listener's id.
  std::uint64_t listen_for_close(const std::string& window, const Json& target) {
    Json args = {{"event", fw::kCloseRequestedEvent}};
    if (!target.is_null()) args["windowLabel"] = target;
    Answer answer = call("plugin:event|listen", args, window);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value.get<std::uint64_t>();
  }

  std::vector<std::string> announced(const std::string& window) {
    return headless().log()->payloads(window, fw::kCloseRequestedEvent);
  }

  bool exists(const std::string& label) { return app_->get_window(label).has_value(); }
};

// Every way a close is requested, and what it does with and without a page
// that listens for it.
TEST_F(CloseRequest, AListeningPageDecidesOtherwiseTheWindowCloses) {
  const std::function<void()> requests[] = {
      [this] { headless().request_close("main"); },  // close button, Alt+F4
      [this] {
        ok("plugin:window|close", {{"label", "main"}});
      },
      [this] { ASSERT_TRUE(app_->get_window("main")->close()); },
  };
  for (const auto& request : requests) {
    build();
    listen_for_close("main", "main");
    request();
    headless().pump();
    EXPECT_TRUE(exists("main"));
    EXPECT_EQ(announced("main"), std::vector<std::string>{R"({"label":"main"})"});
    EXPECT_TRUE(announced("splashscreen").empty());

    build();
    request();
    headless().pump();
    EXPECT_FALSE(exists("main"));
    EXPECT_TRUE(announced("main").empty());
    EXPECT_TRUE(exists("splashscreen"));
  }
}

TEST_F(CloseRequest, DestroyNeverAsks) {
  listen_for_close("main", "main");
  EXPECT_EQ(ok("plugin:window|destroy", {{"label", "main"}}), Json(nullptr));
  EXPECT_FALSE(exists("main"));
  EXPECT_TRUE(announced("main").empty());
}

TEST_F(CloseRequest, OnlyListenersForThatWindowCount) {
  // table: who listens (window, target), whose close is requested, who is told
  struct Case {
    const char* listener;
    Json target;
    const char* closed;
    bool told;
  };
  const Case cases[] = {
      {"main", "main", "splashscreen", false},         // another window's listener
      {"main", "splashscreen", "splashscreen", true},  // a page may watch another window
      {"main", nullptr, "splashscreen", true},         // no target: every window
      {"main", nullptr, "main", true},
  };
  for (const Case& test : cases) {
    build();
    listen_for_close(test.listener, test.target);
    headless().request_close(test.closed);
    headless().pump();
    EXPECT_EQ(!announced(test.listener).empty(), test.told) << test.target << " " << test.closed;
    EXPECT_EQ(exists(test.closed), test.told) << test.target << " " << test.closed;
  }
}

TEST_F(CloseRequest, ListenersThatAreGoneNoLongerHoldTheWindow) {
  // How the page's listener goes away, and whether it really went.
  struct Case {
    const char* what;
    std::function<void(std::uint64_t)> remove;
    bool still_listening;
  };
  const Case cases[] = {
      {"unlisten",
       [this](std::uint64_t id) {
         ok("plugin:event|unlisten", {{"event", fw::kCloseRequestedEvent}, {"eventId", id}});
       },
       false},
      {"a new document", [this](std::uint64_t) { headless().replace_page("main"); }, false},
      {"another page's unlisten of that id",
       [this](std::uint64_t id) {
         (void)call("plugin:event|unlisten", {{"event", fw::kCloseRequestedEvent}, {"eventId", id}},
                    "splashscreen");
       },
       true},
      {"another page's new document", [this](std::uint64_t) { headless().replace_page("splashscreen"); },
       true},
  };
  for (const Case& test : cases) {
    build();
    const std::uint64_t id = listen_for_close("main", "main");
    test.remove(id);
    headless().request_close("main");
    headless().pump();
    EXPECT_EQ(exists("main"), test.still_listening) << test.what;
    EXPECT_EQ(announced("main").size(), test.still_listening ? 1u : 0u) << test.what;
  }
}

TEST_F(CloseRequest, AWindowManagerCloseOfAnUnknownWindowDoesNothing) {
  headless().request_close("settings");
  headless().pump();
  EXPECT_TRUE(exists("main"));
  EXPECT_TRUE(exists("splashscreen"));
}

// The event loop ends by itself, with code 0, once no window is left, and not
// before: a window that a page keeps open keeps the process.
TEST_F(CloseRequest, TheProcessEndsWithTheLastWindow) {
  listen_for_close("main", "main");
  auto code = std::async(std::launch::async, [this] { return app_->run(); });
  headless().post([this] {
    headless().request_close("splashscreen");
    headless().request_close("main");
  });
  EXPECT_EQ(code.wait_for(300ms), std::future_status::timeout);  // main stays: its page decides
  headless().post([this] { (void)app_->native_window("main")->destroy(); });
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  EXPECT_TRUE(app_->window_labels().empty());
}

}  // namespace
}  // namespace plugins_test
