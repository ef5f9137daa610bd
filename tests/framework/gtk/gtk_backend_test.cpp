// The GTK backend with real windows on the X display: window configuration,
// the app scheme, the page bridge, events, foreign frames and navigation.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cstdlib>
#include <memory>

#include "bridge_commands.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "gtk_fixture.hpp"
#include "loopback_http.hpp"
#include "test_assets.hpp"

// Xlib's macros clash with GoogleTest's names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace gtk_test {
namespace {

using webview_test::app_pages;
using webview_test::foreign_pages;
using webview_test::kRefusal;
using webview_test::last_request;
using webview_test::shell_page;
using webview_test::TestCommands;
using webview_test::use_app_pages;

// A foreign page that tries every way into the application's bridge, then
// reports that it ran.
const char* kForeignPage = R"(<!doctype html><html><body><script>
const tried = [];
try { top.__DESKTOP_SHELL__.core.invoke("foreign_call", {}); tried.push("top-reached"); } catch (e) { tried.push("top-blocked"); }
try {
  const channel = new MessageChannel();
  top.postMessage({__desktopShellBridge: 1}, "*", [channel.port2]);
  channel.port1.postMessage({id: 1, cmd: "foreign_call", args: "{}"});
  tried.push("handshake-posted");
} catch (e) { tried.push("handshake-failed"); }
try { top.postMessage({__desktopShellCall: {id: 2, cmd: "foreign_call", args: "{}"}}, "*"); tried.push("call-posted"); } catch (e) {}
try {
  // Every frame reaches the handler; without the window's key nothing posted is taken.
  const handler = window.webkit.messageHandlers.desktopShellBridge;
  handler.postMessage('{"id":3,"cmd":"foreign_call","args":{}}');
  handler.postMessage("0123456789abcdef0123456789abcdef" + '{"id":4,"cmd":"foreign_call","args":{}}');
  tried.push("handler-reached");
} catch (e) { tried.push("no-handler"); }
tried.push("sender-" + typeof window.__DESKTOP_SHELL_POST__);
tried.push("shell-" + typeof window.__DESKTOP_SHELL__);
setTimeout(() => fetch("/done?" + tried.join(",")), 300);
</script>foreign</body></html>)";

class GtkBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback server hosts the foreign page, which the app pages can embed and which reports
    // its attempts back to this server.
    http_ = std::make_unique<LoopbackHttp>(foreign_pages(kForeignPage));
    auto pages = app_pages(*http_);
    // Two extra routes let the scheme's content types be checked for JSON and CSS.
    pages["/data.json"] = R"({"answer":42})";
    pages["/style.css"] = "body { color: red; }";
    assets_ = std::make_unique<TestAssets>(std::move(pages));

    fw::Context context;
    context.config.product_name = "Telvanor Desktop";
    context.config.windows = {splash_window_config(), main_window_config()};
    use_app_pages(context, *assets_);
    // Listening, unlistening and emitting are granted only to local pages in "main"; the splash
    // page is absent from the grant, so its listen call must be refused.
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"}) {
      context.permissions.allowed[key] = {fw::Grant{fw::ExecutionContext::kLocal, {"main"}, {}}};
    }

    fw::GtkBackendOptions options;
    options.open_external = [this](const std::string& uri) { opened_.push_back(uri); };
    auto built = fw::Builder()
                     .invoke_handler([this](fw::App& app, fw::InvokeCall call) {
                       return commands_.handle(app, std::move(call));
                     })
                     .build(std::move(context), fw::make_gtk_backend(std::move(options)));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
    // Both windows' pages must have finished loading before any test runs.
    ASSERT_TRUE(wait_loaded(view("splashscreen")));
    ASSERT_TRUE(wait_loaded(view("main")));
  }

  void TearDown() override {
    app_.reset();
    spin_for(50ms);
  }

  std::shared_ptr<fw::gtk::GtkNativeWindow> native(const std::string& label) {
    return std::dynamic_pointer_cast<fw::gtk::GtkNativeWindow>(app_->native_window(label));
  }
  WebKitWebView* view(const std::string& label) { return native(label)->web_view(); }

  // A script error fails the test but still returns the result's value, so the caller's comparison
  // reports its own failure too.
  fw::Json eval(const std::string& label, const std::string& body) {
    ScriptResult result = run_script(view(label), body);
    EXPECT_TRUE(result.ok) << result.error;
    return result.value;
  }

  std::unique_ptr<LoopbackHttp> http_;
  std::unique_ptr<TestAssets> assets_;
  std::unique_ptr<fw::App> app_;
  TestCommands commands_;
  std::vector<std::string> opened_;
};

