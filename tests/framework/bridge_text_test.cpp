// The backend's text handling that needs no display: quoting into script,
// the application-origin check, the bridge's key and call records and the
// navigation verdicts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/app_origin.hpp"
#include "framework/bridge/bridge_key.hpp"
#include "framework/bridge/bridge_message.hpp"
#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/navigation_policy.hpp"

namespace {

using fw::NavigationVerdict;

// Each case pairs raw text with the exact double-quoted literal, covering quotes, backslashes,
// control characters, NUL, DEL and U+2028 and U+2029, which script source reads as line ends.
TEST(JsStringLiteral, QuotesEverythingThatCouldEndTheString) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // The NUL case builds its string with an explicit length of 5, because a plain literal would
  // stop at the zero byte.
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
  // Letters outside ASCII and </script> pass through unchanged, and so does a cut UTF-8 sequence,
  // so the function escapes but never repairs text.
  for (const Case& test : cases) EXPECT_EQ(fw::js_string_literal(test.text), test.literal) << test.text;
}

TEST(PageOrigin, ScriptsNameTheOriginTheyAreServedFrom) {
  const std::string script = R"(const origin = "app://localhost"; const other = "app://localhost";)";
  // For the application's own origin the script comes back byte for byte unchanged.
  EXPECT_EQ(fw::with_page_origin(script, "app://localhost"), script);
  // Only the first quoted occurrence becomes the new origin; the second, assigned to other, stays
  // as it was.
  EXPECT_EQ(fw::with_page_origin(script, "http://localhost:1420"),
            R"(const origin = "http://localhost:1420"; const other = "app://localhost";)");
  // An origin is written as a literal, whatever it holds.
  EXPECT_EQ(fw::with_page_origin(R"(x("app://localhost"))", "http://h/\"+alert(1)+\""),
            R"(x("http://h/\"+alert(1)+\""))");
  // Only the quoted placeholder is replaced: a name in the code stays.
  EXPECT_EQ(fw::with_string_literal(R"(const BRIDGE_KEY = "BRIDGE_KEY";)", "BRIDGE_KEY", "0a1b"),
            R"(const BRIDGE_KEY = "0a1b";)");
}

// Backends may hand an answer's text to the page as script: a text that is
// not JSON never gets there.
TEST(Responder, OnlyJsonTextResolves) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":[1,"\u2028"]})", true}, {"null", true}, {"\"x\"", true},
      {"1);alert(1", false},           {"", false},    {"{\"a\":1} x", false},
  };
  for (const Case& test : cases) {
    bool answered_ok = false;
    std::string answer;
    // The callback records the responder's verdict and text.
    fw::Responder responder([&](bool ok, std::string text) {
      answered_ok = ok;
      answer = std::move(text);
    });
    responder.resolve_json_text(test.text);
    EXPECT_EQ(answered_ok, test.ok) << test.text;
    // Even a refused text leaves the page an answer that is itself JSON, never the raw text; an
    // accepted one must equal the input byte for byte.
    EXPECT_TRUE(fw::Json::accept(answer)) << test.text;
    if (test.ok) {
      EXPECT_EQ(answer, test.text);
    }
  }
}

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
    auto expression = fw::json_script_expression(test.json);
    ASSERT_TRUE(expression.has_value()) << test.json;
    EXPECT_EQ(*expression, test.expression);
  }
}

TEST(JsonScriptExpression, RefusesWhatAScriptWouldReadOtherwise) {
  // Refused: anything that is not strict JSON, text that is not valid UTF-8, a __proto__ key even
  // when spelled with escapes or nested, and 600 levels of nesting, where 200 passed above.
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
  for (const std::string& json : refused) EXPECT_FALSE(fw::json_script_expression(json).has_value()) << json;
}

TEST(JsonText, SaysWhatTheFullParserSays) {
  // The cases cover lone surrogates, a byte-order mark, 600 levels either closed or one bracket
  // short, a 64 << 10 = 65536 character string either closed or cut off, and DEL inside a string.
  const std::string texts[] = {
      "null",
      " [1, {\"a\": \"b\"}] ",
      R"({"__proto__":{}})",
      R"("\ud83d\ude00")",
      R"("\ud83d")",  // half a pair
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      "\"\xe2\x80\xa8\"",
      "\xef\xbb\xbf{}",  // a byte-order mark
      std::string(600, '[') + std::string(600, ']'),
      std::string(600, '[') + std::string(599, ']'),
      "{\"text\":\"" + std::string(64 << 10, 'x') + "\"}",
      "{\"text\":\"" + std::string(64 << 10, 'x'),
      "",
      "1);alert(1",
      "{}{}",
      "[1,]",
      "01",
      "1.",
      "-",
      "'a'",
      R"({a:1})",
      R"(["\x41"])",
      "[\"tab\there\"]",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xe2\x80\"",
      "\"a\x7f\"",
  };
  for (const std::string& text : texts) {
    // Only the first 80 characters are printed, which keeps the long cases readable in a failure
    // message.
    EXPECT_EQ(fw::is_json_text(text), fw::Json::accept(text)) << text.substr(0, 80);
  }
}

