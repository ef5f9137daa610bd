// The backend's text handling that needs no display: quoting into script,
// the application-origin check, the bridge's call records and the
// navigation verdicts.

#include <gtest/gtest.h>

#include "framework/context.hpp"
#include "framework/gtk/app_origin.hpp"
#include "framework/gtk/bridge_message.hpp"
#include "framework/gtk/js_literal.hpp"
#include "framework/gtk/navigation_policy.hpp"

namespace {

using fw::gtk::NavigationVerdict;

// Each case pairs raw text with the exact literal expected: quotes, backslashes, control
// characters and U+2028/U+2029 are escaped, while other non-ASCII text and "</script>" pass
// through unchanged. An incomplete UTF-8 sequence is copied byte for byte rather than refused.
TEST(JsStringLiteral, QuotesEverythingThatCouldEndTheString) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // The NUL case passes an explicit length of 5, because a C-string constructor would stop at the
  // embedded zero.
  const Case cases[] = {
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", R"("\u001f\u007f")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"é’</script>", "\"é’</script>\""},
      {"\xe2\x80", "\"\xe2\x80\""},  // a cut sequence stays as it is
  };
  // Streaming the input text names the failing case in the report.
  for (const Case& test : cases) EXPECT_EQ(fw::gtk::js_string_literal(test.text), test.literal) << test.text;
}

// The expected output is compact: whitespace outside strings is dropped, escapes inside strings
// are kept as written, and only the two raw line separators are rewritten. Keys that merely
// contain "__proto__", and values equal to it, are kept, and nesting 200 deep is still accepted.
TEST(JsonScriptExpression, KeepsJsonValuesAndEscapesLineSeparators) {
  struct Case {
    std::string json;
    std::string expression;
  };
  const Case cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"-0.5e+10", "-0.5e+10"},
      {R"({"a" : [1, {"b":"c"}], "d":{}})", R"({"a":[1,{"b":"c"}],"d":{}})"},
      {R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"},
      {"\"é’😀\"", "\"é’😀\""},
      {"[\"\xe2\x80\xa8\",\"\xe2\x80\xa9\"]", R"(["\u2028","\u2029"])"},
      {R"({"__proto_":1,"value":"__proto__","x__proto__":2})",
       R"({"__proto_":1,"value":"__proto__","x__proto__":2})"},
      {std::string(200, '[') + std::string(200, ']'), std::string(200, '[') + std::string(200, ']')},
  };
  for (const Case& test : cases) {
    auto expression = fw::gtk::json_script_expression(test.json);
    // ASSERT ends the whole test on the first refusal, so the dereference below never sees an
    // empty result.
    ASSERT_TRUE(expression.has_value()) << test.json;
    EXPECT_EQ(*expression, test.expression);
  }
}

TEST(JsonScriptExpression, RefusesWhatAScriptWouldReadOtherwise) {
  const std::string refused[] = {
      "",
      " ",
      "1);alert(1);(1",
      "{}{}",
      "[1,]",
      R"({"a":1,})",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "'a'",
      "NaN",
      "undefined",
      "tru",
      "nul",
      R"({a:1})",
      R"(["\x41"])",
      R"(["\u12G4"])",
      "[\"tab\there\"]",
      "\"open",
      "\"\xff\"",          // not UTF-8
      "\"\xc0\xaf\"",      // overlong
      "\"\xed\xa0\x80\"",  // a surrogate in UTF-8
      "\"\xe2\x80\"",      // a cut sequence
      R"({"__proto__":{}})",
      R"({"\u005f\u005fproto__":1})",
      R"([{"ok":{"__proto__":null}}])",
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const std::string& json : refused)
    EXPECT_FALSE(fw::gtk::json_script_expression(json).has_value()) << json;
}

