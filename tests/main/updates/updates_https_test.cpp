// The update commands against a real HTTPS server on loopback, with the
// test's own certificate authority and real minisign signatures.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "config/app_config.hpp"
#include "framework/updater/updater.hpp"
#include "main/updates/app_update.hpp"
#include "update_fixture.hpp"

namespace telvanor::testing {
namespace {

using namespace std::chrono_literals;

// Route of the installer on the test server. Its last path segment is also the name the kept
// installer gets on disk, as the full install test checks.
constexpr const char* kInstallerPath = "/download/telvanor-1.7.0.run";

// Polls every 20 ms until the path exists, and gives up with false once the timeout has passed.
// The tests call it after a successful install, waiting for the installer's record instead of
// reading it at once.
bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Fixture shared by every test: one signer, a scratch folder, an installers folder, one HTTPS
// server and the app under test. Members are built in declaration order, so app_ must stay
// declared after signer_ and installers_, which its constructor reads.
class Updates : public ::testing::Test {
 protected:
  // The app keeps its downloaded installers under installers_/updates, the root whose folders the
  // tests list and inspect.
  Updates() : app_(signer_, installers_.path() / "updates") {
    // Once started, the recording installer leaves its arguments in work_/record. A test reads
    // that file to see that an installer ran and with what arguments.
    installer_ = recording_installer(work_.path() / "record");
  }

  // Serves a manifest of `version` and the installer route `download`.
  void serve(const std::string& version, fw::Json download, const std::string& signature) {
    // The manifest names this server's installer route with the given signature. routes_ keeps
    // every route a test has added, so the whole table is sent again each time.
    fw::Json manifest = release_manifest(version, server_.url(kInstallerPath), signature);
    routes_["/latest.json"] = {{"body", manifest.dump()}};
    routes_[kInstallerPath] = std::move(download);
    server_.set_routes(routes_);
  }
  // Serves the given bytes as version 1.7.0, signed by signer_ over exactly those bytes. The
  // release therefore verifies unless a route option in extra, such as chunks, chunked or
  // stall_after, changes what arrives.
  void serve_installer(const std::string& bytes, fw::Json extra = fw::Json::object()) {
    write_file(work_.path() / "installer", bytes);
    extra["body_file"] = (work_.path() / "installer").string();
    serve("1.7.0", extra, signer_.encoded_signature(bytes_of(bytes)));
  }

  // "set" stands for the signer's public key. Any other text, blank or not, is passed on
  // unchanged, so tests can reach the blank-key path.
  std::expected<std::optional<AppUpdateInfo>, std::string> check(std::vector<std::string> endpoints = {},
                                                                 std::string pubkey = "set") {
    // An empty list is replaced with this server's manifest URL, so a test that needs no endpoints
    // at all calls check_app_update directly.
    if (endpoints.empty()) endpoints = {server_.url("/latest.json")};
    return check_app_update(app_.app(), app_.pending(), std::move(endpoints),
                            pubkey == "set" ? signer_.encoded_public_key() : pubkey);
  }
  std::expected<void, std::string> install() { return install_app_update(app_.app(), app_.pending()); }
  // Locks the pending slot for this expression only and reports whether a checked release is
  // remembered.
  bool pending() { return app_.pending().update.lock()->has_value(); }
  // Lists regular files at any depth, so installers inside per-install folders count. A root not
  // yet created gives an empty list.
  std::vector<std::filesystem::path> kept_installers() {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(installers_.path())) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(installers_.path())) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }
  // Failed installations start nothing and leave nothing behind.
  void expect_nothing_started() {
    // No record means no installer was started, no kept file means the download left nothing, and
    // no exit means the app was not asked to quit.
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "record"));
    EXPECT_TRUE(kept_installers().empty());
    EXPECT_FALSE(app_.exited());
  }

  // Makes both the signatures that are served and the public key the check receives, so the two
  // agree unless a test uses another signer.
  TestSigner signer_;
  TempFolder work_;
  TempFolder installers_;
  HttpsServer server_;
  // Routes accumulated by the fixture's helpers and by tests; each set_routes call sends the whole
  // object.
  fw::Json routes_ = fw::Json::object();
  std::string installer_;
  // Declared last so that signer_ and installers_ already exist when the constructor passes them
  // in.
  UpdateApp app_;
};