TEST(AppOrigin, AcceptsOnlyTheApplicationHost) {
  struct Case {
    const char* uri;
    bool app;
  };
  // Only the lowercase app scheme with host localhost, no port and no user passes; a path, query
  // or fragment may follow.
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
  for (const Case& test : cases) EXPECT_EQ(fw::is_app_origin_uri(test.uri), test.app) << test.uri;
}

TEST(NavigationVerdicts, WebAddressesLeaveAndOtherSchemesAreRefused) {
  struct Case {
    const char* uri;
    NavigationVerdict top_level;
    NavigationVerdict new_window;
  };
  // The application's page may load in place but never in a new window. http and https, whatever
  // the case of the scheme, are opened externally either way. file, data, javascript and other app
  // hosts are refused in both.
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
    EXPECT_EQ(fw::judge_top_level_document(test.uri, fw::kAppOrigin), test.top_level) << test.uri;
    EXPECT_EQ(fw::judge_new_window(test.uri), test.new_window) << test.uri;
  }
}

TEST(BridgeMessage, ReadsJsonAndBytesCalls) {
  // A call carries a numeric id, a command name, and either args as JSON or bytes as base64.
  auto call = fw::parse_bridge_message(R"({"id":7,"cmd":"echo","args":{"a":[1,2]}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "echo");
  EXPECT_EQ(call->args, (fw::Json{{"a", {1, 2}}}));
  EXPECT_FALSE(call->bytes_payload);

  // The bytes payload arrives in args as a binary value, here the bytes 1, 2 and 3.
  auto bytes = fw::parse_bridge_message(R"({"id":8,"cmd":"up","bytes":"AQID"})");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_TRUE(bytes->bytes_payload);
  ASSERT_TRUE(bytes->args.is_binary());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->args.get_binary()), (std::vector<std::uint8_t>{1, 2, 3}));

  // Arguments that are not an object still reach the router, which refuses them.
  auto null_args = fw::parse_bridge_message(R"({"id":9,"cmd":"x","args":null})");
  // Non-object args parse; refusing them is left to the router.
  ASSERT_TRUE(null_args.has_value());
  EXPECT_TRUE(null_args->args.is_null());

  // The calling document's id comes back with its answer.
  auto documented = fw::parse_bridge_message(R"({"id":10,"doc":"k3x","cmd":"x","args":{}})");
  ASSERT_TRUE(documented.has_value());
  EXPECT_EQ(documented->document, "k3x");
  // A call without a doc field has an empty document id.
  EXPECT_EQ(call->document, "");
}

TEST(BridgeMessage, CallsWithoutAReadableIdCannotBeAnswered) {
  for (const std::string& text : std::vector<std::string>{
           "", "[]", "{", R"({"cmd":"x","args":{}})", R"({"id":-1,"cmd":"x","args":{}})",
           R"({"id":1.5,"cmd":"x","args":{}})", R"({"id":"1","cmd":"x","args":{}})",
           R"({"args":)" + std::string(100000, '[') + R"(,"id":1})", R"({"cmd":"x", nonsense, "id":1})"}) {
    // Without a non-negative integer id no answer could be addressed, so parsing fails outright,
    // even when 100000 open brackets come before the id.
    EXPECT_FALSE(fw::parse_bridge_message(text).has_value()) << text.substr(0, 60);
  }
}

