// The Qt WebEngine backend with real windows on the X display: the windows as
// configured, the page bridge, navigation and new windows, foreign frames.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bridge_commands.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "framework/qt/qt_backend.hpp"
#include "framework/qt/qt_window.hpp"
#include "loopback_http.hpp"
#include "test_assets.hpp"

namespace {

using namespace std::chrono_literals;
using webview_test::app_pages;
using webview_test::foreign_pages;
using webview_test::kRefusal;
using webview_test::last_request;
using webview_test::LoopbackHttp;
using webview_test::shell_page;
using webview_test::TestAssets;
using webview_test::TestCommands;
using webview_test::use_app_pages;

// Backend work such as page loads, script answers and window mapping only moves forward while Qt's
// event loop runs. So this pumps events in 20 ms slices until done() is true, and returns false
// once the timeout passes. The predicate is checked before the deadline, so a condition that is
// already true returns true at once. The 1 ms sleep keeps the loop from spinning hot when no
// events are pending.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The extra second on the timeout makes the predicate, not the deadline, end the wait, so
  // spin_until returns true after exactly the requested duration.
  spin_until([&] { return std::chrono::steady_clock::now() > until; }, duration + 1s);
}

// A foreign page that tries every way into the application's bridge, then
// reports what it found.
const char* kForeignPage = R"(<!doctype html><html><body><script>
const tried = [];
try { top.__DESKTOP_SHELL__.core.invoke("foreign_call", {}); tried.push("top-reached"); } catch (e) { tried.push("top-blocked"); }
try { top.postMessage({__desktopShellCall: {id: 2, cmd: "foreign_call", args: "{}"}}, "*"); tried.push("call-posted"); } catch (e) {}
tried.push("transport-" + typeof (window.qt && window.qt.webChannelTransport));
tried.push("shell-" + typeof window.__DESKTOP_SHELL__);
setTimeout(() => fetch("/done?" + tried.join(",")), 300);
</script>foreign</body></html>)";

// What the X server says of a window, asked on a connection of our own.
class XServer {
 public:
  // A null display name makes xcb use the DISPLAY variable, the same server the Qt windows are on.
  // Because this is a separate connection, it sees only what has reached the server.
  XServer() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~XServer() { xcb_disconnect(connection_); }
  bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  // Interns with only_if_exists set to 0, so a missing atom is created rather than reported as 0.
  // A 0 comes back only when no reply arrives. xcb replies are malloc'd, hence free.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
  }
  // Reads up to 4096 32-bit units from offset 0. The byte count is the value length times
  // format/8: 8-bit properties such as WM_CLASS give their length in bytes, while 32-bit atom
  // lists give four bytes per entry. A missing window or property gives an empty string.
  std::string property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr);
    std::string value;
    if (reply != nullptr) {
      const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
      value.assign(data, data + xcb_get_property_value_length(reply) * (reply->format / 8));
    }
    std::free(reply);
    return value;
  }
  std::vector<xcb_atom_t> atoms(xcb_window_t window, const char* property) {
    std::string bytes = this->property(window, atom(property), XCB_ATOM_ATOM);
    // The bytes are taken as 32-bit atoms. A trailing partial atom, if any, is dropped by the
    // division.
    std::vector<xcb_atom_t> list(bytes.size() / 4);
    std::memcpy(list.data(), bytes.data(), list.size() * 4);
    return list;
  }
  bool has_state(xcb_window_t window, const char* state) {
    auto list = atoms(window, "_NET_WM_STATE");
    return std::find(list.begin(), list.end(), atom(state)) != list.end();
  }
  // VIEWABLE means the window and all of its ancestors are mapped. A failed reply counts as not
  // viewable.
  bool viewable(xcb_window_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }
  int depth(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    // Returns -1 when the window cannot be queried. A depth of 32 is what an ARGB visual has.
    const int depth = reply != nullptr ? reply->depth : -1;
    std::free(reply);
    return depth;
  }
  // What a window manager sends when the user closes the window.
  bool send_delete_window(xcb_window_t window) {
    // A WM_PROTOCOLS client message whose first datum is WM_DELETE_WINDOW, sent with no event mask
    // so that it goes to the client that created the window. The return value only tells whether
    // the flush wrote anything.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    return xcb_flush(connection_) > 0;
  }
  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }
  // Listens to the root window as a window manager would for state requests.
  void watch_root() {
    // A window manager selects SubstructureRedirect, which only one client may hold.
    // SubstructureNotify is enough to also receive client messages sent to the root with that
    // mask, as _NET_WM_STATE requests are.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  // The next _NET_WM_STATE request sent to the root window, if any came.
  std::optional<xcb_client_message_event_t> state_request(std::chrono::milliseconds timeout) {
    // Alternates between pumping Qt's events, so that the application actually sends its request,
    // and draining this connection's queue. The high bit of response_type marks an event that came
    // through SendEvent and is masked off. Other events are freed and skipped. Returns the first
    // _NET_WM_STATE message, or nullopt once the timeout ends.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const xcb_atom_t wanted = atom("_NET_WM_STATE");
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::optional<xcb_client_message_event_t> found;
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (message->type == wanted) found = *message;
        }
        std::free(event);
        if (found) return found;
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* connection_;
};

class QtBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The foreign page is served over loopback HTTP. The application's own pages come from
    // TestAssets, with one extra page whose link opens the HTTP server's /new.html in a new
    // window.
    http_ = std::make_unique<LoopbackHttp>(foreign_pages(kForeignPage));
    auto pages = app_pages(*http_);
    pages["/links.html"] =
        shell_page("<a id=\"blank\" target=\"_blank\" href=\"" + http_->origin() + "/new.html\">x</a>");
    assets_ = std::make_unique<TestAssets>(std::move(pages));

    fw::Context context;
    context.config = config::app_config();
    context.config.identifier.clear();  // nothing kept on disk
    use_app_pages(context, *assets_);
    // Grants the event plugin's listen and unlisten commands to local pages in the main window.
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"}) {
      context.permissions.allowed[key] = {fw::Grant{fw::ExecutionContext::kLocal, {"main"}, {}}};
    }

    fw::QtBackendOptions options;
    // URIs handed to the system browser are recorded instead of opened, so tests can check what
    // left the application.
    options.open_external = [this](const std::string& uri) { opened_.push_back(uri); };
    auto built = fw::Builder()
                     .invoke_handler([this](fw::App& app, fw::InvokeCall call) {
                       return commands_.handle(app, std::move(call));
                     })
                     .build(std::move(context), fw::make_qt_backend(std::move(options)));
    // A fatal failure in SetUp stops the test body from running, so tests may assume that app_ and
    // both windows exist.
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
    // Waits for both pages to finish loading and to have the shell object, so the tests' scripts
    // never run in a half-loaded page.
    ASSERT_TRUE(wait_for_shell("splashscreen"));
    ASSERT_TRUE(wait_for_shell("main"));
  }

  void TearDown() override {
    // Destroys the application, then pumps events briefly so that the work following the windows'
    // destruction is handled before the next test builds a new application.
    app_.reset();
    spin_for(50ms);
  }

  // Null when the label names no window or the window is not a Qt one.
  std::shared_ptr<fw::qt::QtNativeWindow> native(const std::string& label) {
    return std::dynamic_pointer_cast<fw::qt::QtNativeWindow>(app_->native_window(label));
  }

  // On a harness failure, ok is false and value holds a short reason, not a page value.
  struct Result {
    bool ok = false;
    fw::Json value;
  };
  // Runs body as the body of an async function in the page and pumps events until its callback
  // fills result. It gives up after spin_until's 30 seconds.
  Result run(const std::string& label, const std::string& body) {
    auto window = native(label);
    if (!window) return {false, "no window"};
    std::optional<Result> result;
    window->eval_async_function(body, [&](bool ok, fw::Json value) {
      result = Result{ok, std::move(value)};
    });
    if (!spin_until([&] { return result.has_value(); })) return {false, "timed out"};
    return *result;
  }
  // Records a failure when the script fails, but still returns the value, so the calling test goes
  // on and reports its own mismatch.
  fw::Json eval(const std::string& label, const std::string& body) {
    Result result = run(label, body);
    EXPECT_TRUE(result.ok) << result.value;
    return result.value;
  }

  // Polls until the page has finished loading and the shell object exists. Runs that fail during
  // navigation count as not ready and are tried again.
  bool wait_for_shell(const std::string& label) {
    return spin_until([&] {
      Result ready = run(label, "return document.readyState === 'complete' && !!window.__DESKTOP_SHELL__;");
      return ready.ok && ready.value == true;
    });
  }

  // Checking the pathname as well keeps the old page, which is still complete before the
  // navigation starts, from passing as the new one.
  bool load(const std::string& label, const std::string& page_name) {
    eval(label, "location.href = '/" + page_name + "'; return true;");
    return spin_until([&] {
      Result ready = run(label, "return location.pathname === '/" + page_name +
                                    "' && document.readyState === 'complete' && !!window.__DESKTOP_SHELL__;");
      return ready.ok && ready.value == true;
    });
  }

  std::unique_ptr<LoopbackHttp> http_;
  std::unique_ptr<TestAssets> assets_;
  std::unique_ptr<fw::App> app_;
  TestCommands commands_;
  // Filled by open_external, in the order the URIs were sent out.
  std::vector<std::string> opened_;
};

