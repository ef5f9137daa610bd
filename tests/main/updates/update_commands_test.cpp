// The update commands through the dispatcher: their arguments, state and
// the answers that need no server.

#include <gtest/gtest.h>

#include <future>

#include "config/app_config.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/updater/updater.hpp"
#include "main/app/updater_trust.hpp"
#include "main/commands/dispatcher.hpp"
#include "main/updates/app_update.hpp"

namespace telvanor {
namespace {

// Builds a headless app whose invoke handler sends every call through the native command table.
// Calls are made as the "main" caller at the app origin.
class UpdateCommands : public ::testing::Test {
 protected:
  // With manage_pending false, PendingAppUpdate is not registered, and
  // WithoutThePendingSlotBothAreRefused depends on that.
  std::unique_ptr<fw::App> make_app(bool manage_pending) {
    fw::Context context;
    context.config = config::app_config();
    context.package = config::package_info();
    fw::Builder builder;
    builder.plugin(fw::updater::make_updater_plugin());
    if (manage_pending) builder.manage(std::make_shared<PendingAppUpdate>());
    // The handler captures this to reach table_, so the app must not outlive the fixture.
    builder.invoke_handler(
        [this](fw::App& app, fw::InvokeCall call) { return dispatch_command(table_, app, std::move(call)); });
    return std::move(*builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>()));
  }

  // The answer of one call, which comes from a task of the runtime.
  std::pair<bool, fw::Json> call(fw::App& app, const std::string& command, fw::Json args) {
    std::promise<std::pair<bool, fw::Json>> answered;
    auto answer = answered.get_future();
    fw::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.caller = fw::CallerInfo{"main", "main", true};
    invoke.origin = fw::kAppOrigin;
    // A std::promise is move-only, so sharing it through a shared_ptr keeps the responder lambda
    // copyable.
    auto promise = std::make_shared<std::promise<std::pair<bool, fw::Json>>>(std::move(answered));
    invoke.responder = fw::Responder([promise](bool ok, std::string text) {
      // The reply text is parsed as JSON, so a refusal arrives as a JSON string and compares equal
      // to a std::string below.
      promise->set_value({ok, fw::Json::parse(text)});
    });
    app.handle_invoke(std::move(invoke));
    // The 20-second bound turns a stalled dispatch into a failed expectation; get() itself still
    // waits for an answer.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    return answer.get();
  }