// A valid 1.7.0 is remembered first. No version in the loop is newer than the current 1.6.3: each
// is older, equal, a pre-release that ranks below 1.6.3, or equal apart from build metadata, which
// semantic versioning leaves out of ordering. Each answer clears what was remembered.
TEST_F(Updates, NoNewerReleaseAnswersNullAndForgetsAnEarlierOne) {
  serve_installer(installer_);
  ASSERT_TRUE(check().value());
  ASSERT_TRUE(pending());
  for (const char* version : {"1.6.3", "1.6.2", "1.6.3-rc.1", "0.9.0", "1.6.3+build.7"}) {
    // Nothing is installed here, so neither a download route nor a matching signature is needed.
    serve(version, fw::Json::object(), signer_.encoded_signature(bytes_of("x")));
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::nullopt) << version;
    EXPECT_FALSE(pending()) << version;
  }
  // The forgotten release leaves install with nothing to do.
  EXPECT_EQ(install().error(), kNoPendingUpdate);
}

// 1.10.0-beta.2 must count as newer than 1.6.3. Compared as numbers, minor 10 beats 6, although as
// text "1.10" would sort before "1.6".
TEST_F(Updates, ANewerReleaseIsDescribedAndRemembered) {
  // A null notes or date leaves that key out of the manifest, and the expected fields show how
  // each one comes back.
  struct Case {
    fw::Json notes;
    fw::Json date;
    std::optional<std::string> expected_notes;
    std::optional<std::string> expected_date;
  };
  // An empty notes string stays an empty string, not absent. Dates come back reformatted with a
  // space separator, fractional seconds and an offset that includes seconds. An absent key gives
  // no value.
  const std::vector<Case> cases = {
      {"Corrections et nouveautés", "2026-03-01T09:05:00Z", "Corrections et nouveautés",
       "2026-03-01 9:05:00.0 +00:00:00"},
      {"", "2026-03-01T14:30:15.25+02:00", "", "2026-03-01 14:30:15.25 +02:00:00"},
      {nullptr, "2026-03-01T23:59:59.123456789-05:30", std::nullopt,
       "2026-03-01 23:59:59.123456789 -05:30:00"},
      {"Notes", nullptr, "Notes", std::nullopt},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fw::Json manifest = release_manifest("1.10.0-beta.2", server_.url(kInstallerPath),
                                         signer_.encoded_signature(bytes_of("x")));
    if (!c.notes.is_null()) manifest["notes"] = c.notes;
    if (!c.date.is_null()) manifest["pubDate"] = c.date;
    server_.set_routes({{"/latest.json", {{"body", manifest.dump()}}}});
    // A blank key turns the check off; any other text lets it run with the configured key.
    auto answer = check();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(*answer);
    // Compared through JSON text, so every field of AppUpdateInfo must match, empty optionals
    // included. The second value is the running version.
    EXPECT_EQ(to_json(**answer).dump(),
              to_json(AppUpdateInfo{"1.10.0-beta.2", "1.6.3", c.expected_notes, c.expected_date}).dump());
    EXPECT_TRUE(pending());
  }
}

