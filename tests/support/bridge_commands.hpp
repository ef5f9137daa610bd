#pragma once
// What the backends' tests answer through the page bridge, and the pages they
// load: the same calls must come back the same whichever webview runs them.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "loopback_http.hpp"
#include "test_assets.hpp"

namespace webview_test {

inline constexpr const char* kRefusal = "Refusé : le test l’exige";

// An application page that records whether the global interface was there
// before its own script ran.
std::string shell_page(const std::string& body);

// The foreign origin's pages: `foreign_page` at /foreign.html, plain pages at
// /page.html and /new.html.
std::map<std::string, std::string> foreign_pages(const char* foreign_page);
// The application's pages: main, splash, and /frame.html, which frames the
// foreign page of `foreign`.
std::map<std::string, std::string> app_pages(const LoopbackHttp& foreign);
// Serves `assets` as the application's pages, with a small window icon and
// the global interface installed in every page.
void use_app_pages(fw::Context& context, const TestAssets& assets);

// The application's invoke handler in the tests: "echo" answers its
// arguments, "bytes" what it was sent, "refuse" rejects with kRefusal,
// "answer_text" answers with the text it is given (JSON or not), "later"
// answers from a task, and "emit_around" {n} sends the event "test://before"
// while it takes the call, answers n, then sends "test://after" from a task.
// Every command asked for is recorded. Main thread only.
class TestCommands {
 public:
  bool handle(fw::App& app, fw::InvokeCall call);
  bool saw(const std::string& command) const;

 private:
  std::vector<std::string> seen_;
};

// A page script of the main window run to its result.
using PageEval = std::function<fw::Json(const std::string& body)>;

// Answers of every kind of JSON text reach the page as the value JSON.parse
// makes of them, and text that is not JSON rejects the call without running:
// what went wrong, one line a case (empty when nothing did).
std::string answer_text_failures(const PageEval& eval);
// An event sent while a call is taken, the call's answer and an event sent
// from a task once it is answered reach the page in that order, call after
// call: what went wrong (empty when nothing did).
std::string event_order_failure(const PageEval& eval);

// The last path asked of `http` that starts with `prefix`; empty when none.
std::string last_request(const LoopbackHttp& http, std::string_view prefix);

}  // namespace webview_test