  // Built once per fixture instance with default NativeServices.
  CommandTable table_ = native_command_table(NativeServices{});
};

TEST_F(UpdateCommands, ArgumentsAreReadByKeyAndType) {
  auto app = make_app(true);
  // Each case pairs bad arguments with the exact refusal text: a string or null where a sequence
  // is expected, a non-string element, a missing key, or a non-string pubkey.
  const std::vector<std::pair<fw::Json, std::string>> cases = {
      {{{"endpoints", "https://a.test/"}, {"pubkey", "k"}},
       "invalid args `endpoints` for command `check_app_update`: invalid type: string \"https://a.test/\", "
       "expected a sequence"},
      {{{"endpoints", {"https://a.test/", 3}}, {"pubkey", "k"}},
       "invalid args `endpoints` for command `check_app_update`: invalid type: integer `3`, expected a "
       "string"},
      {{{"endpoints", nullptr}, {"pubkey", "k"}},
       "invalid args `endpoints` for command `check_app_update`: invalid type: null, expected a sequence"},
      {{{"pubkey", "k"}},
       "invalid args `endpoints` for command `check_app_update`: command check_app_update missing required "
       "key "
       "endpoints"},
      {{{"endpoints", fw::Json::array()}},
       "invalid args `pubkey` for command `check_app_update`: command check_app_update missing required key "
       "pubkey"},
      {{{"endpoints", {"abc"}}, {"pubkey", 1}},
       "invalid args `pubkey` for command `check_app_update`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [args, refusal] : cases) {
    auto [ok, value] = call(*app, "check_app_update", args);
    EXPECT_FALSE(ok) << args.dump();
    EXPECT_EQ(value, refusal);
  }
}

TEST_F(UpdateCommands, AnswersThatNeedNoServer) {
  auto app = make_app(true);
  // Successes answer null: an empty endpoint list, where extra keys such as app and pendingUpdate
  // are ignored; endpoints that are all blank; a whitespace-only pubkey; and a plain-http endpoint
  // with an empty pubkey. The invalid endpoint "abc" is refused even with an empty pubkey, and the
  // http endpoint is refused once a pubkey is given.
  const std::vector<std::tuple<fw::Json, bool, fw::Json>> cases = {
      {{{"endpoints", fw::Json::array()}, {"pubkey", "k"}, {"app", 1}, {"pendingUpdate", 2}}, true, nullptr},
      {{{"endpoints", {" ", ""}}, {"pubkey", "k"}}, true, nullptr},
      {{{"endpoints", {"https://a.test/"}}, {"pubkey", " \t"}}, true, nullptr},
      {{{"endpoints", {"abc", "https://a.test/"}}, {"pubkey", ""}}, false, nullptr},
      {{{"endpoints", {"http://127.0.0.1:9/latest.json"}}, {"pubkey", ""}}, true, nullptr},
      {{{"endpoints", {"http://127.0.0.1:9/latest.json"}}, {"pubkey", "k"}}, false, nullptr},
  };
  for (const auto& [args, expect_ok, expected] : cases) {
    auto [ok, value] = call(*app, "check_app_update", args);
    EXPECT_EQ(ok, expect_ok) << args.dump() << " → " << value.dump();
    // Only successes are compared with expected; the texts of the two refusals are checked below.
    if (expect_ok) {
      EXPECT_EQ(value, expected) << args.dump();
    }
  }
  // The refusal names the invalid endpoint in a French prefix, followed by the parser's own
  // detail.
  auto [invalid_ok, invalid] = call(*app, "check_app_update", {{"endpoints", {"abc"}}, {"pubkey", ""}});
  EXPECT_TRUE(invalid.get<std::string>().starts_with("Endpoint de mise à jour invalide (abc) : ")) << invalid;
  // With a non-empty pubkey, the http endpoint reaches the updater's endpoint configuration, and
  // that step rejects it.
  auto [http_ok, http] =
      call(*app, "check_app_update", {{"endpoints", {"http://127.0.0.1:9/latest.json"}}, {"pubkey", "k"}});
  EXPECT_TRUE(http.get<std::string>().starts_with(
      "Impossible de configurer les endpoints de mise à jour : the endpoint http://127.0.0.1:9/latest.json"))
      << http;
  // With an empty pending slot, install is refused even with no arguments.
  auto [install_ok, install] = call(*app, "install_app_update", fw::Json::object());
  EXPECT_FALSE(install_ok);
  EXPECT_EQ(install, "Aucune mise à jour en attente.");
}

TEST_F(UpdateCommands, WithoutThePendingSlotBothAreRefused) {
  auto app = make_app(false);
  for (const char* command : {"check_app_update", "install_app_update"}) {
    // Even with valid arguments, the missing managed state is reported, naming the field
    // pendingUpdate and the command.
    auto [ok, value] = call(*app, command, {{"endpoints", fw::Json::array()}, {"pubkey", "k"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "state not managed for field `pendingUpdate` on command `" + std::string(command) +
                         "`. You must call `.manage()` before using this command");
  }
}

TEST_F(UpdateCommands, AnUpdaterThatCannotBeBuilt) {
  // No plugin registered, or a configuration whose key is not a minisign key.
  fw::Builder bare;
  bare.manage(std::make_shared<PendingAppUpdate>());
  auto app = std::move(*bare.build(fw::Context{}, std::make_unique<fw::HeadlessBackend>()));
  // check_app_update is called directly with its own PendingAppUpdate, so its error text is seen
  // without the dispatcher's argument layer.
  PendingAppUpdate pending;
  auto answer = check_app_update(*app, pending, {"https://a.test/"}, "k");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Impossible d’initialiser la recherche de mise à jour : the updater plugin is not registered");

  fw::Context context;
  context.config = config::app_config();
  // This key is not a minisign key, yet the app still builds, and the refusal only appears when a
  // check is made.
  context.config.plugins["updater"]["pubkey"] = "bm90IGEga2V5";
  fw::Builder builder;
  builder.plugin(fw::updater::make_updater_plugin());
  auto broken = std::move(*builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>()));
  answer = check_app_update(*broken, pending, {"https://a.test/"}, "k");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(
      answer.error().starts_with("Impossible d’initialiser la recherche de mise à jour : the updater's "
                                 "public key is unusable"))
      << answer.error();
}

}  // namespace
}  // namespace telvanor

namespace telvanor {
namespace {

// The shipped program's updater cannot be pointed at another authority or key
// from outside the build: not even the variables of the end-to-end build work.
TEST(ShippedUpdaterTrust, TheEnvironmentWidensNothing) {
  ::setenv("TELVANOR_E2E_UPDATER_CA_FILE", "/tmp/evil-ca.pem", 1);
  ::setenv("TELVANOR_E2E_UPDATER_PUBKEY", "ZXZpbA==", 1);
  // Options are read while both variables are set; unsetting them right after keeps the rest of
  // the run unaffected.
  const fw::updater::UpdaterOptions options = desktop_updater_options();
  ::unsetenv("TELVANOR_E2E_UPDATER_CA_FILE");
  ::unsetenv("TELVANOR_E2E_UPDATER_PUBKEY");
  // Each field keeps its default: no CA file, no key override, no installer root and no exit hook.
  EXPECT_TRUE(options.ca_file.empty());
  EXPECT_EQ(options.pubkey, std::nullopt);
  EXPECT_TRUE(options.installer_root.empty());
  EXPECT_FALSE(options.exit_process);
}

}  // namespace
}  // namespace telvanor
