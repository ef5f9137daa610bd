/*
 * Checks dispatch_command over native_command_table. Lookup is exact and case-sensitive, and
 * arguments are checked key by key, with messages naming the key, the command and the mismatch,
 * before any body runs. A missing managed state is refused, task commands answer from their task,
 * and a body that throws becomes an error answer. The fixture builds an application on a headless
 * backend with a fake opener, a fake clipboard and the managed states, and routes every invoke
 * through the table. call() demands that inline commands answer exactly once, before handle_invoke
 * returns.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "main/commands/command_args.hpp"
#include "main/commands/dispatcher.hpp"
#include "main/deep_links/deep_link.hpp"
#include "main/splash/startup_splash.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_system_audio/system_audio_state.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/url_opener.hpp"
#include "shell_fixture.hpp"

namespace telvanor {
namespace {

using testing::AnswerBox;
using testing::make_call;

class RecordingOpener final : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::string failure;
  // When failure is set the URL is not recorded, so tests can check that nothing was opened.
  std::expected<void, std::string> open(const std::string& url) override {
    if (!failure.empty()) return std::unexpected(failure);
    opened.push_back(url);
    return {};
  }
};

class FakeClipboard final : public platform::ClipboardReader {
 public:
  std::expected<std::string, std::string> content = std::string("bonjour");
  std::expected<std::string, std::string> read_text() override { return content; }
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    // The third service is passed as null.
    table_ = native_command_table(NativeServices{&opener_, &clipboard_, nullptr});
    fw::Builder builder;
    builder.manage(splash_);
    builder.manage(pending_);
    // Registered so that argument reading is reached; no body runs with them.
    builder.manage(native_capture::make_native_capture_state(native_capture::CaptureServices{}));
    builder.manage(native_system_audio::make_native_system_audio_state(nullptr));
    builder.invoke_handler(
        [this](fw::App& app, fw::InvokeCall call) { return dispatch_command(table_, app, std::move(call)); });
    // The build result is dereferenced unchecked, so a failed build ends the test abnormally
    // rather than with a message.
    app_ = std::move(*builder.build(testing::test_context(), std::move(backend)));
  }

  testing::Answer call(const std::string& command, fw::Json args = fw::Json::object()) {
    AnswerBox box;
    app_->handle_invoke(make_call(command, std::move(args), box));
    // A zero wait means only an answer given during handle_invoke counts.
    auto answer = box.wait(std::chrono::milliseconds(0));
    EXPECT_TRUE(answer.has_value()) << command << " was not answered at once";
    EXPECT_EQ(box.count(), 1u);
    // An empty Answer is returned on failure, so later expectations fail instead of dereferencing
    // nothing.
    return answer.value_or(testing::Answer{});
  }

  RecordingOpener opener_;
  FakeClipboard clipboard_;
  std::shared_ptr<StartupSplashState> splash_ = std::make_shared<StartupSplashState>();
  // The fixture starts with one pending link, which tests consume to prove whether a command ran.
  std::shared_ptr<PendingDeepLink> pending_ =
      std::make_shared<PendingDeepLink>(std::string("telvanor://invite/a"));
  CommandTable table_;
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

// Names that differ only in case, and the empty name, are unknown, and the message embeds the name
// as given.
TEST_F(Dispatcher, UnknownAndCaseDifferingNamesAreNotFound) {
  for (const char* name : {"Consume_pending_deep_link", "CONSUME_PENDING_DEEP_LINK", "no_such_command", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string("Command ") + name + " not found");
  }
  // Nothing ran: the pending link is still there.
  EXPECT_EQ(call("consume_pending_deep_link").value, "telvanor://invite/a");
}

TEST_F(Dispatcher, AMissingKeyIsRefusedBeforeTheBodyRuns) {
  // An upper-case "URL" key does not supply "url", and an array of arguments is read as having no
  // keys at all. Both give the same missing-key message.
  auto answer = call("open_external_url", {{"URL", "https://example.org"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `url` for command `open_external_url`: command open_external_url missing required "
            "key url");
  EXPECT_TRUE(opener_.opened.empty());
  answer = call("open_external_url", fw::Json::array({"https://example.org"}));
  EXPECT_EQ(answer.value,
            "invalid args `url` for command `open_external_url`: command open_external_url missing required "
            "key url");
}

struct RefusedValue {
  const char* command;
  const char* key;
  fw::Json value;
  const char* reason;
};

class RefusedValues : public Dispatcher, public ::testing::WithParamInterface<RefusedValue> {};

TEST_P(RefusedValues, NameTheKeyTheCommandAndTheMismatch) {
  const RefusedValue& c = GetParam();
  // The baseline holds valid values for the keys these commands read. Each case overwrites or adds
  // one key, so that key is the one refused.
  fw::Json args = {{"step", 1},    {"total", 7},    {"percent", 5},
                   {"title", "t"}, {"detail", "d"}, {"sourceId", "monitor:0"}};
  args[c.key] = c.value;
  auto answer = call(c.command, args);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason);
}

// u32 refuses a fraction, -1 and 2^32, and a string is never coerced to a number. u8 stops at 255
// and u16 at 65535, so 256 and 65536 fail, and a boolean key refuses the integer 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValues,
    ::testing::Values(RefusedValue{"native_capture_start_session", "maxWidth", 960.5,
                                   "invalid type: floating point `960.5`, expected u32"},
                      RefusedValue{"native_capture_start_session", "maxWidth", -1,
                                   "invalid value: integer `-1`, expected u32"},
                      RefusedValue{"native_capture_start_session", "maxWidth", 4294967296ULL,
                                   "invalid value: integer `4294967296`, expected u32"},
                      RefusedValue{"native_capture_start_session", "fps", "8",
                                   "invalid type: string \"8\", expected u32"},
                      RefusedValue{"native_capture_start_session", "sourceId", nullptr,
                                   "invalid type: null, expected a string"},
                      RefusedValue{"telvanor_startup_loading_status", "step", 256,
                                   "invalid value: integer `256`, expected u8"},
                      RefusedValue{"telvanor_startup_loading_status", "title", 3,
                                   "invalid type: integer `3`, expected a string"},
                      RefusedValue{"native_system_audio_start_capture", "channels", 65536,
                                   "invalid value: integer `65536`, expected u16"},
                      RefusedValue{"native_system_audio_start_capture", "excludeCurrentProcess", 1,
                                   "invalid type: integer `1`, expected a boolean"}));

TEST_F(Dispatcher, ARefusedStatusLeavesTheStartupFlagsAlone) {
  // Step 256 overflows u8, so this call is refused and must not mark the frontend as reporting.
  call("telvanor_startup_loading_status",
       {{"step", 256}, {"total", 7}, {"percent", 5}, {"title", "t"}, {"detail", "d"}});
  EXPECT_FALSE(is_frontend_reporting(*splash_));
  auto answer =
      call("telvanor_startup_loading_status",
           {{"step", 9}, {"total", 0}, {"percent", 150}, {"title", "t"}, {"detail", "d"}, {"state", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_TRUE(is_frontend_reporting(*splash_));
  // The accepted status is clamped before it is emitted: total 0 becomes 1 and percent 150 becomes
  // 100, step 9 is kept, and the unknown "state" key is dropped.
  EXPECT_EQ(backend_->log()->payloads("splashscreen", kLoadingStatusEvent).back(),
            R"({"step":9,"total":1,"percent":100,"title":"t","detail":"d"})");
}

// A bytes payload has no keys, so the first key the command reads is reported, as here with url on
// an empty request.
TEST_F(Dispatcher, BytesPayloadsAreRefusedForAnyKey) {
  AnswerBox box;
  auto request = make_call("open_external_url", fw::Json::object(), box);
  request.bytes_payload = true;
  app_->handle_invoke(std::move(request));
  EXPECT_EQ(box.wait()->value,
            "invalid args `url` for command `open_external_url`: command open_external_url expected a value "
            "for key "
            "url but the IPC call used a bytes payload");
}

TEST_F(Dispatcher, ExternalLinksAndClipboard) {
  // Surrounding spaces are trimmed and the scheme is lowercased, while host, path and query keep
  // their case. The extra "app" key is ignored.
  auto answer = call("open_external_url", {{"url", "  HTTPS://Example.org/a%20b?q=1  "}, {"app", 1}});
  EXPECT_TRUE(answer.ok);
  ASSERT_EQ(opener_.opened.size(), 1u);
  EXPECT_EQ(opener_.opened[0], "https://Example.org/a%20b?q=1");
  // The opener's error text follows a fixed prefix; the clipboard failure below is reported the
  // same way.
  opener_.failure = "No such file or directory";
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.org"}}).value,
            "Impossible d’ouvrir le navigateur : No such file or directory");
  EXPECT_EQ(call("read_clipboard_text").value, "bonjour");
  clipboard_.content = std::unexpected(std::string("aucun texte dans le presse-papiers"));
  EXPECT_EQ(call("read_clipboard_text").value,
            "Impossible de lire le presse-papiers : aucun texte dans le presse-papiers");
}

// Without any manage() calls, a command that reads state is refused with a message naming the
// field and the command.
TEST_F(Dispatcher, AStateThatIsNotManagedIsRefused) {
  auto backend = std::make_unique<fw::HeadlessBackend>();
  fw::Builder builder;
  builder.invoke_handler(
      [this](fw::App& app, fw::InvokeCall call) { return dispatch_command(table_, app, std::move(call)); });
  auto bare = std::move(*builder.build(testing::test_context(), std::move(backend)));
  AnswerBox box;
  bare->handle_invoke(make_call("native_capture_status", fw::Json::object(), box));
  EXPECT_EQ(
      box.wait()->value,
      "state not managed for field `state` on command `native_capture_status`. You must call `.manage()` "
      "before using this command");
}

TEST(DispatcherTasks, ATaskCommandAnswersFromItsTask) {
  auto backend = std::make_unique<fw::HeadlessBackend>();
  std::atomic<bool> body_ran{false};
  CommandTable table;
  // The body reads its own arguments, and CommandArgs formats the error with the same
  // key-and-command prefix the dispatcher uses.
  table.push_back({"slow_thing", Runs::kTask, [&body_ran](fw::App&, const fw::InvokeCall& call) {
                     CommandArgs args(call);
                     auto url = args.text("url");
                     // Returning right after reject keeps resolve from answering a second time.
                     if (!url) return call.responder.reject(url.error());
                     body_ran = true;
                     call.responder.resolve(*url);
                   }});
  fw::Builder builder;
  builder.invoke_handler(
      [&table](fw::App& app, fw::InvokeCall call) { return dispatch_command(table, app, std::move(call)); });
  auto app = std::move(*builder.build(testing::test_context(), std::move(backend)));

  AnswerBox refused;
  app->handle_invoke(make_call("slow_thing", {{"url", 5}}, refused));
  auto answer = refused.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            "invalid args `url` for command `slow_thing`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(body_ran);

  AnswerBox accepted;
  app->handle_invoke(make_call("slow_thing", {{"url", "x"}}, accepted));
  EXPECT_EQ(accepted.wait()->value, "x");
  // One answer only, even though the body runs on a task.
  EXPECT_EQ(accepted.count(), 1u);
}

// A body that throws, inline or in a task, is answered with an error and the
// program keeps serving calls.
TEST(DispatcherGuard, ABodyThatThrowsIsAnsweredAndTheProgramGoesOn) {
  struct Case {
    Runs runs;
    std::function<void()> fault;
    const char* answer;
  };
  // The cases cover a task throwing a runtime_error, a task throwing a non-exception value, an
  // out_of_range whose text comes from the library (so only its prefix is checked), and an inline
  // throw.
  const Case cases[] = {
      {Runs::kTask, [] { throw std::runtime_error("disque plein"); }, "internal error: disque plein"},
      {Runs::kTask, [] { throw 42; }, "internal error: unknown exception"},
      {Runs::kTask, [] { (void)std::vector<int>().at(3); }, nullptr},  // the library's own text
      {Runs::kInline, [] { throw std::runtime_error("disque plein"); }, "internal error: disque plein"},
  };
  for (const Case& test : cases) {
    CommandTable table;
    // The lambda captures the case by reference, which stays valid because the cases array
    // outlives the loop.
    table.push_back({"faulty", test.runs, [&test](fw::App&, const fw::InvokeCall&) { test.fault(); }});
    table.push_back({"sound", test.runs,
                     [](fw::App&, const fw::InvokeCall& call) { call.responder.resolve("toujours là"); }});
    fw::Builder builder;
    builder.invoke_handler([&table](fw::App& app, fw::InvokeCall call) {
      return dispatch_command(table, app, std::move(call));
    });
    auto app = std::move(*builder.build(testing::test_context(), std::make_unique<fw::HeadlessBackend>()));

    AnswerBox faulty;
    app->handle_invoke(make_call("faulty", fw::Json::object(), faulty));
    auto answer = faulty.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string());
    if (test.answer != nullptr) {
      EXPECT_EQ(answer->value, test.answer);
    } else {
      EXPECT_TRUE(answer->value.get<std::string>().starts_with(fw::kInternalErrorPrefix)) << answer->value;
    }

    AnswerBox sound;
    // After the fault, the same application must still answer another command run the same way.
    app->handle_invoke(make_call("sound", fw::Json::object(), sound));
    auto after = sound.wait();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value, "toujours là");
  }
}

}  // namespace
}  // namespace telvanor
