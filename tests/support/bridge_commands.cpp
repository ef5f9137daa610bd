/*
 * Supplies what the webview backends' tests share: the pages they serve, an invoke handler for a
 * fixed set of test commands, and page-side checks run through a PageEval. Each check sends script
 * text to the main window, reads back the JSON result and turns any mismatch into a line of
 * failure text, so an empty string means success. TestCommands records every command name before
 * it dispatches, so saw() can later tell which calls reached native code.
 */
#include "bridge_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "framework/script/interface_scripts.hpp"

namespace webview_test {

// The inline script runs before the body, so sawShellFirst is true only when the injected
// interface, with its updater, already existed as the page began.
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
  // A 2 by 2 icon whose 16 bytes are all 200.
  context.default_icon = {2, 2, std::vector<std::uint8_t>(16, 200)};
  context.init_scripts = {fw::framework_interface_script(), fw::updater_interface_script()};
}

bool TestCommands::handle(fw::App& app, fw::InvokeCall call) {
  // Recorded before dispatch, so unknown commands are seen too.
  seen_.push_back(call.command);
  if (call.command == "echo") {
    call.responder.resolve_json_text(call.args.dump());
    return true;
  }
  if (call.command == "bytes") {
    // Enough of the bytes to tell whether the right ones arrived.
    const std::vector<std::uint8_t> none;
    // Arguments that are not binary count as no bytes: size 0, sum 0 and no first or last. Bytes
    // {1, 2, 255} give size 3, sum 258, first 1, last 255.
    const std::vector<std::uint8_t>& bytes = call.args.is_binary() ? call.args.get_binary() : none;
    std::uint64_t sum = 0;
    for (std::uint8_t byte : bytes) sum += byte;
    fw::OrderedJson answer{{"bytes", call.bytes_payload}, {"size", bytes.size()}, {"sum", sum}};
    if (!bytes.empty()) {
      answer["first"] = bytes.front();
      answer["last"] = bytes.back();
    }
    call.responder.resolve(answer);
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
  if (call.command == "emit_around") {
    // The before event goes out while the call is still being taken and the after event goes out
    // from a spawned task once the call is answered, which is the order event_order_failure
    // expects.
    const fw::OrderedJson n = call.args.value("n", 0);
    (void)app.emit("test://before", n);
    call.responder.resolve(n);
    app.spawn([handle = app.handle(), n] {
      handle.with([&](fw::App& live) { (void)live.emit("test://after", n); });
    });
    return true;
  }
  if (call.command == "later") {
    // Answered from another thread, as task commands are.
    app.spawn([responder = call.responder] { responder.resolve(fw::OrderedJson("from a task")); });
    return true;
  }
  // False leaves the command to whatever handles the calls this handler declines.
  return false;
}

bool TestCommands::saw(const std::string& command) const {
  return std::find(seen_.begin(), seen_.end(), command) != seen_.end();
}

namespace {

// Texts that must reach the page as the value JSON.parse makes of them.
std::vector<std::string> json_answer_texts() {
  // Cover __proto__ keys (written plainly and escaped), the U+2028 and U+2029 separators, negative
  // zero and extreme numbers, deep nesting, a 64 KiB string, blanks around the value, and a string
  // that looks like the end of an answer envelope.
  return {
      R"({"__proto__":{"polluted":true},"a":1})",
      R"({"\u005f_proto__":[1],"nested":{"__proto__":null}})",
      "[\"\\u2028\",\"\xe2\x80\xa8|\xe2\x80\xa9\"]",
      R"({"n":-0,"big":1e308,"tiny":5e-324,"deep":[[[[[]]]]],"s":"\"\\\/\b\f\n\r\t\u0000"})",
      "\"" + std::string(64 << 10, 'x') + "\"",
      R"(  {"spaced" :  [ 1 , 2 ] }  )",
      R"("},\"ok\":false,\"value\":{")",  // a string that reads like the end of an answer
  };
}