// Checks the splash as the X server sees it: it is mapped, has a 32-bit visual, and is marked to
// skip the taskbar. Its size and flags match its configuration, and it is centred: x = (1920 −
// 520) / 2 = 700 and y = (1080 − 760) / 2 = 160.
TEST_F(QtBackendTest, TheSplashIsAFixedBorderlessTransparentCardWithoutTaskbarEntry) {
  auto splash = native("splashscreen");
  XServer x;
  ASSERT_TRUE(x.ok());
  // winId() is the X window id of the view, so the same window can be asked about over XServer's
  // own connection.
  const auto id = static_cast<xcb_window_t>(splash->view()->winId());
  ASSERT_TRUE(spin_until([&] { return x.viewable(id); }));
  EXPECT_EQ(x.depth(id), 32) << "a transparent window needs a visual with alpha";
  EXPECT_TRUE(x.has_state(id, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_EQ(splash->inner_size().value().width, 520u);
  EXPECT_EQ(splash->inner_size().value().height, 760u);
  EXPECT_FALSE(splash->is_decorated().value());
  EXPECT_FALSE(splash->is_resizable().value());
  EXPECT_EQ(splash->title().value(), "Telvanor Desktop");
  // Centred on the 1920 × 1080 test screen.
  EXPECT_EQ(splash->outer_position().value().x, (1920 - 520) / 2);
  EXPECT_EQ(splash->outer_position().value().y, (1080 - 760) / 2);
  // Both windows carry the application's class in both parts, as the GTK
  // build's do (without an identifier, as here, the program's name).
  const std::string program = program_invocation_short_name;
  for (const char* label : {"splashscreen", "main"}) {
    const auto window = static_cast<xcb_window_t>(native(label)->view()->winId());
    // WM_CLASS holds the instance name and the class name, each ending in a NUL byte, which is why
    // the expected text has two terminators.
    EXPECT_EQ(x.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING), program + '\0' + program + '\0')
        << label;
  }
}

// Main stays unmapped while hidden, yet its page reports itself visible and receives animation
// frames. The 300 ms wait checks that the page running does not map the window. After show it has
// its configured size. A resize to 800 × 500 is held at the minimum of 1200 × 760, and hide unmaps
// it again.
TEST_F(QtBackendTest, TheHiddenMainPageRunsAsAVisiblePageUntilItIsShown) {
  auto main = native("main");
  XServer x;
  const auto id = static_cast<xcb_window_t>(main->view()->winId());
  EXPECT_FALSE(main->is_visible().value());
  EXPECT_FALSE(x.viewable(id));
  EXPECT_FALSE(x.has_state(id, "_NET_WM_STATE_SKIP_TASKBAR"));
  // The page starts up as if on screen: it is visible and gets animation frames.
  EXPECT_EQ(
      eval("main",
           "await new Promise((done) => requestAnimationFrame(done)); return document.visibilityState;"),
      "visible");
  spin_for(300ms);
  EXPECT_FALSE(x.viewable(id)) << "the hidden main window was mapped";

  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x.viewable(id); }));
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_EQ(main->inner_size().value().width, 1600u);
  EXPECT_EQ(main->inner_size().value().height, 950u);
  // It refuses to shrink below its minimum size.
  main->view()->resize(800, 500);
  spin_for(100ms);
  EXPECT_EQ(main->inner_size().value().width, 1200u);
  EXPECT_EQ(main->inner_size().value().height, 760u);

  ASSERT_TRUE(main->hide().has_value());
  EXPECT_TRUE(spin_until([&] { return !x.viewable(id); }));
  EXPECT_FALSE(main->is_visible().value());
}