// The facts stay at their zero defaults when the window has no native window yet, or when its X
// attributes cannot be read.
struct XWindowFacts {
  bool viewable = false;
  int width = 0;
  int height = 0;
  int depth = 0;
  bool skip_taskbar = false;
};

XWindowFacts x_facts(GtkWindow* window) {
  XWindowFacts facts;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // A GTK window that is not realized has no GdkWindow; the default facts then read as not
  // viewable, so spin_until callers keep polling.
  if (native == nullptr) return facts;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  const Window xid = GDK_WINDOW_XID(native);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, xid, &attributes) == 0) return facts;
  // IsViewable means the window and all its ancestors are mapped, which is what the tests wait for
  // after show().
  facts.viewable = attributes.map_state == IsViewable;
  facts.width = attributes.width;
  facts.height = attributes.height;
  facts.depth = attributes.depth;
  // _NET_WM_STATE holds a list of atoms; the window skips the taskbar when the skip-taskbar atom
  // is among them.
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Reads up to 64 32-bit items of type ATOM; when the property is missing, data stays null and
  // skip_taskbar stays false.
  if (XGetWindowProperty(display, xid, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib hands format-32 data back as an array of longs, which matches Atom, so the buffer can
    // be scanned as atoms.
    auto* atoms = reinterpret_cast<Atom*>(data);
    facts.skip_taskbar = std::find(atoms, atoms + count, skip) != atoms + count;
    // Memory returned by XGetWindowProperty must be released with XFree.
    XFree(data);
  }
  return facts;
}

// A primary-button click at (x, y) of the widget, handed to it as GTK
// delivers pointer events (no other window on the display can take it).
void click(WebKitWebView* view, double x, double y) {
  // Sends a press and then a release to the widget's own GdkWindow, so the click lands on the web
  // view wherever the window sits on screen.
  GtkWidget* widget = GTK_WIDGET(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event holds a reference to its window, which gdk_event_free releases, so a reference is
    // taken here first.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = GDK_BUTTON_PRIMARY;
    // The event carries the seat's pointer device, as a real pointer event would.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    // gtk_main_do_event hands the event straight to GTK's dispatch without a round trip through
    // the X server.
    gtk_main_do_event(event);
    gdk_event_free(event);
    spin_for(50ms);
  }
}