// No case may send a request. The cases are no endpoint, only blank endpoints including non-ASCII
// spaces, a blank key, and an empty key with an endpoint on port 1 that would fail if it were
// reached.
TEST_F(Updates, BlankOrMissingEndpointsAndKeysDoNotConsultTheUpdater) {
  serve_installer(installer_);
  ASSERT_TRUE(check().value());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "set"},
      {{"", "   ", "\t\u3000"}, "set"},
      {{server_.url("/latest.json")}, "  \n "},
      {{"http://127.0.0.1:1/latest.json"}, ""},
  };
  // Counted after the first check, so the final comparison proves that none of the cases reached
  // the server.
  const std::size_t asked = server_.requests().size();
  for (const auto& [endpoints, key] : cases) {
    // Called directly because the fixture's check would replace an empty endpoint list.
    auto answer = check_app_update(app_.app(), app_.pending(), endpoints,
                                   key == "set" ? signer_.encoded_public_key() : key);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(pending()) << "the release remembered earlier stays";
  }
  EXPECT_EQ(server_.requests().size(), asked);
}

// The key is blank, which alone would answer null, yet the invalid endpoint is still reported.
// Endpoints are validated first, and the good second endpoint is never asked.
TEST_F(Updates, AnInvalidEndpointStopsBeforeTheRest) {
  auto answer = check({"  abc  ", server_.url("/latest.json")}, "");
  ASSERT_FALSE(answer);
  // The reported endpoint is the trimmed text, abc without its blanks.
  EXPECT_TRUE(answer.error().starts_with("Endpoint de mise à jour invalide (abc) : ")) << answer.error();
  EXPECT_TRUE(server_.requests().empty());
}

// The surrounding blanks are trimmed before the request, and the server logs exactly one request
// for the manifest path.
TEST_F(Updates, TrimmedEndpointsReachTheServer) {
  serve_installer(installer_);
  auto answer = check({"  " + server_.url("/latest.json") + " \n"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/latest.json"});
}

// A release is remembered first; every case then fails and must leave it in place.
TEST_F(Updates, RefusedEndpointsAndFailedChecksKeepTheEarlierRelease) {
  serve_installer(installer_);
  ASSERT_TRUE(check().value());
  // A second server, used for the plain http URLs below; no case may cause a request to it.
  HttpsServer plain(true);
  plain.set_routes({{"/latest.json", {{"body", release_manifest("9.0.0", "https://x/", "c2ln").dump()}}}});
  routes_["/missing.json"] = {{"status", 404}, {"body", "gone"}};
  routes_["/to-http.json"] = {{"headers", {{"Location", plain.url("/latest.json")}}}};
  routes_["/garbage.json"] = {{"body", "<html>not a manifest</html>"}};
  // The padding alone is 2 << 20 = 2,097,152 bytes before the manifest, and the error must mention
  // that the body is larger than allowed.
  routes_["/huge.json"] = {
      {"body", std::string(2 << 20, ' ') + release_manifest("2.0.0", "https://x/", "c2ln").dump()}};
  // A valid manifest whose only installer is for a platform other than the one running the test.
  routes_["/no-platform.json"] = {
      {"body",
       R"({"version": "2.0.0", "installers": {"plan9-mips": {"url": "https://x/", "signature": "c2ln"}}})"}};
  routes_["/http-installer.json"] = {{"body", release_manifest("2.0.0", plain.url("/i"), "c2ln").dump()}};
  server_.set_routes(routes_);
  // Plain http and ftp endpoints are refused before any request. The rest reach the HTTPS server,
  // or try to, and fail during the check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {plain.url("/latest.json"), kEndpointsRefused},
      {"ftp://127.0.0.1/latest.json", kEndpointsRefused},
      {server_.url("/missing.json"), kCheckFailed},
      {server_.url("/to-http.json"), kCheckFailed},
      {server_.url("/garbage.json"), kCheckFailed},
      {server_.url("/huge.json"), kCheckFailed},
      {server_.url("/no-platform.json"), kCheckFailed},
      {server_.url("/http-installer.json"), kCheckFailed},
      // The certificate is for 127.0.0.1 and localhost, checked against the test authority only.
      {"https://127.0.0.2:1/latest.json", kCheckFailed},
  };
  for (const auto& [endpoint, sentence] : cases) {
    auto answer = check({endpoint});
    ASSERT_FALSE(answer) << endpoint;
    if (endpoint.ends_with("/huge.json")) {
      EXPECT_NE(answer.error().find("larger than"), std::string::npos) << answer.error();
    }
    // Each error opens with the fixed sentence and carries more detail after it, as the length
    // check below requires.
    EXPECT_TRUE(answer.error().starts_with(sentence)) << endpoint << ": " << answer.error();
    EXPECT_GT(answer.error().size(), std::string(sentence).size());
    EXPECT_TRUE(pending()) << endpoint;
  }
  // Neither the redirect nor the installer URL on plain http led to a request to this server.
  EXPECT_TRUE(plain.requests().empty()) << "nothing is asked over plain http";
}

// The app built here has the updater plugin without the test's authority, so the server's
// certificate does not verify and the check fails. "x" is a non-blank key, so the check does run.
TEST_F(Updates, TheCheckTrustsOnlyItsAuthority) {
  serve_installer(installer_);
  // The same server, seen by an updater with the system's trust roots.
  fw::Context context;
  context.config = config::app_config();
  context.package = config::package_info();
  fw::Builder builder;
  builder.plugin(fw::updater::make_updater_plugin());
  builder.manage(std::make_shared<PendingAppUpdate>());
  auto app = builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>());
  ASSERT_TRUE(app);
  // A slot separate from the app's managed one, which this test never reads.
  PendingAppUpdate pending_update;
  auto answer = check_app_update(**app, pending_update, {server_.url("/latest.json")}, "x");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(kCheckFailed)) << answer.error();
}

// The route sends one byte of its body and then stops. With the updater built directly and a
// one-second timeout, the check must end with a timeout error instead of waiting.
TEST_F(Updates, TheManifestRequestIsBoundedByTheTimeOut) {
  routes_["/slow.json"] = {{"body", "{}"}, {"stall_after", 1}};
  server_.set_routes(routes_);
  auto builder = fw::updater::updater_builder(app_.app());
  ASSERT_TRUE(builder.endpoints({fw::net::Url::parse(server_.url("/slow.json")).value()}));
  builder.timeout(1s);
  auto updater = builder.build();
  ASSERT_TRUE(updater) << updater.error();
  auto checked = updater->check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("timed out"), std::string::npos) << checked.error();
}

