// The share-source list as the page asks for it, through the dispatcher and
// the real X11 library, with windows whose texts are not valid UTF-8.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "main/commands/dispatcher.hpp"
#include "native_capture/share_sources.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "x11_test_display.hpp"

namespace {

using capture_test::TestDisplay;

// U+FFFD encoded as UTF-8; the expected titles hold one for each undecodable byte the text's
// decoding replaces.
const std::string kReplacement = "\xEF\xBF\xBD";

struct Answer {
  bool ok = false;
  fw::Json value;
};

// Builds an app with a headless backend whose invokes run through the native command table, backed
// by the real X11 capture library. Members are destroyed in reverse order, so app_, whose handler
// refers to table_, goes away before the table it captures.
class ShareSourcesCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so nothing below runs without a display.
    if (!display.ok()) GTEST_SKIP() << "no X display";
    table_ = telvanor::native_command_table(telvanor::NativeServices{nullptr, nullptr, library.get()});
    fw::Builder builder;
    builder.invoke_handler([this](fw::App& app, fw::InvokeCall call) {
      return telvanor::dispatch_command(table_, app, std::move(call));
    });
    fw::Context context;
    context.config = config::app_config();
    app_ = std::move(*builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>()));
  }

  // A window of the test with the text property set to raw bytes of the given type.
  xcb_window_t window_with(const char* property, const char* type, const std::string& bytes) {
    xcb_window_t window =
        display.open_window("placeholder " + suffix, "Placeholder", 600, 500, 160, 90, 9, 9, 9);
    // Both name properties are removed so the only title the library can find is the one written
    // next.
    display.delete_property(window, "_NET_WM_NAME");
    display.delete_property(window, "WM_NAME");
    // Format 8 means the length counts bytes, so invalid sequences are sent exactly as given.
    display.set_property(window, property, type, 8, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return window;
  }

  Answer list() {
    std::optional<Answer> answer;
    fw::InvokeCall call;
    call.command = "list_share_sources";
    call.caller = fw::CallerInfo{"main", "main", true};
    call.origin = fw::kAppOrigin;
    // The responder fills the local optional synchronously; if handle_invoke returns before
    // answering, the expectation below fails and a default Answer with ok false is returned.
    call.responder = fw::Responder([&](bool ok, std::string json_text) {
      answer = Answer{ok, fw::Json::parse(json_text)};
    });
    app_->handle_invoke(std::move(call));
    EXPECT_TRUE(answer.has_value()) << "list_share_sources was not answered at once";
    return answer.value_or(Answer{});
  }

  TestDisplay display;
  // The suffix goes into every title, so the windows of this run can be found among any others on
  // the display.
  std::string suffix = capture_test::unique_suffix();
  std::shared_ptr<platform::ScreenCaptureLibrary> library = platform::make_x11_screen_capture();
  telvanor::CommandTable table_;
  std::unique_ptr<fw::App> app_;
};

TEST_F(ShareSourcesCommand, WindowTextsThatAreNotUtf8AreDecodedAndTheListAnswers) {
  struct Case {
    const char* what;
    const char* property;
    const char* type;
    std::string bytes;
    std::string title;  // as the picker shows it
  };
  const Case cases[] = {
      {"invalid UTF-8 in _NET_WM_NAME", "_NET_WM_NAME", "UTF8_STRING", "Lecteur \xFF\xFE\xC3 " + suffix,
       "Lecteur " + kReplacement + kReplacement + kReplacement + " " + suffix},
      {"Latin-1 in WM_NAME", "WM_NAME", "STRING", "Caf\xE9 cr\xE8me " + suffix, "Café crème " + suffix},
      {"Latin-1 compound text in WM_NAME", "WM_NAME", "COMPOUND_TEXT", "Fen\xEAtre " + suffix,
       "Fenêtre " + suffix},
      {"invalid UTF-8 in an UTF8_STRING WM_NAME", "WM_NAME", "UTF8_STRING", "Note \xED\xA0\x80 " + suffix,
       "Note " + kReplacement + kReplacement + kReplacement + " " + suffix},
  };
  for (const auto& c : cases) window_with(c.property, c.type, c.bytes);
  // WM_CLASS is Latin-1 by definition.
  xcb_window_t classed = window_with("_NET_WM_NAME", "UTF8_STRING", "Classe " + suffix);
  // Instance and class are each NUL-terminated, so the length 14 is given explicitly to keep the
  // embedded NULs; the literal is split after \xE9 because a hex escape would otherwise swallow
  // the following 'a'.
  std::string wm_class = std::string(
      "inst\0Cr\xE9"
      "ateur\0",
      14);
  display.set_property(classed, "WM_CLASS", "STRING", 8, wm_class.data(),
                       static_cast<std::uint32_t>(wm_class.size()));

  // The library itself hands out valid text.
  for (const auto& source : native_capture::list_share_sources(*library)) {
    EXPECT_TRUE(base::is_valid_utf8(source.name)) << source.name;
  }

  Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  std::vector<std::string> names;
  // Each listed name is the window title followed by "::Some(...)" holding the quoted class.
  for (const auto& source : answer.value) names.push_back(source["name"]);
  auto has = [&](const std::string& name) { return std::ranges::find(names, name) != names.end(); };
  for (const auto& c : cases) {
    EXPECT_TRUE(has(c.title + "::Some(\"Placeholder\")")) << c.what << "\n" << answer.value.dump(1);
  }
  // The Latin-1 é in WM_CLASS must come back as UTF-8 in the class part.
  EXPECT_TRUE(has("Classe " + suffix + "::Some(\"Créateur\")")) << answer.value.dump(1);
}

}  // namespace