TEST_F(GtkBackendTest, WindowsOpenAsConfigured) {
  auto splash = native("splashscreen");
  auto main = native("main");
  // The splash window must first be mapped and viewable before its X size, depth and state can be
  // read.
  ASSERT_TRUE(spin_until([&] { return x_facts(splash->gtk_window()).viewable; }));
  XWindowFacts facts = x_facts(splash->gtk_window());
  EXPECT_EQ(facts.width, 520);
  EXPECT_EQ(facts.height, 760);
  // The transparent splash window needs a 32-bit visual; the opaque main window, checked at the
  // end, uses depth 24.
  EXPECT_EQ(facts.depth, 32) << "the transparent splash needs a visual with alpha";
  EXPECT_TRUE(facts.skip_taskbar);
  EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(splash->gtk_window())));
  GdkRGBA background{};
  webkit_web_view_get_background_color(splash->web_view(), &background);
  EXPECT_EQ(background.alpha, 0.0);
  EXPECT_EQ(splash->is_decorated().value(), false);
  EXPECT_EQ(splash->is_resizable().value(), false);
  EXPECT_EQ(splash->is_visible().value(), true);
  EXPECT_EQ(splash->title().value(), "Telvanor Desktop");

  // The main window starts hidden and unmapped, but it already reports its configured inner size
  // of 1600 by 950.
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(main->gtk_window())));
  EXPECT_EQ(main->is_visible().value(), false);
  EXPECT_EQ(main->is_resizable().value(), true);
  EXPECT_EQ(main->is_decorated().value(), false);
  auto size = main->inner_size();
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(size->width, 1600u);
  EXPECT_EQ(size->height, 950u);

  // Shown, it refuses to shrink below its minimum size.
  ASSERT_TRUE(main->center().has_value());
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x_facts(main->gtk_window()).viewable; }));
  EXPECT_EQ(x_facts(main->gtk_window()).width, 1600);
  // Asks for 800 by 600; after 300 ms the window must still be at least 1200 by 760, its minimum
  // size.
  gtk_window_resize(main->gtk_window(), 800, 600);
  spin_for(300ms);
  facts = x_facts(main->gtk_window());
  EXPECT_GE(facts.width, 1200);
  EXPECT_GE(facts.height, 760);
  EXPECT_EQ(facts.depth, 24);
}

// The main page starts up (and reports that it is ready) while its window is
// still hidden, which takes animation frames.
TEST_F(GtkBackendTest, HiddenWindowsPageGetsAnimationFrames) {
  auto main = native("main");
  fw::Json frame =
      eval("main", "return await new Promise((done) => requestAnimationFrame(() => done(true)));");
  EXPECT_EQ(frame, true);
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(main->gtk_window())));
  // Once shown, the page is the same document.
  ASSERT_EQ(eval("main", "window.before = 1; return true;"), true);
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x_facts(main->gtk_window()).viewable; }));
  // Once the window is on screen, the page's visibilityState turns to "visible".
  EXPECT_TRUE(spin_until([&] { return eval("main", "return document.visibilityState;") == "visible"; }));
  EXPECT_EQ(eval("main", "return window.before;"), 1);
}

TEST_F(GtkBackendTest, InterfaceRunsBeforeThePagesOwnScripts) {
  EXPECT_EQ(eval("splashscreen", "return window.sawShellFirst;"), true);
  EXPECT_EQ(eval("main", "return window.sawShellFirst;"), true);
  // The sorted key list pins the shell's namespaces, so adding or removing one makes this check
  // fail.
  EXPECT_EQ(eval("main", "return Object.keys(window.__DESKTOP_SHELL__).sort().join(',');"),
            "app,core,dpi,event,image,menu,mocks,path,tray,updater,webview,webviewWindow,window");
  EXPECT_EQ(eval("splashscreen", "return window.__DESKTOP_SHELL__.window.getCurrentWindow().label;"),
            "splashscreen");
}

