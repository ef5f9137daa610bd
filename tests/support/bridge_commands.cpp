#include "bridge_commands.hpp"

#include <algorithm>

#include "framework/script/interface_scripts.hpp"

namespace webview_test {

std::string shell_page(const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
         "<script>window.sawShellFirst = typeof window.__DESKTOP_SHELL__ === 'object' && "
         "typeof window.__DESKTOP_SHELL__.updater === 'object';</script>" +
         body + "</body></html>";
}

std::map<std::string, std::string> foreign_pages(const char* foreign_page) {
  return {{"/foreign.html", foreign_page}, {"/page.html", "<p>web page</p>"}, {"/new.html", "<p>new</p>"}};
}

std::map<std::string, std::string> app_pages(const LoopbackHttp& foreign) {
  return {
      {"/index.html", shell_page("main")},
      {"/splash.html", shell_page("splash")},
      {"/frame.html", shell_page("<iframe src=\"" + foreign.origin() + "/foreign.html\"></iframe>")},
  };
}

void use_app_pages(fw::Context& context, const TestAssets& assets) {
  context.assets = fw::AssetResolver(assets.table());
  context.default_icon = {2, 2, std::vector<std::uint8_t>(16, 200)};
  context.init_scripts = {fw::framework_interface_script(), fw::updater_interface_script()};
}

bool TestCommands::handle(fw::App& app, fw::InvokeCall call) {
  seen_.push_back(call.command);
  if (call.command == "echo") {
    call.responder.resolve_json_text(call.args.dump());
    return true;
  }
  if (call.command == "bytes") {
    const std::size_t size = call.args.is_binary() ? call.args.get_binary().size() : 0;
    call.responder.resolve(fw::OrderedJson{{"bytes", call.bytes_payload}, {"size", size}});
    return true;
  }
  if (call.command == "refuse") {
    call.responder.reject(kRefusal);
    return true;
  }
  if (call.command == "answer_text") {
    call.responder.resolve_json_text(call.args.value("text", std::string()));
    return true;
  }
  if (call.command == "later") {
    // Answered from another thread, as task commands are.
    app.spawn([responder = call.responder] { responder.resolve(fw::OrderedJson("from a task")); });
    return true;
  }
  return false;
}

bool TestCommands::saw(const std::string& command) const {
  return std::find(seen_.begin(), seen_.end(), command) != seen_.end();
}

std::string last_request(const LoopbackHttp& http, std::string_view prefix) {
  std::string found;
  for (const std::string& path : http.requested()) {
    if (path.starts_with(prefix)) found = path;
  }
  return found;
}

}  // namespace webview_test