// Nothing was checked, so install refuses and reports no progress.
TEST_F(Updates, InstallWithoutACheck) {
  EXPECT_EQ(install().error(), kNoPendingUpdate);
  EXPECT_TRUE(app_.progress_events().empty());
}

// Padding to 1000 bytes gives round percentages: 100, 300 and 1000 bytes downloaded make 10, 30
// and 100 percent of the announced 1000.
TEST_F(Updates, KnownChunksGiveTheirPercentsAndTheInstallerRunsWithThePassiveArguments) {
  std::string bytes = installer_;
  bytes.resize(1000, '\n');
  serve_installer(bytes, {{"chunks", {100, 200, 700}}});
  ASSERT_TRUE(check().value());
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(app_.exited());
  EXPECT_FALSE(pending());
  // The started event already knows the announced length; finished carries only the final
  // percentage.
  const std::vector<std::string> expected = {
      R"({"kind":"started","chunkLength":null,"contentLength":1000,"downloaded":0,"progressPercent":0.0})",
      R"({"kind":"progress","chunkLength":100,"contentLength":1000,"downloaded":100,"progressPercent":10.0})",
      R"({"kind":"progress","chunkLength":200,"contentLength":1000,"downloaded":300,"progressPercent":30.0})",
      R"({"kind":"progress","chunkLength":700,"contentLength":1000,"downloaded":1000,"progressPercent":100.0})",
      R"({"kind":"finished","chunkLength":null,"contentLength":null,"downloaded":null,"progressPercent":100.0})",
  };
  EXPECT_EQ(app_.progress_events(), expected);
  ASSERT_TRUE(wait_for_file(work_.path() / "record"));
  // The installer ran with the single argument --passive.
  EXPECT_EQ(read_file(work_.path() / "record"), "--passive\n");

  // Kept as its own file, executable, in a folder nobody else may enter.
  auto kept = kept_installers();
  // Exactly one kept file, inside its own folder under installers_/updates.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename(), "telvanor-1.7.0.run");
  EXPECT_EQ(read_file(kept[0]), bytes);
  struct stat file {};
  struct stat folder {};
  struct stat root {};
  ASSERT_EQ(::stat(kept[0].c_str(), &file), 0);
  ASSERT_EQ(::stat(kept[0].parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(kept[0].parent_path().parent_path().c_str(), &root), 0);
  // Only the permission bits are compared. The complete installer is executable, and both its
  // folder and the updates root are open to the owner only.
  EXPECT_EQ(file.st_mode & 07777, 0700u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(root.st_mode & 07777, 0700u);
}

// With chunked transfer no length is announced, so percentages stay null and only the running
// total is checked.
TEST_F(Updates, NoAnnouncedLengthAndAnEmptyBody) {
  serve_installer(installer_, {{"chunked", true}, {"chunks", {10, 20, 1000}}});
  ASSERT_TRUE(check().value());
  ASSERT_TRUE(install());
  auto events = app_.progress_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(
      events.front(),
      R"({"kind":"started","chunkLength":null,"contentLength":null,"downloaded":0,"progressPercent":null})");
  std::uint64_t total = 0;
  // Skips the first and last events, which are started and finished.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    auto event = fw::Json::parse(events[i]);
    EXPECT_EQ(event["kind"], "progress");
    EXPECT_TRUE(event["contentLength"].is_null());
    EXPECT_TRUE(event["progressPercent"].is_null());
    total += event["chunkLength"].get<std::uint64_t>();
    // downloaded must equal the sum of chunkLength over this progress event and every earlier one.
    EXPECT_EQ(event["downloaded"], total);
  }
  // The sum is compared with the installer's size, not with the configured chunk sizes.
  EXPECT_EQ(total, installer_.size());
  EXPECT_EQ(fw::Json::parse(events.back())["kind"], "finished");
  ASSERT_TRUE(wait_for_file(work_.path() / "record"));

  // An empty installer: no chunk at all, so only "finished"; it cannot run.
  std::filesystem::remove(work_.path() / "record");
  serve_installer("");
  ASSERT_TRUE(check().value());
  // Counts events from here on, so only those of this install are compared.
  const std::size_t before = app_.progress_events().size();
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with(kInstallFailed)) << installed.error();
  auto after = app_.progress_events();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(fw::Json::parse(after.back())["kind"], "finished");
}