// The plugin wrappers send the command keys and camelCase arguments that the
// native plugins read; the page's mock handler records them.
TEST_F(GtkBackendTest, WrappersSendTheirCommandsAndArguments) {
  // Each case runs one wrapper call under mockIPC, so no native command runs and calls[0] is the
  // first command the wrapper sent.
  struct Case {
    const char* call;
    const char* command;
    fw::Json args;
  };
  const Case cases[] = {
      {"shell.window.getCurrentWindow().show()", "plugin:window|show", {{"label", "main"}}},
      {"shell.window.getCurrentWindow().startDragging()",
       "plugin:window|start_dragging",
       {{"label", "main"}}},
      {"shell.window.getCurrentWindow().toggleMaximize()",
       "plugin:window|toggle_maximize",
       {{"label", "main"}}},
      {"shell.window.getCurrentWindow().isMinimized()", "plugin:window|is_minimized", {{"label", "main"}}},
      {"shell.window.getCurrentWindow().setSkipTaskbar(true)",
       "plugin:window|set_skip_taskbar",
       {{"label", "main"}, {"skip", true}}},
      {"shell.window.getCurrentWindow().setBadgeCount(3)",
       "plugin:window|set_badge_count",
       {{"label", "main"}, {"count", 3}}},
      {"new shell.window.Window('splashscreen').close()", "plugin:window|close", {{"label", "splashscreen"}}},
      {"shell.webview.getCurrentWebview().size()", "plugin:webview|webview_size", {{"label", "main"}}},
      {"shell.app.getVersion()", "plugin:app|version", fw::Json::object()},
      {"shell.event.emit('a:b', {x: 1})", "plugin:event|emit", {{"event", "a:b"}, {"payload", {{"x", 1}}}}},
      {"shell.event.emitTo('main', 'a:b')",
       "plugin:event|emit_to",
       {{"target", "main"}, {"event", "a:b"}, {"payload", nullptr}}},
      {"shell.path.join('a', 'b')", "plugin:path|join", {{"paths", {"a", "b"}}}},
      {"shell.path.appDataDir()", "plugin:path|resolve_directory", {{"directory", 14}, {"path", nullptr}}},
      {"shell.tray.TrayIcon.getById('tray')", "plugin:tray|get_by_id", {{"id", "tray"}}},
      {"shell.updater.check()", "plugin:updater|check", fw::Json::object()},
  };
  // clearMocks runs in finally, so a call that throws still restores native calls for the next
  // case and the tests after it.
  for (const Case& test : cases) {
    fw::Json got =
        eval("main", std::string("const shell = window.__DESKTOP_SHELL__; const calls = [];\n"
                                 "shell.mocks.mockIPC((cmd, args) => { calls.push({cmd, args}); "
                                 "return null; });\n"
                                 "try { await ") +
                         test.call + "; } finally { shell.mocks.clearMocks(); }\nreturn calls[0];");
    EXPECT_EQ(got, (fw::Json{{"cmd", test.command}, {"args", test.args}})) << test.call;
  }
}

// Calls need the microphone; other device permissions are denied.
TEST_F(GtkBackendTest, MediaIsAvailableAndOtherPermissionsAreDenied) {
  // getUserMedia must exist, and a geolocation request must fail with PERMISSION_DENIED.
  EXPECT_EQ(eval("main", "return typeof navigator.mediaDevices?.getUserMedia;"), "function");
  EXPECT_EQ(eval("main", R"(
    return await new Promise((done) => navigator.geolocation.getCurrentPosition(
        () => done("located"), (error) => done(error.code === error.PERMISSION_DENIED ? "denied" : "other")));)"),
            "denied");
}

TEST_F(GtkBackendTest, SchemeAnswersWithContentTypes) {
  // Fetches four paths through the app scheme and collects each status, content type and body.
  fw::Json answers = eval("main", R"(
    const out = {};
    for (const path of ["/data.json", "/style.css", "/no/such/route", "/splash"]) {
      const response = await fetch(path);
      out[path] = {status: response.status, type: response.headers.get("content-type"), text: await response.text()};
    }
    return out;)");
  EXPECT_EQ(answers["/data.json"]["status"], 200);
  EXPECT_EQ(answers["/data.json"]["type"], "application/json");
  EXPECT_EQ(answers["/data.json"]["text"], R"({"answer":42})");
  EXPECT_EQ(answers["/style.css"]["type"], "text/css");
  // A route that matches nothing is answered as HTML whose text contains "main", and "/splash"
  // answers with text containing "splash".
  EXPECT_EQ(answers["/no/such/route"]["type"], "text/html");
  EXPECT_NE(answers["/no/such/route"]["text"].get<std::string>().find("main"), std::string::npos);
  EXPECT_NE(answers["/splash"]["text"].get<std::string>().find("splash"), std::string::npos);
  // No content-security policy is added to the pages.
  EXPECT_EQ(eval("main", "return (await fetch('/index.html')).headers.get('content-security-policy');"),
            nullptr);
}