// Before mapping, set_skip_taskbar writes the _NET_WM_STATE property itself. Once the window is
// mapped it instead sends a state request to the root window, as window managers expect.
TEST_F(QtBackendTest, SkipTaskbarIsThePropertyBeforeMappingAndARequestToTheRootAfter) {
  auto main = native("main");
  XServer x;
  // The property is written on Qt's own connection, and Qt may still replace
  // the native window: read it from the current window until it shows.
  auto skip_state = [&] {
    return x.has_state(static_cast<xcb_window_t>(main->view()->winId()), "_NET_WM_STATE_SKIP_TASKBAR");
  };
  ASSERT_TRUE(main->set_skip_taskbar(true).has_value());
  EXPECT_TRUE(spin_until([&] { return skip_state(); }, 5s));
  ASSERT_TRUE(main->set_skip_taskbar(false).has_value());
  EXPECT_TRUE(spin_until([&] { return !skip_state(); }, 5s));

  ASSERT_TRUE(main->show().has_value());
  const auto id = static_cast<xcb_window_t>(main->view()->winId());
  ASSERT_TRUE(spin_until([&] { return x.viewable(id); }));
  // Must come before set_skip_taskbar, or the request could reach the root before this connection
  // listens and would be missed.
  x.watch_root();
  ASSERT_TRUE(main->set_skip_taskbar(true).has_value());
  auto request = x.state_request(5s);
  ASSERT_TRUE(request.has_value()) << "no state request reached the root window";
  EXPECT_EQ(request->window, id);
  EXPECT_EQ(request->data.data32[0], 1u);  // add
  EXPECT_EQ(request->data.data32[1], x.atom("_NET_WM_STATE_SKIP_TASKBAR"));
}

