// Downloads over https against a real TLS server on loopback that also speaks
// plain http on the same port: the Authorization header follows a redirect
// only while scheme, host and port all stay those of the given address.

#include <gtest/gtest.h>

#include "fake_save_dialog.hpp"
#include "main/downloads/downloads.hpp"
#include "update_fixture.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using download_test::FakeMainThread;
using download_test::FakeSaveDialog;

constexpr const char* kSecret = "Bearer jeton-7f3a";

TEST(DownloadOrigin, AuthorizationNeverLeavesTheGivenSchemeHostAndPort) {
  testing::TempFolder folder;
  testing::HttpsServer server(false, true);
  server.set_routes({
      {"/to-http", {{"headers", {{"Location", server.plain_url("/file")}}}}},
      {"/to-https", {{"headers", {{"Location", server.url("/file")}}}}},
      {"/same", {{"headers", {{"Location", "/file"}}}}},
      {"/file", {{"body", "contenu"}}},
  });
  FakeMainThread main;
  FakeSaveDialog dialog;
  DownloadServices services(dialog, DownloadLimits{},
                            DownloadSetup{testing::TestAuthority::get().ca_file.string()});
  struct Case {
    std::string url;
    std::string final_request;  // "SCHEME /file AUTHORIZATION"
  };
  const Case cases[] = {
      {server.url("/to-http"), "http /file -"},
      {server.url("/same"), "https /file " + std::string(kSecret)},
      {server.plain_url("/to-https"), "https /file -"},
      {server.plain_url("/same"), "http /file " + std::string(kSecret)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const fs::path chosen = folder.path() / "f.txt";
    dialog.answer_with(chosen);
    auto saved =
        run_download_task(services, main.poster(), c.url, std::string("f.txt"), std::string(kSecret));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(testing::read_file(chosen), "contenu");
    auto lines = server.request_headers();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), c.final_request);
    // The first request always carries it.
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(std::string(" ") + kSecret)) << lines[lines.size() - 2];
  }
}

}  // namespace
}  // namespace telvanor