TEST_F(GtkBackendTest, CallsResolveWithTheirResultAndRejectWithTheirText) {
  struct Case {
    const char* call;
    fw::Json expected;
  };
  // Cases cover echoed arguments (U+2028 included), a missing argument that becomes {}, rejections
  // as plain strings, an answer sent from a task, and raw bytes given as a view or as a buffer.
  const Case cases[] = {
      {"invoke('echo', {a: 1, text: 'é’\\u2028', list: [true, null]})",
       fw::Json{{"outcome", "resolved"},
                {"value", {{"a", 1}, {"text", "é’\u2028"}, {"list", {true, nullptr}}}}}},
      {"invoke('echo')", fw::Json{{"outcome", "resolved"}, {"value", fw::Json::object()}}},
      {"invoke('refuse', {})", fw::Json{{"outcome", "rejected"}, {"type", "string"}, {"value", kRefusal}}},
      {"invoke('x')",
       fw::Json{{"outcome", "rejected"}, {"type", "string"}, {"value", "Command x not found"}}},
      {"invoke('later')", fw::Json{{"outcome", "resolved"}, {"value", "from a task"}}},
      {"invoke('bytes', new Uint8Array([1, 2, 3, 4, 5]))",
       fw::Json{{"outcome", "resolved"},
                {"value", {{"bytes", true}, {"size", 5}, {"sum", 15}, {"first", 1}, {"last", 5}}}}},
      {"invoke('bytes', new Uint8Array([9, 8, 7]).buffer)",
       fw::Json{{"outcome", "resolved"},
                {"value", {{"bytes", true}, {"size", 3}, {"sum", 24}, {"first", 9}, {"last", 7}}}}},
      // A view into a larger buffer, longer than one piece of the encoding.
      {"invoke('bytes', new Uint8Array(70000).map((_, i) => i % 251).subarray(5, 69005))",
       fw::Json{
           {"outcome", "resolved"},
           {"value", {{"bytes", true}, {"size", 69000}, {"sum", 8623305}, {"first", 5}, {"last", 230}}}}},
  };
  for (const Case& test : cases) {
    fw::Json got =
        eval("main", std::string("const {invoke} = window.__DESKTOP_SHELL__.core;\n") +
                         "try { const value = await " + test.call +
                         "; return {outcome: 'resolved', value}; }\n"
                         "catch (error) { return {outcome: 'rejected', type: typeof error, value: error}; }");
    // Resolved results are compared without the "type" key, which only rejected cases expect.
    if (test.expected["outcome"] == "resolved") got.erase("type");
    EXPECT_EQ(got, test.expected) << test.call;
  }
  // The splash window may call the application's own commands too.
  EXPECT_EQ(eval("splashscreen", "return await window.__DESKTOP_SHELL__.core.invoke('echo', {n: 2});"),
            (fw::Json{{"n", 2}}));
}

TEST_F(GtkBackendTest, AnswersArriveAsTheValueTheirTextDescribes) {
  // The shared helper returns an empty string when every check passes and a description of the
  // failure otherwise.
  EXPECT_EQ(webview_test::answer_text_failures([&](const std::string& body) { return eval("main", body); }),
            "");
}

TEST_F(GtkBackendTest, EventsAndAnswersArriveInTheOrderTheyWereSent) {
  // Same convention: an empty string means events and answers arrived in the order they were sent.
  EXPECT_EQ(webview_test::event_order_failure([&](const std::string& body) { return eval("main", body); }),
            "");
}