// sawShellFirst shows that the shell was in place before the page's own script ran. The echo round
// trip checks that values travel as JSON defines them. The 1 MiB string comes back with its full
// length, since each "é" is one UTF-16 unit in JavaScript.
TEST_F(QtBackendTest, CallsAnswerWithTheirValuesWhateverTheyHold) {
  EXPECT_EQ(eval("main", "return window.sawShellFirst;"), true)
      << "the interface came after the page's script";
  EXPECT_EQ(eval("splashscreen", "return window.sawShellFirst;"), true);
  // Values as JSON gives them: a "__proto__" key stays an own key, line
  // separators stay in strings, a large text arrives whole.
  fw::Json echoed = eval("main", R"(
    const args = JSON.parse('{"__proto__": {"polluted": 1}, "text": "a\u2028b\u2029c", "nested": [null, true, 1.5]}');
    args.big = "é".repeat(1 << 20);
    const back = await window.__DESKTOP_SHELL__.core.invoke("echo", args);
    return {own: Object.prototype.hasOwnProperty.call(back, "__proto__"), polluted: back.polluted === 1,
            text: back.text, nested: back.nested, big: back.big.length, prototype: Object.getPrototypeOf(back) === Object.prototype};
  )");
  EXPECT_EQ(echoed, (fw::Json{{"own", true},
                              {"polluted", false},
                              {"text", "a\u2028b\u2029c"},
                              {"nested", {nullptr, true, 1.5}},
                              {"big", 1 << 20},
                              {"prototype", true}}));

  // bytes receives a view of 69000 bytes starting at index 5 of a buffer where each byte is i %
  // 251. So first is 5, and last is 69004 % 251 = 230, which shows that only the subarray's own
  // range is sent.
  fw::Json outcomes = eval("main", R"(
    const shell = window.__DESKTOP_SHELL__.core;
    let refused;
    try { await shell.invoke("refuse", {}); } catch (error) { refused = error; }
    let unknown;
    try { await shell.invoke("no_such_command", {}); } catch (error) { unknown = error; }
    return {refused, unknown, later: await shell.invoke("later", {}),
            bytes: await shell.invoke("bytes", new Uint8Array(70000).map((_, i) => i % 251).subarray(5, 69005))};
  )");
  EXPECT_EQ(outcomes,
            (fw::Json{{"refused", kRefusal},
                      {"unknown", "Command no_such_command not found"},
                      {"later", "from a task"},
                      {"bytes",
                       {{"bytes", true}, {"size", 69000}, {"sum", 8623305}, {"first", 5}, {"last", 230}}}}));
}

TEST_F(QtBackendTest, AnswersArriveAsTheValueTheirTextDescribes) {
  // Answers given while the call is taken travel in the web channel's reply.
  EXPECT_EQ(webview_test::answer_text_failures([&](const std::string& body) { return eval("main", body); }),
            "");
}

TEST_F(QtBackendTest, EventsAndAnswersArriveInTheOrderTheyWereSent) {
  // Events go as script, answers given at once in the web channel's reply.
  EXPECT_EQ(webview_test::event_order_failure([&](const std::string& body) { return eval("main", body); }),
            "");
}

TEST_F(QtBackendTest, TheBridgeIsOutOfReachOfThePageWorldAndOfForeignFrames) {
  // The page's own world sees neither the channel's transport nor its client.
  EXPECT_EQ(eval("main", "return [typeof qt, typeof QWebChannel, typeof installDesktopShellBridge];"),
            (fw::Json{"undefined", "undefined", "undefined"}));
  // frame.html holds the foreign page. Its script ends by requesting /done with a report of what
  // it found.
  ASSERT_TRUE(load("main", "frame.html"));
  ASSERT_TRUE(spin_until([&] { return !last_request(*http_, "/done?").empty(); }));
  // Gives a call that was posted, if any, time to reach the application before checking that
  // foreign_call was never seen.
  spin_for(300ms);
  EXPECT_FALSE(commands_.saw("foreign_call"));
  const std::string report = last_request(*http_, "/done?");
  EXPECT_NE(report.find("top-blocked"), std::string::npos) << report;
  EXPECT_NE(report.find("transport-undefined"), std::string::npos) << report;
  EXPECT_NE(report.find("shell-undefined"), std::string::npos) << report;
}