TEST(BridgeMessage, CallsThatCannotRunAreRefusedByTheirId) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string text;
    std::string document;
    std::string refusal;
  };
  // Once an id has been read, any other fault becomes a refusal carried in the call, keeping a
  // readable document id. Nesting past 512 levels, as with 100000 brackets or 600 unclosed braces,
  // gets the same refusal.
  const Case cases[] = {
      {R"({"id":1,"args":{}})", "", "invalid args `args` for command ``: missing command name"},
      {R"({"id":1,"cmd":5,"args":{}})", "", "invalid args `args` for command ``: missing command name"},
      {R"({"id":1,"cmd":"x"})", "", "invalid args `args` for command `x`: missing arguments"},
      {R"({"id":1,"cmd":"x","bytes":"!!"})", "",
       "invalid args `args` for command `x`: invalid bytes payload"},
      {R"({"id":1,"cmd":"x","bytes":[1]})", "", "invalid args `args` for command `x`: invalid bytes payload"},
      {R"({"id":1,"doc":7,"cmd":"x","args":{}})", "",
       "invalid args `args` for command `x`: invalid document id"},
      {R"({"doc":"d","id":2,"cmd":"open_external_url","args":{"url": nonsense}})", "d",
       "invalid args `args` for command `open_external_url`: the call is not JSON"},
      {R"({"doc":"d","id":3,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + deep + "}}", "d",
       "invalid args `args` for command `plugin:event|emit`: the call nests deeper than 512 levels"},
      {R"({"id":4,"cmd":"x","args":)" + std::string(600, '{'), "",
       "invalid args `args` for command `x`: the call nests deeper than 512 levels"},
  };
  for (const Case& test : cases) {
    auto call = fw::parse_bridge_message(test.text);
    // Each of these must parse, so the page can be answered with an error under the call's id.
    ASSERT_TRUE(call.has_value()) << test.text.substr(0, 80) << ": " << call.error();
    EXPECT_EQ(call->document, test.document) << test.text.substr(0, 80);
    ASSERT_TRUE(call->refusal.has_value()) << test.text.substr(0, 80);
    EXPECT_EQ(*call->refusal, test.refusal);
  }
}

TEST(BridgeMessage, LoneSurrogatesAnywhereInACallReadAsTheReplacementCharacter) {
  auto call = fw::parse_bridge_message(
      R"({"doc":"d\udc00","id":5,"cmd":"x\udc00","args":{"url":"\ud800","\ud800k":["\ud800x"]}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_FALSE(call->refusal.has_value()) << *call->refusal;
  EXPECT_EQ(call->id, 5u);
  EXPECT_EQ(call->document, "d\ufffd");
  EXPECT_EQ(call->command, "x\ufffd");
  EXPECT_EQ(call->args, (fw::Json{{"url", "\ufffd"}, {"\ufffdk", {"\ufffdx"}}}));
  // Bytes that are not UTF-8 too, as every text from outside.
  auto bytes = fw::parse_bridge_message("{\"id\":6,\"cmd\":\"x\",\"args\":\"a\xff\"}");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_FALSE(bytes->refusal.has_value());
  EXPECT_EQ(bytes->args, fw::Json("a\ufffd"));
  // Nesting up to the bound still runs.
  auto nested = fw::parse_bridge_message(R"({"id":7,"cmd":"x","args":)" + std::string(511, '[') +
                                         std::string(511, ']') + "}");
  ASSERT_TRUE(nested.has_value());
  EXPECT_FALSE(nested->refusal.has_value());
}

TEST(BridgeKey, KeysAreLongHexAndDifferent) {
  const std::optional<std::string> first = fw::make_bridge_key();
  const std::optional<std::string> second = fw::make_bridge_key();
  // make_bridge_key returns an optional, so making a key can fail; here both calls must succeed.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  // Two calls give different keys, so a key is made fresh each time.
  EXPECT_NE(*first, *second);
}

TEST(BridgeKey, OnlyMessagesThatBeginWithTheKeyPass) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string call = R"({"id":1,"cmd":"x","args":{}})";
  struct Case {
    std::string message;
    std::optional<std::string> rest;
  };
  // Only an exact, case-sensitive prefix passes and yields the rest of the message, which may be
  // empty; any differing digit or a message shorter than the key yields nothing.
  const Case cases[] = {
      {key + call, call},
      {key, ""},
      {call, std::nullopt},                                       // no key at all
      {"1123456789abcdef0123456789abcdef" + call, std::nullopt},  // first digit off
      {"0123456789abcdef0123456789abcdee" + call, std::nullopt},  // last digit off
      {key.substr(0, 31), std::nullopt},                          // shorter than the key
      {"0123456789ABCDEF0123456789ABCDEF" + call, std::nullopt},  // the same digits in capitals
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    const std::optional<std::string_view> rest = fw::after_bridge_key(test.message, key);
    // The returned view is copied into a string only to compare it with the expected value.
    EXPECT_EQ(rest ? std::optional<std::string>(*rest) : std::nullopt, test.rest) << test.message;
  }
  // No key lets nothing through, not even an empty message.
  EXPECT_FALSE(fw::after_bridge_key(call, "").has_value());
  EXPECT_FALSE(fw::after_bridge_key("", "").has_value());
}

}  // namespace