// Texts that are not JSON: the call must reject, and nothing of them runs.
std::vector<std::string> not_json_answer_texts() {
  // Include text that would run as script if spliced in, trailing values, a trailing comma, single
  // quotes, an empty text and a fragment that looks like an envelope.
  return {"1);window.ran=true;(1", "{}{}", "[1,]", "'quoted'", "undefined", "", "1},{\"ok\":true"};
}

}  // namespace

std::string answer_text_failures(const PageEval& eval) {
  std::string failures;
  for (const std::string& text : json_answer_texts()) {
    const fw::Json args{{"text", text}};
    // args.dump() turns the text into a JSON string literal, so the page receives the exact bytes.
    // The result must match JSON.parse in content and prototype, and no object may gain a polluted
    // property.
    const fw::Json got =
        eval("const text = " + args.dump() + ".text;\n" +
             "const value = await window.__DESKTOP_SHELL__.core.invoke('answer_text', {text});\n"
             "return {same: JSON.stringify(value) === JSON.stringify(JSON.parse(text)),\n"
             "        own: Object.getPrototypeOf(value) === Object.getPrototypeOf(JSON.parse(text)),\n"
             "        polluted: ({}).polluted === true};");
    if (got != fw::Json{{"same", true}, {"own", true}, {"polluted", false}}) {
      // Only the first 80 characters are shown, which keeps the 64 KiB case short.
      failures += text.substr(0, 80) + ": " + got.dump() + "\n";
    }
  }
  for (const std::string& text : not_json_answer_texts()) {
    const fw::Json args{{"text", text}};
    const fw::Json got =
        eval("try { await window.__DESKTOP_SHELL__.core.invoke('answer_text', " + args.dump() +
             "); return 'resolved'; }\n"
             "catch (error) { return {ran: window.ran === true, error: String(error)}; }");
    // A missing ran field defaults to true, and the string 'resolved' is not an object, so both
    // count as failures. The error must begin with the bridge's own message.
    const bool refused = got.is_object() && got.value("ran", true) == false &&
                         got.value("error", std::string()).starts_with("invalid answer from native code");
    if (!refused) failures += text + ": " + got.dump() + "\n";
  }
  return failures;
}

std::string event_order_failure(const PageEval& eval) {
  constexpr int kCalls = 100;
  const std::string count = std::to_string(kCalls);
  // The calls are awaited one after another, and the script then polls every 5 ms until all 100
  // after events have arrived.
  const fw::Json seen = eval(R"(
    const shell = window.__DESKTOP_SHELL__;
    const seen = [];
    await shell.event.listen("test://before", (event) => seen.push("before " + event.payload));
    await shell.event.listen("test://after", (event) => seen.push("after " + event.payload));
    for (let n = 0; n < )" + count +
                             R"(; ++n) seen.push("answer " + await shell.core.invoke("emit_around", {n}));
    while (seen.filter((entry) => entry.startsWith("after ")).length < )" +
                             count + R"() await new Promise((done) => setTimeout(done, 5));
    return seen;)");
  if (!seen.is_array()) return "no list: " + seen.dump();
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each entry is mapped to its last position, and entries that are not strings are ignored.
    if (seen[i].is_string()) at[seen[i].get<std::string>()] = i;
  }
  for (int n = 0; n < kCalls; ++n) {
    const std::string number = std::to_string(n);
    auto before = at.find("before " + number);
    auto answer = at.find("answer " + number);
    auto after = at.find("after " + number);
    if (before == at.end() || answer == at.end() || after == at.end())
      return "call " + number + " lacks a part";
    // Each call needs strictly before < answer < after.
    if (!(before->second < answer->second && answer->second < after->second)) {
      return "call " + number + " came out of order: " + seen.dump();
    }
  }
  return {};
}

std::string last_request(const LoopbackHttp& http, std::string_view prefix) {
  std::string found;
  for (const std::string& path : http.requested()) {
    // Later matches overwrite earlier ones, so the most recent request wins.
    if (path.starts_with(prefix)) found = path;
  }
  return found;
}

}  // namespace webview_test