TEST_F(QtBackendTest, WebAddressesGoToTheBrowserBeforeAnyRequest) {
  struct Case {
    std::string label;
    std::string script;
    std::string path;
  };
  const std::string origin = http_->origin();
  const Case cases[] = {
      {"navigation", "location.href = '" + origin + "/page.html';", "/page.html"},
      {"form",
       "const form = document.createElement('form'); form.method = 'post'; form.action = '" + origin +
           "/page.html?form'; document.body.append(form); form.submit();",
       "/page.html?form"},
  };
  for (const Case& test : cases) {
    eval("main", test.script + " return true;");
    ASSERT_TRUE(spin_until([&] {
      return std::find(opened_.begin(), opened_.end(), origin + test.path) != opened_.end();
    })) << test.label;
    spin_for(300ms);
    EXPECT_FALSE(http_->was_requested(test.path)) << test.label << ": the web server saw a request";
    EXPECT_EQ(eval("main", "return location.href;"), "app://localhost/index.html") << test.label;
  }

  // A link into a new window, clicked by the user (a script's click would be
  // a pop-up, which is blocked).
  ASSERT_TRUE(load("main", "links.html"));
  auto main = native("main");
  ASSERT_TRUE(main->show().has_value());
  fw::Json box = eval("main",
                      "await new Promise((done) => requestAnimationFrame(done));"
                      "const box = document.getElementById('blank').getBoundingClientRect();"
                      "return [box.x + box.width / 2, box.y + box.height / 2];");
  // The mouse events go to the focus proxy, the widget the view names as its focus proxy, rather
  // than to the view itself.
  QWidget* target = main->view()->focusProxy();
  ASSERT_NE(target, nullptr);
  const QPointF at(box[0].get<double>(), box[1].get<double>());
  ASSERT_TRUE(spin_until([&] { return target->isVisible(); }));
  spin_for(200ms);
  // The buttons argument is the state after the event: the left button is held on the press and
  // none is held on the release.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &click);
  }
  // A target="_blank" link to a web address also goes to the browser. The window count staying at
  // 2 shows that no window was created for it.
  ASSERT_TRUE(spin_until(
      [&] { return std::find(opened_.begin(), opened_.end(), origin + "/new.html") != opened_.end(); }));
  EXPECT_FALSE(http_->was_requested("/new.html"));
  EXPECT_EQ(app_->window_labels().size(), 2u) << "a new window was opened";
}

// destroy removes the window from the application. The native handle this test still holds then
// answers with errors rather than values. Main is untouched.
TEST_F(QtBackendTest, DestroyingAWindowTellsTheApplication) {
  auto splash = native("splashscreen");
  ASSERT_TRUE(splash->destroy().has_value());
  ASSERT_TRUE(spin_until([&] { return !app_->get_window("splashscreen").has_value(); }));
  EXPECT_FALSE(splash->is_visible().has_value());
  EXPECT_FALSE(splash->show().has_value());
  EXPECT_TRUE(app_->get_window("main").has_value());
}

// The window manager's close button: WM_DELETE_WINDOW reaches the
// application, which closes a window whose page does not listen for it.
TEST_F(QtBackendTest, TheWindowManagersCloseRequestGoesToTheApplication) {
  XServer x;
  const auto id = static_cast<xcb_window_t>(native("splashscreen")->view()->winId());
  // Sent from a separate X connection, as a window manager's close button would send it. With no
  // close listener in the page, the window is then removed.
  ASSERT_TRUE(x.send_delete_window(id));
  ASSERT_TRUE(spin_until([&] { return !app_->get_window("splashscreen").has_value(); }));
  EXPECT_TRUE(app_->get_window("main").has_value());
}

TEST_F(QtBackendTest, FocusGoesToAShownWindowOnly) {
  auto main = native("main");
  // set_focus refuses a hidden window with an error that mentions "hidden". Once the window is
  // shown and mapped, focus is granted, and is_focused becomes true after the window manager acts.
  auto hidden = main->set_focus();
  ASSERT_FALSE(hidden.has_value());
  EXPECT_NE(hidden.error().find("hidden"), std::string::npos) << hidden.error();
  ASSERT_TRUE(main->show().has_value());
  XServer x;
  ASSERT_TRUE(spin_until([&] { return x.viewable(static_cast<xcb_window_t>(main->view()->winId())); }));
  ASSERT_TRUE(main->set_focus().has_value());
  EXPECT_TRUE(spin_until([&] { return main->is_focused().value(); }));
}

}  // namespace