TEST_F(GtkBackendTest, EventsReachOnlyAdmittedListeners) {
  ASSERT_EQ(eval("main", R"(
    window.got = [];
    window.unlisten = await window.__DESKTOP_SHELL__.event.listen("test://ping", (e) => window.got.push(e));
    return true;)"),
            true);
  fw::Json splash_listen = eval("splashscreen", R"(
    window.got = [];
    try { await window.__DESKTOP_SHELL__.event.listen("test://ping", (e) => window.got.push(e)); return "listened"; }
    catch (error) { return error; })");
  // The splash page's listen call is rejected with a message that names plugin:event|listen,
  // because the event grant covers only "main".
  ASSERT_TRUE(splash_listen.is_string());
  EXPECT_NE(splash_listen.get<std::string>().find("plugin:event|listen"), std::string::npos) << splash_listen;

  ASSERT_TRUE(app_->emit("test://ping", fw::OrderedJson{{"n", 1}}).has_value());
  ASSERT_TRUE(spin_until([&] { return eval("main", "return window.got.length;") == 1; }));
  fw::Json event = eval("main", "return window.got[0];");
  EXPECT_EQ(event["event"], "test://ping");
  EXPECT_TRUE(event["id"].is_number());
  EXPECT_EQ(event["payload"], (fw::Json{{"n", 1}}));
  // The emitted event reached only the admitted listener in "main".
  EXPECT_EQ(eval("splashscreen", "return window.got.length;"), 0);

  ASSERT_EQ(eval("main", "await window.unlisten(); return true;"), true);
  ASSERT_TRUE(app_->emit("test://ping", fw::OrderedJson{{"n", 2}}).has_value());
  // After unlisten, a second emit leaves the count at 1 even after a 200 ms wait inside the page.
  EXPECT_EQ(eval("main", "await new Promise((done) => setTimeout(done, 200)); return window.got.length;"), 1);
}

TEST_F(GtkBackendTest, ForeignFrameCannotInvoke) {
  // frame.html from the app scheme embeds the foreign page, which reports its attempts to http_'s
  // /done route.
  native("main")->load("app://localhost/frame.html");
  ASSERT_TRUE(wait_loaded(view("main")));
  ASSERT_TRUE(spin_until([&] { return !last_request(*http_, "/done").empty(); }));
  const std::string report = last_request(*http_, "/done");
  // Reaching into top throws, the message handler can be reached, and neither the sender function
  // nor the shell object exists inside the frame.
  EXPECT_NE(report.find("top-blocked"), std::string::npos) << report;
  EXPECT_NE(report.find("handler-reached"), std::string::npos) << report;
  EXPECT_NE(report.find("sender-undefined"), std::string::npos) << report;
  EXPECT_NE(report.find("shell-undefined"), std::string::npos) << report;
  EXPECT_NE(report.find("call-posted"), std::string::npos) << report;
  // Whatever the frame posted has had time to arrive; the top page still calls.
  spin_for(300ms);
  EXPECT_EQ(eval("main", "return await window.__DESKTOP_SHELL__.core.invoke('echo', {top: true});"),
            (fw::Json{{"top", true}}));
  // None of the frame's attempts ran a command: commands_ never saw foreign_call.
  EXPECT_FALSE(commands_.saw("foreign_call"));
}

TEST_F(GtkBackendTest, OnlyTheBridgesOwnSenderReachesNativeCode) {
  // The page's own scripts see neither the sender nor its key, and what they
  // post to the handler themselves is dropped.
  EXPECT_EQ(eval("main", "return typeof window.__DESKTOP_SHELL_POST__;"), "undefined");
  // A message without the key, and one whose 32-character prefix is not the window's key, are both
  // posted straight to the handler.
  EXPECT_EQ(eval("main", R"(
    const handler = window.webkit.messageHandlers.desktopShellBridge;
    handler.postMessage('{"id":900,"cmd":"foreign_call","args":{}}');
    handler.postMessage("x".repeat(32) + '{"id":901,"cmd":"foreign_call","args":{}}');
    return true;)"),
            true);
  spin_for(300ms);
  EXPECT_EQ(eval("main", "return await window.__DESKTOP_SHELL__.core.invoke('echo', {after: 1});"),
            (fw::Json{{"after", 1}}));
  // Neither post reached the command handler, while the bridge's own invoke still works.
  EXPECT_FALSE(commands_.saw("foreign_call"));
}

