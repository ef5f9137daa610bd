#pragma once
// Driving real GTK windows from a test: spinning the main loop, running
// script in a page and reading its result back.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "framework/config.hpp"
#include "framework/json/json.hpp"
#include "loopback_http.hpp"
#include "test_assets.hpp"

namespace gtk_test {

using webview_test::LoopbackHttp;
using webview_test::TestAssets;

using namespace std::chrono_literals;

// Runs the default main context until `done` holds; false after `timeout`
// (a bound that only catches a hang).
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
void spin_for(std::chrono::milliseconds duration);

struct ScriptResult {
  bool ok = false;
  fw::Json value;     // the awaited result as JSON (null for undefined)
  std::string error;  // when the script threw or timed out
};
// `body` is the body of an async function run in the page's main world.
ScriptResult run_script(WebKitWebView* view, const std::string& body);

// Waits until the view has finished loading its page.
bool wait_loaded(WebKitWebView* view);

// The two windows of the program, as the application configuration has them.
fw::WindowConfig splash_window_config();
fw::WindowConfig main_window_config();

}  // namespace gtk_test