// Each case passes the check, since the manifest itself is valid. Each must then be refused at
// install with kInstallFailed, leaving no pending release, no kept file and nothing started.
TEST_F(Updates, NothingUnverifiedIsEverStarted) {
  TestSigner stranger;
  std::string tampered = installer_;
  // Changes only the last byte, so the length stays that of the signed installer.
  tampered.back() = ' ';
  const std::string good_signature = signer_.encoded_signature(bytes_of(installer_));
  write_file(work_.path() / "good", installer_);
  write_file(work_.path() / "tampered", tampered);
  HttpsServer plain(true);
  plain.set_routes({{"/i", {{"body_file", (work_.path() / "good").string()}}}});
  struct Case {
    std::string what;
    fw::Json route;
    std::string signature;
    bool finished;       // the whole body arrived before the refusal
    std::string reason;  // a part of the refusal, when it matters which
  };
  // The first four cases download the whole body and fail verification. The rest fail in
  // transport: a body cut at byte 40, error statuses, a redirect to plain http, or a body that
  // stops after 10 bytes.
  const std::vector<Case> cases = {
      {"tampered", {{"body_file", (work_.path() / "tampered").string()}}, good_signature, true},
      {"wrong key",
       {{"body_file", (work_.path() / "good").string()}},
       stranger.encoded_signature(bytes_of(installer_)),
       true},
      {"same key id, other key",
       {{"body_file", (work_.path() / "good").string()}},
       stranger.with_key_id_of(signer_).encoded_signature(bytes_of(installer_)),
       true},
      {"legacy signature of other bytes",
       {{"body_file", (work_.path() / "good").string()}},
       signer_.encoded_signature(bytes_of(tampered), SignAs::kLegacy),
       true},
      {"truncated",
       {{"body_file", (work_.path() / "good").string()}, {"truncate_at", 40}},
       good_signature,
       false},
      {"chunked and cut short",
       {{"body_file", (work_.path() / "good").string()}, {"chunked", true}, {"truncate_at", 40}},
       good_signature,
       false},
      {"404", {{"status", 404}, {"body", installer_}}, good_signature, false},
      {"500", {{"status", 500}}, good_signature, false},
      {"redirect to http", {{"headers", {{"Location", plain.url("/i")}}}}, good_signature, false},
      {"stalled",
       {{"body_file", (work_.path() / "good").string()}, {"stall_after", 10}},
       good_signature,
       false},
  };
  for (const auto& c : cases) {
    serve("1.7.0", c.route, c.signature);
    auto checked = check();
    // The check must succeed and find a release in every case, so each refusal comes from install.
    ASSERT_TRUE(checked && *checked) << c.what << ": " << (checked ? "" : checked.error());
    const std::size_t before = app_.progress_events().size();
    auto installed = install();
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(kInstallFailed)) << c.what << ": " << installed.error();
    EXPECT_NE(installed.error().find(c.reason), std::string::npos) << c.what << ": " << installed.error();
    auto events = app_.progress_events();
    // finished is true only if this install added events and the last of them is finished.
    const bool finished = events.size() > before && fw::Json::parse(events.back())["kind"] == "finished";
    EXPECT_EQ(finished, c.finished) << c.what;
    // Error statuses and the refused redirect bring no body, so not even a started event appears.
    if (c.what == "404" || c.what == "500" || c.what == "redirect to http") {
      EXPECT_EQ(events.size(), before) << c.what << ": an error answer is no progress";
    }
    // A failed installation needs a new check.
    EXPECT_FALSE(pending()) << c.what;
    // The slot was cleared, so a retry without a new check refuses at once.
    EXPECT_EQ(install().error(), kNoPendingUpdate) << c.what;
    expect_nothing_started();
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing is fetched over plain http";
}