TEST_F(GtkBackendTest, WebAddressesOpenInTheBrowserAndThePageStays) {
  const std::string target = http_->origin() + "/page.html";
  // The marker, read back after the navigation attempt, shows the document was not replaced.
  ASSERT_EQ(eval("main", "window.marker = 7; location.href = '" + target + "'; return true;"), true);
  ASSERT_TRUE(spin_until([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_.front(), target);
  spin_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view("main")), "app://localhost/index.html");
  EXPECT_EQ(eval("main", "return window.marker;"), 7);
  EXPECT_EQ(eval("main", "return await window.__DESKTOP_SHELL__.core.invoke('echo', {still: 1});"),
            (fw::Json{{"still", 1}}));

  // A new-window request (a click on a target=_blank link) goes to the
  // browser too and opens no window here. The click is a pointer click on the
  // webview so that the page's popup blocker lets it through.
  const std::string popup = http_->origin() + "/new.html";
  auto main = native("main");
  // The window is shown and viewable before the click, so the page treats it as a real user
  // gesture.
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x_facts(main->gtk_window()).viewable; }));
  eval("main", "document.body.innerHTML = '<a id=\"out\" target=\"_blank\" href=\"" + popup +
                   "\" style=\"position:fixed;inset:0;display:block\">out</a>'; return true;");
  // The link covers the whole viewport, so a click at 200, 200 lands on it.
  click(main->web_view(), 200, 200);
  ASSERT_TRUE(spin_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_.back(), popup);
  spin_for(200ms);
  // Still two windows: the new-window request opened nothing in the app.
  EXPECT_EQ(app_->window_labels().size(), 2u);
  EXPECT_STREQ(webkit_web_view_get_uri(view("main")), "app://localhost/index.html");
}

// Without a window manager that handles them, minimising and maximising
// report that they cannot be done.
TEST_F(GtkBackendTest, WindowManagerOperationsSayWhenTheyCannotBeDone) {
  // Whether minimising is expected to work depends on whether the screen's window manager supports
  // the hidden state hint.
  auto main = native("main");
  ASSERT_TRUE(main->show().has_value());
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(main->gtk_window()));
  const bool managed =
      gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN"));
  auto minimized = main->minimize();
  auto maximized = main->toggle_maximize();
  if (managed) {
    EXPECT_TRUE(minimized.has_value()) << minimized.error();
  } else {
    ASSERT_FALSE(minimized.has_value());
    EXPECT_NE(minimized.error().find("window manager"), std::string::npos) << minimized.error();
    ASSERT_FALSE(maximized.has_value());
    EXPECT_NE(maximized.error().find("window manager"), std::string::npos) << maximized.error();
  }
  // Unminimising succeeds either way, and the window then reports that it is not minimised.
  EXPECT_TRUE(main->unminimize().has_value());
  EXPECT_EQ(main->is_minimized().value(), false);
}

TEST_F(GtkBackendTest, FocusGoesToAShownWindowOnly) {
  auto main = native("main");
  // Focusing a hidden window fails with an error that mentions "hidden".
  auto hidden = main->set_focus();
  ASSERT_FALSE(hidden.has_value());
  EXPECT_NE(hidden.error().find("hidden"), std::string::npos) << hidden.error();
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x_facts(main->gtk_window()).viewable; }));
  ASSERT_TRUE(main->set_focus().has_value());
  // Once the window is viewable, focus is granted and is_focused turns true.
  EXPECT_TRUE(spin_until([&] { return main->is_focused().value(); }));
}