// Only the lowercase scheme "app" with host exactly "localhost" and no port or user part passes;
// the path, query and fragment are optional.
TEST(AppOrigin, AcceptsOnlyTheApplicationHost) {
  struct Case {
    const char* uri;
    bool app;
  };
  const Case cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html?x=1#y", true},
      {"app://localhost?x", true},
      {"app://localhost.evil/", false},
      {"app://localhost:8080/", false},
      {"app://user@localhost/", false},
      {"app://other/", false},
      {"APP://localhost/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& test : cases) EXPECT_EQ(fw::gtk::is_app_origin_uri(test.uri), test.app) << test.uri;
}

// The application origin may load in place but never in a new window. Web addresses in either case
// open externally both ways, and every other scheme, or another app host, is refused.
TEST(NavigationVerdicts, WebAddressesLeaveAndOtherSchemesAreRefused) {
  struct Case {
    const char* uri;
    NavigationVerdict top_level;
    NavigationVerdict new_window;
  };
  const Case cases[] = {
      {"app://localhost/index.html", NavigationVerdict::kAllow, NavigationVerdict::kRefuse},
      {"https://example.org/a", NavigationVerdict::kOpenExternally, NavigationVerdict::kOpenExternally},
      {"HTTP://127.0.0.1:9/", NavigationVerdict::kOpenExternally, NavigationVerdict::kOpenExternally},
      {"file:///etc/passwd", NavigationVerdict::kRefuse, NavigationVerdict::kRefuse},
      {"data:text/html,x", NavigationVerdict::kRefuse, NavigationVerdict::kRefuse},
      {"app://elsewhere/", NavigationVerdict::kRefuse, NavigationVerdict::kRefuse},
      {"javascript:alert(1)", NavigationVerdict::kRefuse, NavigationVerdict::kRefuse},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(fw::gtk::judge_top_level_document(test.uri, fw::kAppOrigin), test.top_level) << test.uri;
    EXPECT_EQ(fw::gtk::judge_new_window(test.uri), test.new_window) << test.uri;
  }
}

// A call carries an unsigned id, a command name, and either JSON args kept as parsed or a standard
// base64 "bytes" string. The bytes string becomes binary args and sets bytes_payload; here "AQID"
// decodes to 1, 2, 3.
TEST(BridgeMessage, ReadsJsonAndBytesCalls) {
  auto call = fw::gtk::parse_bridge_message(R"({"id":7,"cmd":"echo","args":{"a":[1,2]}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "echo");
  EXPECT_EQ(call->args, (fw::Json{{"a", {1, 2}}}));
  EXPECT_FALSE(call->bytes_payload);

  auto bytes = fw::gtk::parse_bridge_message(R"({"id":8,"cmd":"up","bytes":"AQID"})");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_TRUE(bytes->bytes_payload);
  ASSERT_TRUE(bytes->args.is_binary());
  // The binary value is copied into a plain vector so it compares with a literal list.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->args.get_binary()), (std::vector<std::uint8_t>{1, 2, 3}));

  // Arguments that are not an object still reach the router, which refuses them.
  auto null_args = fw::gtk::parse_bridge_message(R"({"id":9,"cmd":"x","args":null})");
  ASSERT_TRUE(null_args.has_value());
  EXPECT_TRUE(null_args->args.is_null());
}

// Refused: a non-object, a missing, negative, fractional or string id, a missing or non-string
// cmd, neither args nor bytes, and bytes that are not a valid base64 string.
TEST(BridgeMessage, RefusesMalformedCalls) {
  for (const char* text : {"", "[]", "{", R"({"cmd":"x","args":{}})", R"({"id":-1,"cmd":"x","args":{}})",
                           R"({"id":1.5,"cmd":"x","args":{}})", R"({"id":"1","cmd":"x","args":{}})",
                           R"({"id":1,"args":{}})", R"({"id":1,"cmd":5,"args":{}})", R"({"id":1,"cmd":"x"})",
                           R"({"id":1,"cmd":"x","bytes":"!!"})", R"({"id":1,"cmd":"x","bytes":[1]})"}) {
    EXPECT_FALSE(fw::gtk::parse_bridge_message(text).has_value()) << text;
  }
}

}  // namespace