// The installer is written to its private file as it arrives instead of being
// held in memory: while the body has stopped halfway, the bytes so far are on
// disk, not executable; the stalled download then fails and removes them.
TEST_F(Updates, TheInstallerGoesToItsPrivateFileAsItArrives) {
  std::string bytes = installer_;
  bytes.resize(300'000, '\n');
  serve_installer(bytes, {{"stall_after", 200'000}});
  ASSERT_TRUE(check().value());
  // Runs install on another thread while this one watches the disk. The future from std::async
  // waits for the install when destroyed, even if an assertion below returns early.
  auto installing = std::async(std::launch::async, [&] { return install(); });
  std::filesystem::path partial;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto kept = kept_installers();
    // Waits for the single kept file to hold exactly the 200,000 bytes sent before the stall.
    if (kept.size() == 1 && std::filesystem::file_size(kept[0]) == 200'000) {
      partial = kept[0];
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(partial.empty()) << "no partial installer on disk while the download runs";
  EXPECT_EQ(read_file(partial), bytes.substr(0, 200'000));
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(::stat(partial.c_str(), &file), 0);
  ASSERT_EQ(::stat(partial.parent_path().c_str(), &folder), 0);
  // While incomplete, the file is readable and writable by its owner only, not the 0700 a finished
  // installer gets.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  auto installed = installing.get();
  ASSERT_FALSE(installed);
  expect_nothing_started();
  // The failed download removed its whole install folder, not only the file.
  EXPECT_FALSE(std::filesystem::exists(partial.parent_path()));
}

// A legacy signature covers the whole file, which is read back from disk.
TEST_F(Updates, ALegacySignatureIsCheckedAgainstTheFileOnDisk) {
  write_file(work_.path() / "installer", installer_);
  // The signature covers installer_ as a whole, which is checked against the kept file.
  serve("1.7.0", {{"body_file", (work_.path() / "installer").string()}},
        signer_.encoded_signature(bytes_of(installer_), SignAs::kLegacy));
  ASSERT_TRUE(check().value());
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(wait_for_file(work_.path() / "record"));
  EXPECT_EQ(read_file(work_.path() / "record"), "--passive\n");
}

// One install-XXXXXX folder stays at most: a check or an install removes the
// older ones, except a folder whose installer is still arriving (locked).
TEST_F(Updates, OlderInstallerFoldersGoWhenACheckOrAnInstallStarts) {
  serve_installer(installer_);
  // Names of the entries directly under installers_/updates.
  auto folders = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(installers_.path() / "updates"))
      names.insert(entry.path().filename().string());
    return names;
  };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(check().value());
    ASSERT_TRUE(install());
    ASSERT_TRUE(wait_for_file(work_.path() / "record"));
    std::filesystem::remove(work_.path() / "record");
    // Each round's install leaves exactly one folder, so the previous round's folder was removed.
    EXPECT_EQ(folders().size(), 1u) << "after install " << round + 1;
  }

  // Left by an ended process, and one that another download holds.
  const auto root = installers_.path() / "updates";
  std::filesystem::create_directories(root / "install-left01");
  write_file(root / "install-left01" / "installer", "ancien");
  std::filesystem::create_directories(root / "install-busy01");
  // An exclusive lock on the folder, the way a download in progress holds its own; the cleanup
  // must pass it over.
  const int busy = ::open((root / "install-busy01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  // Not ours to remove: another name, a link.
  std::filesystem::create_directories(root / "keep");
  // A link named like an install folder, pointing at work_, where serve_installer wrote a file
  // named installer.
  std::filesystem::create_directory_symlink(work_.path(), root / "install-link01");

  ASSERT_TRUE(check().value());
  // The check removed install-left01 and also the folder of the second round's install. Only the
  // locked folder, the link and the folder with another name remain.
  EXPECT_EQ(folders(), (std::set<std::string>{"install-busy01", "install-link01", "keep"}));
  EXPECT_TRUE(std::filesystem::exists(work_.path() / "installer")) << "a link is not followed";
  ::close(busy);
}

// Poisoning the slot makes both commands fail with kUpdateLocked, yet what the slot holds is kept.
TEST_F(Updates, APoisonedSlotIsReportedByBothCommandsAndKeepsItsContent) {
  serve_installer(installer_);
  ASSERT_TRUE(check().value());
  app_.pending().update.poison();
  const std::size_t asked = server_.requests().size();
  EXPECT_EQ(check().error(), kUpdateLocked);
  // The check still fetched the manifest; only storing the result runs into the poisoned slot.
  EXPECT_EQ(server_.requests().size(), asked + 1) << "the lock is taken once the check is done";
  EXPECT_EQ(install().error(), kUpdateLocked);
  // The slot stays readable after poisoning and still holds the release.
  EXPECT_TRUE(app_.pending().update.lock()->has_value());
  expect_nothing_started();
}

// The plugin's own commands, as a page would reach them if the permission set
// granted them (it does not).
std::pair<bool, fw::Json> plugin_call(fw::App& app, const std::string& command, fw::Json args) {
  // Shared with the responder, so the promise lives as long as any copy of the responder,
  // whichever thread answers.
  auto promise = std::make_shared<std::promise<std::pair<bool, fw::Json>>>();
  auto answer = promise->get_future();
  fw::InvokeCall call;
  call.command = "plugin:updater|" + command;
  call.args = std::move(args);
  call.responder = fw::Responder([promise](bool ok, std::string text) {
    // The answer text is always parsed as JSON, so an error message arrives as a JSON string.
    promise->set_value({ok, fw::Json::parse(text)});
  });
  // handle returns whether the command is known; the answer itself comes through the responder.
  EXPECT_TRUE(app.plugin("updater")->handle(app, command, call));
  // A missing answer is reported here after 30 s.
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << command;
  return answer.get();
}

// The plugin answers with its own metadata and a numbered rid. It then downloads and installs by
// that rid and reports progress on its own event channel.
TEST_F(Updates, ThePluginChecksAndInstallsByItsOwnIds) {
  // A separate app with its endpoint configured and its installers under installers_/plugin.
  UpdateApp app(signer_, installers_.path() / "plugin", {server_.url("/latest.json")});
  serve_installer(installer_);
  fw::Json manifest =
      release_manifest("1.7.0", server_.url(kInstallerPath), signer_.encoded_signature(bytes_of(installer_)));
  manifest["pubDate"] = "2026-03-01T14:30:15.25+02:00";
  manifest["notes"] = "Notes";
  routes_["/latest.json"] = {{"body", manifest.dump()}};
  server_.set_routes(routes_);

  // A non-numeric timeout, an unknown rid and an unknown command are all refused; the unknown
  // command is not handled at all.
  EXPECT_FALSE(plugin_call(app.app(), "check", {{"timeout", "soon"}}).first);
  EXPECT_EQ(plugin_call(app.app(), "download_and_install", {{"rid", 99}}).second, "no update with id 99");
  fw::InvokeCall unknown;
  EXPECT_FALSE(app.app().plugin("updater")->handle(app.app(), "download", unknown));

  // 5000 is accepted as the timeout. The metadata keeps the date as given and the whole manifest
  // as rawJson.
  auto [ok, metadata] = plugin_call(app.app(), "check", {{"timeout", 5000}});
  ASSERT_TRUE(ok) << metadata;
  EXPECT_EQ(metadata["version"], "1.7.0");
  EXPECT_EQ(metadata["currentVersion"], "1.6.3");
  EXPECT_EQ(metadata["date"], "2026-03-01T14:30:15.25+02:00");
  EXPECT_EQ(metadata["body"], "Notes");
  EXPECT_EQ(metadata["rawJson"], manifest);
  auto [installed, nothing] = plugin_call(app.app(), "download_and_install", {{"rid", metadata["rid"]}});
  ASSERT_TRUE(installed) << nothing;
  EXPECT_TRUE(app.exited());
  auto events = app.events("updater://download-progress");
  ASSERT_GE(events.size(), 3u);
  // The rid is taken as JSON text so the expected event strings embed it as the plugin writes it.
  const std::string rid = metadata["rid"].dump();
  // Started carries the announced length, here the installer's size; Finished carries no data.
  EXPECT_EQ(events.front(), R"({"rid":)" + rid + R"(,"event":"Started","data":{"contentLength":)" +
                                std::to_string(installer_.size()) + "}}");
  EXPECT_EQ(events.back(), R"({"rid":)" + rid + R"(,"event":"Finished","data":null})");
  ASSERT_TRUE(wait_for_file(work_.path() / "record"));
  // A release once installed is forgotten, so its rid is unknown afterwards.
  EXPECT_EQ(plugin_call(app.app(), "download_and_install", {{"rid", metadata["rid"]}}).second,
            "no update with id " + rid);
}

}  // namespace
}  // namespace telvanor::testing