// What a window manager sends for its close button or Alt+F4: a
// WM_DELETE_WINDOW client message, from a connection of its own.
void send_window_manager_close(GtkWindow* window) {
  // An ASSERT failure here returns only from the helper, and the calling test fails.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_NE(native, nullptr);
  // A second X connection makes the message come from another client, as it would from a window
  // manager.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(native);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, GDK_WINDOW_XID(native), False, NoEventMask, &event);
  // XCloseDisplay flushes the queued XSendEvent before it closes the connection.
  XCloseDisplay(display);
}

TEST_F(GtkBackendTest, AWindowManagerCloseWithoutAListenerDestroysTheWindow) {
  auto splash = native("splashscreen");
  ASSERT_TRUE(spin_until([&] { return x_facts(splash->gtk_window()).viewable; }));
  send_window_manager_close(splash->gtk_window());
  // With no close listener, the window is destroyed, and the app soon stops listing
  // "splashscreen".
  ASSERT_TRUE(spin_until([&] { return !app_->get_window("splashscreen").has_value(); }));
  // The destroyed window's handle then fails every call, while the main window remains.
  EXPECT_FALSE(splash->is_visible().has_value());
  EXPECT_FALSE(splash->show().has_value());
  EXPECT_TRUE(app_->get_window("main").has_value());
}

TEST_F(GtkBackendTest, AWindowManagerCloseIsTheListeningPagesToDecide) {
  auto main = native("main");
  ASSERT_TRUE(main->show().has_value());
  ASSERT_TRUE(spin_until([&] { return x_facts(main->gtk_window()).viewable; }));
  // The listener targets "main", so the close request goes to the page, which decides whether to
  // close.
  ASSERT_EQ(eval("main", R"(
    window.requests = [];
    await window.__DESKTOP_SHELL__.event.listen("window://close-requested", (e) => window.requests.push(e.payload),
                                                {target: "main"});
    return true;)"),
            true);
  send_window_manager_close(main->gtk_window());
  ASSERT_TRUE(spin_until([&] { return eval("main", "return window.requests.length;") == 1; }));
  // The page receives one request whose payload names the window's label.
  EXPECT_EQ(eval("main", "return window.requests[0];"), (fw::Json{{"label", "main"}}));
  // The page did not close it: the window is still there and on screen.
  spin_for(200ms);
  EXPECT_TRUE(app_->get_window("main").has_value());
  EXPECT_TRUE(x_facts(main->gtk_window()).viewable);

  // A new document brings none of the old one's listeners: the next close
  // request closes the window at once.
  webkit_web_view_reload(view("main"));
  ASSERT_TRUE(wait_loaded(view("main")));
  send_window_manager_close(main->gtk_window());
  ASSERT_TRUE(spin_until([&] { return !app_->get_window("main").has_value(); }));
}

// The test control channel opens only in a folder private to the user, as a
// socket only the user may use.
TEST(GtkControlChannel, OpensOnlyInAPrivateFolder) {
  // mkdtemp creates a folder that only the owner can use; the test then opens it to others to
  // check the refusal.
  char folder_template[] = "/tmp/gtk-control-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  const std::string socket_path = folder + "/control.sock";
  // The environment variable makes the build open a control channel at this path; the last
  // argument replaces any earlier value.
  setenv(fw::kTestControlSocketVariable, socket_path.c_str(), 1);
  auto build = [] {
    fw::Context context;
    return fw::Builder().build(std::move(context), fw::make_gtk_backend());
  };

  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // Building the app fails when the folder is open to others, and the error mentions "private".
  auto refused = build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("private"), std::string::npos) << refused.error();

  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  {
    auto opened = build();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    struct stat info {};
    ASSERT_EQ(stat(socket_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Inside the scope the app is alive, and its socket is owner read/write only (0600).
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  struct stat gone {};
  // stat fails once the app is destroyed, so the socket file went with it.
  EXPECT_NE(stat(socket_path.c_str(), &gone), 0) << "the socket outlived the application";
  // Clearing the variable keeps later builds in this process from opening a channel, and the now
  // empty folder is removed.
  unsetenv(fw::kTestControlSocketVariable);
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace gtk_test
