// A development build: the windows load their pages from the development
// server, and that origin's top-level pages, and only they, get the bridge.
#include <gtest/gtest.h>

#include <memory>

#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/script/interface_scripts.hpp"
#include "gtk_fixture.hpp"
#include "loopback_http.hpp"

namespace gtk_test {
namespace {

// The same page is served at every path; its non-ASCII text must survive the trip from the server.
const char* kPage = "<!doctype html><html><body><p>serveur de développement</p></body></html>";

class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // dev_ serves the application's pages, and foreign_ is a second server on another origin that
    // stands for an outside site.
    dev_ = std::make_unique<LoopbackHttp>(std::map<std::string, std::string>{
        {"/index.html", kPage}, {"/splash.html", kPage}, {"/other.html", kPage}});
    foreign_ = std::make_unique<LoopbackHttp>(std::map<std::string, std::string>{{"/index.html", kPage}});

    fw::Context context;
    context.config.product_name = "Telvanor Desktop";
    context.config.windows = {splash_window_config(), main_window_config()};
    // windows[1] is the main window's config, made visible for this build.
    context.config.windows[1].visible = true;
    context.config.use_dev_server = true;
    // The development URL is the server's origin with a trailing slash; the main window is
    // expected to load /index.html from it.
    context.config.dev_url = dev_->origin() + "/";
    context.init_scripts = {fw::framework_interface_script()};

    fw::GtkBackendOptions options;
    // Addresses meant for the browser are only recorded, so a test can check what left the
    // application.
    options.open_external = [this](const std::string& uri) { opened_.push_back(uri); };
    auto built = fw::Builder()
                     .invoke_handler([this](fw::App&, fw::InvokeCall call) {
                       origins_.push_back(call.origin);
                       call.responder.resolve(fw::OrderedJson(call.command));
                       return true;
                     })
                     .build(std::move(context), fw::make_gtk_backend(std::move(options)));
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
    // Every test starts with the main page fully loaded from the development server.
    ASSERT_TRUE(wait_loaded(view("main")));
  }

  void TearDown() override {
    app_.reset();
    // After the app is destroyed, waits 50 ms before the next test builds its own windows.
    spin_for(50ms);
  }

  std::shared_ptr<fw::gtk::GtkNativeWindow> native(const std::string& label) {
    // Casts the backend-neutral window handle to the GTK type to reach its GTK window and web
    // view.
    return std::dynamic_pointer_cast<fw::gtk::GtkNativeWindow>(app_->native_window(label));
  }
  WebKitWebView* view(const std::string& label) { return native(label)->web_view(); }

  std::unique_ptr<LoopbackHttp> dev_;
  std::unique_ptr<LoopbackHttp> foreign_;
  std::unique_ptr<fw::App> app_;
  std::vector<std::string> origins_;
  std::vector<std::string> opened_;
};

TEST_F(DevServer, PagesComeFromTheServerAndMayInvoke) {
  EXPECT_TRUE(dev_->was_requested("/index.html"));
  EXPECT_EQ(webkit_web_view_get_uri(view("main")), dev_->origin() + "/index.html");
  ScriptResult answer =
      run_script(view("main"), "return await window.__DESKTOP_SHELL__.core.invoke('ping');");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, "ping");
  // Exactly one call was seen, and its origin is the development server's: that origin's pages may
  // invoke.
  EXPECT_EQ(origins_, std::vector<std::string>{dev_->origin()});
}

TEST_F(DevServer, NavigationStaysOnTheServerAndOtherSitesGoToTheBrowser) {
  // Another page of the same server loads in the window and sends nothing to the browser.
  native("main")->load(dev_->origin() + "/other.html");
  ASSERT_TRUE(wait_loaded(view("main")));
  EXPECT_EQ(webkit_web_view_get_uri(view("main")), dev_->origin() + "/other.html");
  EXPECT_TRUE(opened_.empty());

  const std::string foreign = foreign_->origin() + "/index.html";
  native("main")->load(foreign);
  // A page on the other origin goes to open_external and does not load in the window.
  ASSERT_TRUE(spin_until([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{foreign});
  spin_for(200ms);
  // After 200 ms the window still shows the development server's page.
  EXPECT_EQ(webkit_web_view_get_uri(view("main")), dev_->origin() + "/other.html");
}

}  // namespace
}  // namespace gtk_test
