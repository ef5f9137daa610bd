// A whole download against a loopback server of the test's own, with a fake
// save dialog on a main thread of the test's own: what is asked, what is sent
// and what ends up on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "download_server.hpp"
#include "fake_save_dialog.hpp"
#include "main/downloads/download_names.hpp"
#include "main/downloads/downloads.hpp"
#include "other_user.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using download_test::DownloadServer;
using download_test::FakeMainThread;
using download_test::FakeSaveDialog;
using download_test::Request;
using download_test::Response;
using std::chrono::milliseconds;

// Its last six characters are searched for in error texts to check that the value is never echoed.
constexpr const char* kSecret = "Bearer jeton-5ec2e7";

// Fills the string four bytes at a time from a seeded Mersenne twister, truncating the last word.
// For example, size 6 copies 4 bytes and then 2. The same seed always gives the same bytes, and
// each test uses its own seed.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(4, size - i));
  }
  return bytes;
}

// Binary mode, so random bodies compare byte for byte; an unopenable file yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates or truncates the file, to lay down content that a download must replace or keep.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Masks to permission and special bits (07777) so the result compares with octal modes like 0640.
// A failed stat records a test failure and gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Compared before and after a download to tell whether the file was kept or replaced by a new one.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Everything in a folder, to see that no temporary file stays behind.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  // A set, so comparisons ignore directory order.
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Files of `folder` that this process holds open (the download's temporary
// file, named or not).
std::vector<std::string> open_files_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // Reads each /proc/self/fd link and keeps targets under folder plus "/". The slash stops a
  // sibling folder with the same prefix from matching. Links that cannot be read, such as
  // descriptors closed during the scan, are skipped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const fs::path link = fs::read_symlink(entry.path(), unreadable);
    if (!unreadable && link.string().starts_with(folder.string() + "/")) found.push_back(link.string());
  }
  return found;
}

// Polls every 10 ms for at most 20 s; returning false lets a test fail instead of hanging.
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

Response ok(std::string body) {
  Response response;
  response.body = std::move(body);
  return response;
}

// The body names the code, e.g. 404 gives "erreur 404", so error answers are never empty.
Response with_status(int status) {
  Response response;
  response.status = status;
  response.body = "erreur " + std::to_string(status);
  return response;
}

// Each test gets a fresh folder named after the process id, suite and test, so concurrent runs and
// leftovers from an earlier run do not collide. The dialog and fake main thread last for the whole
// test.
class DownloadTask : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("telvanor-dl-" + std::to_string(::getpid()) + "-" +
                                           test->test_suite_name() + "-" + test->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Default limits, unless a test calls use_limits again.
    use_limits(DownloadLimits{});
  }
  void TearDown() override { fs::remove_all(folder_); }

  void use_limits(DownloadLimits limits, DownloadSetup setup = {}) {
    // Rebuilds the services with new limits or temporary-file setup. The same dialog object is
    // passed in, so its recorded requests carry over.
    services_ = std::make_unique<DownloadServices>(dialog_, limits, std::move(setup));
  }

  // A folder that nobody (the ordinary user of these tests) owns, 0755.
  fs::path nobody_folder(const std::string& name) {
    const fs::path folder = folder_ / name;
    fs::create_directories(folder);
    // Changing the owner needs root; otherwise the chown failure is recorded here.
    EXPECT_EQ(::chown(folder.c_str(), telvanor_test::kNobody, telvanor_test::kNobody), 0);
    ::chmod(folder.c_str(), 0755);
    return folder;
  }

  std::expected<std::string, std::string> download(const std::string& url,
                                                   std::optional<std::string> name = std::string("doc.bin"),
                                                   std::optional<std::string> authorization = std::nullopt) {
    // The main thread's poster is how the download reaches the dialog. name is the suggested file
    // name and authorization an optional header value.
    return run_download_task(*services_, main_.poster(), url, name, authorization);
  }

  // The dialog confirms `path` and the download of `url` runs.
  std::expected<std::string, std::string> save_as(const fs::path& path, const std::string& url,
                                                  std::optional<std::string> authorization = std::nullopt) {
    // The answer is queued before the download starts, so the dialog returns this path when asked.
    dialog_.answer_with(path);
    return download(url, std::string("doc.bin"), std::move(authorization));
  }

  fs::path folder_;
  FakeMainThread main_;
  FakeSaveDialog dialog_;
  std::unique_ptr<DownloadServices> services_;
};

TEST_F(DownloadTask, ABlankAddressShowsNoDialog) {
  // Blank includes a no-break space and an ideographic space; each must fail before any dialog
  // opens.
  for (const char* url : {"", "   ", "\t\n ", "\u00a0\u3000"}) {
    auto result = download(url);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "URL de téléchargement manquante.");
  }
  EXPECT_TRUE(dialog_.requests().empty());
}

// The dialog cancels, so the port-9 address is never fetched and only the suggestions are checked.
// Names are trimmed and characters such as ':' and '?' become '_'. No name at all gives "fichier".
TEST_F(DownloadTask, TheDialogIsAskedOnTheMainThreadWithTheSanitisedSuggestion) {
  dialog_.answer_with(std::nullopt);
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "fichier"},
      {std::string("  rapport: final?.pdf  "), "rapport_ final_.pdf"},
      {std::string("..\\..\\x"), "_.._x"},
  };
  for (const auto& [given, suggested] : cases) (void)download("http://127.0.0.1:9/x", given);
  auto requests = dialog_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].suggested_name, cases[i].second);
    EXPECT_EQ(requests[i].start_folder, default_download_dir());
  }
  // Every dialog call must have run on the fake main thread.
  for (auto thread : dialog_.threads()) EXPECT_EQ(thread, main_.id());
}

TEST_F(DownloadTask, ACancelledDialogSendsNoRequest) {
  DownloadServer server([](const Request&) { return ok("contenu"); });
  // Both dialog modes end without a path. Either way the result is the cancel message and the
  // server sees no request, so the secret is never sent.
  for (auto mode : {FakeSaveDialog::Mode::kAnswer, FakeSaveDialog::Mode::kDrop}) {
    dialog_.answer_with(std::nullopt);
    dialog_.set_mode(mode);
    auto result = download(server.url("/f"), std::string("f.txt"), std::string(kSecret));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Téléchargement annulé.");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DownloadTask, TheChosenPathIsAnsweredAndReceivesTheWholeBody) {
  // 24 MiB sent in 256 KiB pieces, so the file is written over many reads.
  const std::string body = random_bytes(24 << 20, 1);
  DownloadServer server([&](const Request&) {
    Response response = ok(body);
    response.chunk = 256 << 10;
    return response;
  });
  // Another folder, not there yet, and another name than the suggestion.
  const fs::path chosen = folder_ / "ailleurs" / "sous dossier" / "Reçu final.bin";
  // The target's percent escape and query must reach the server unchanged.
  auto result = save_as(chosen, server.url("/fichiers/42?signature=a%20b&v=1"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, chosen.string());
  EXPECT_EQ(read_file(chosen), body);
  // Only the chosen name is in the new folder, so no temporary file remains beside it.
  EXPECT_EQ(entries(chosen.parent_path()), std::set<std::string>{"Reçu final.bin"});

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/fichiers/42?signature=a%20b&v=1");
  // raw_header keeps the space after the colon. Authorization must be absent when none was given.
  EXPECT_EQ(requests[0].raw_header("User-Agent"), " TelvanorDesktop/0.1");
  EXPECT_FALSE(requests[0].raw_header("Authorization"));
}

TEST_F(DownloadTask, AnEmptyBodyMakesAnEmptyFile) {
  DownloadServer server([](const Request&) { return ok(""); });
  const fs::path chosen = folder_ / "vide.txt";
  // An existing file with content must become empty, not stay as it was.
  write_file(chosen, "ancien");
  ASSERT_TRUE(save_as(chosen, server.url("/vide")));
  EXPECT_TRUE(fs::exists(chosen));
  EXPECT_EQ(fs::file_size(chosen), 0u);
}

TEST_F(DownloadTask, AnErrorStatusWritesNothingAfterTheDialog) {
  int status = 0;
  DownloadServer server([&](const Request&) { return with_status(status); });
  // Each code gets a folder that did not exist before. The error must name the code but not the
  // secret, the file must not exist and the folder must be empty. Six codes mean six dialogs.
  for (int code : {400, 403, 404, 500, 503, 599}) {
    status = code;
    SCOPED_TRACE(code);
    const fs::path fresh = folder_ / ("nouveau-" + std::to_string(code)) / "f.bin";
    auto result = save_as(fresh, server.url("/absent"), std::string(kSecret));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
    EXPECT_NE(result.error().find(std::to_string(code)), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find("5ec2e7"), std::string::npos);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(entries(fresh.parent_path()).empty());
  }
  EXPECT_EQ(dialog_.requests().size(), 6u);
}

TEST_F(DownloadTask, AnExistingFileStaysUntouchedWhenTheDownloadFails) {
  const std::string body = random_bytes(1 << 20, 2);
  std::string route;
  DownloadServer server([&](const Request& request) {
    Response response = ok(body);
    if (request.target == "/404") return with_status(404);
    if (request.target == "/cut") response.cut_after = body.size() / 2;
    if (request.target == "/stall") response.stall_after = body.size() / 3;
    if (request.target == "/silent") response.stall_head = true;
    return response;
  });
  // 400 ms each for the head and for the body, so the silent and stalled cases fail quickly.
  use_limits(DownloadLimits{milliseconds(400), milliseconds(400)});
  const fs::path existing = folder_ / "rapport.pdf";
  write_file(existing, "version précédente");
  ::chmod(existing.c_str(), 0640);
  const ino_t inode = inode_of(existing);
  // The error status and the silent server fail at the head, and the cut and stalled bodies fail
  // while reading. In every case the old file keeps its content, inode and 0640 mode, with no
  // temporary file left.
  const std::pair<const char*, const char*> cases[] = {
      {"/404", "Téléchargement impossible : "},
      {"/silent", "Téléchargement impossible : "},
      {"/cut", "Lecture du fichier impossible : "},
      {"/stall", "Lecture du fichier impossible : "},
  };
  for (const auto& [path, sentence] : cases) {
    SCOPED_TRACE(path);
    auto result = save_as(existing, server.url(path));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(sentence)) << result.error();
    EXPECT_EQ(read_file(existing), "version précédente");
    EXPECT_EQ(inode_of(existing), inode);
    EXPECT_EQ(mode_of(existing), 0640u);
    EXPECT_EQ(entries(folder_), std::set<std::string>{"rapport.pdf"});
  }
}

// Each hop /hop/N redirects to /hop/N-1, with every redirect status and
// both relative and absolute locations; /hop/0 is the file.
Response hop(const Request& request, const DownloadServer& server) {
  // substr(5) skips "/hop/". The status cycles with left % 5, and even counts give a relative
  // Location while odd ones give an absolute one. For example, /hop/7 answers 303 (7 % 5 = 2) with
  // an absolute URL to /hop/6.
  int left = std::stoi(request.target.substr(5));
  if (left == 0) return ok("arrivé");
  const int statuses[] = {301, 302, 303, 307, 308};
  std::string next = "/hop/" + std::to_string(left - 1);
  return download_test::redirect(statuses[left % 5], left % 2 == 0 ? next : server.url(next));
}

TEST_F(DownloadTask, TenRedirectsAreFollowedAndAnEleventhFails) {
  std::unique_ptr<DownloadServer> server;
  // The handler reads server only when a request arrives, which is after the assignment, so it can
  // build absolute URLs.
  server = std::make_unique<DownloadServer>([&](const Request& request) { return hop(request, *server); });
  const fs::path chosen = folder_ / "hops.txt";
  // Ten redirects mean eleven requests: /hop/10 down to /hop/0.
  auto ten = save_as(chosen, server->url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(read_file(chosen), "arrivé");
  EXPECT_EQ(server->request_count(), 11u);

  fs::remove(chosen);
  // /hop/11 through /hop/1 make eleven requests. The redirect from /hop/1 would be the eleventh
  // and is not followed, so nothing is written.
  auto eleven = save_as(chosen, server->url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("Téléchargement impossible : ")) << eleven.error();
  EXPECT_EQ(server->request_count(), 11u + 11u);
  EXPECT_FALSE(fs::exists(chosen));
}

// Only 301, 302, 303, 307 and 308 with a Location are followed; any other
// 3xx, and those five without a Location, are a failed download.
TEST_F(DownloadTask, OnlyTheFiveRedirectStatusesAreFollowed) {
  // The handler thread reads these between downloads; each save_as finishes before they change.
  int status = 0;
  bool with_location = true;
  DownloadServer server([&](const Request& request) {
    if (request.target == "/file") return ok("cible");
    Response response = with_location ? download_test::redirect(status, "/file") : with_status(status);
    // Every status except 304 carries a body, which must never end up in the file.
    if (status != 304) response.body = "corps de la redirection";
    return response;
  });
  const fs::path existing = folder_ / "gardé.txt";
  struct Case {
    int status;
    bool location;
  };
  const Case refused[] = {{300, true},  {304, true},  {305, true},  {306, true},  {399, true},
                          {301, false}, {302, false}, {303, false}, {307, false}, {308, false}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.status) + (c.location ? " with Location" : " without Location"));
    status = c.status;
    with_location = c.location;
    write_file(existing, "ancien");
    auto result = save_as(existing, server.url("/r"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
    EXPECT_NE(result.error().find(std::to_string(c.status)), std::string::npos) << result.error();
    EXPECT_EQ(read_file(existing), "ancien");
    EXPECT_EQ(entries(folder_), std::set<std::string>{"gardé.txt"});
  }
  // No refused case may reach /file.
  for (const auto& request : server.requests()) EXPECT_NE(request.target, "/file");
  with_location = true;
  for (int followed : {301, 302, 303, 307, 308}) {
    status = followed;
    auto result = save_as(existing, server.url("/r"));
    ASSERT_TRUE(result) << followed << ": " << result.error();
    EXPECT_EQ(read_file(existing), "cible");
  }
}

// Blank values, including non-ASCII spaces, send no header; anything else goes unchanged,
// surrounding blanks included. raw_header adds the separating space, so "  Bearer entouré  " reads
// back with three leading spaces.
TEST_F(DownloadTask, AuthorizationIsSentAsReceivedUnlessBlank) {
  DownloadServer server([](const Request&) { return ok("x"); });
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {std::string(""), std::nullopt},
      {std::string("  "), std::nullopt},
      {std::string("\t \u00a0\u3000"), std::nullopt},
      {std::string(kSecret), " " + std::string(kSecret)},
      {std::string("  Bearer entouré  "), std::string("   Bearer entouré  ")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(save_as(folder_ / "a.txt", server.url("/a"), cases[i].first));
    EXPECT_EQ(server.requests().back().raw_header("Authorization"), cases[i].second);
  }
}

// Only a redirect to the same host and port keeps the header. Another port, another loopback
// address on the same port, a host name for the same server, and a return to the origin after
// leaving it all drop it.
TEST_F(DownloadTask, AuthorizationStaysWithTheOriginalHostAndPort) {
  DownloadServer other_port([](const Request&) { return ok("autre port"); });
  std::unique_ptr<DownloadServer> origin;
  std::unique_ptr<DownloadServer> other_host;
  origin = std::make_unique<DownloadServer>([&](const Request& request) {
    if (request.target == "/same") return download_test::redirect(302, "/file");
    if (request.target == "/other-port") return download_test::redirect(302, other_port.url("/file"));
    if (request.target == "/other-host") return download_test::redirect(307, other_host->url("/file"));
    if (request.target == "/named-host") {
      return download_test::redirect(301, "http://localhost:" + std::to_string(origin->port()) + "/file");
    }
    if (request.target == "/away-and-back") return download_test::redirect(302, other_host->url("/back"));
    return ok("origine");
  });
  // Another host at the same port: a second loopback address.
  other_host = std::make_unique<DownloadServer>(
      [&](const Request& request) {
        if (request.target == "/back") return download_test::redirect(302, origin->url("/file"));
        return ok("autre hôte");
      },
      "127.0.0.2", origin->port());

  struct Case {
    const char* path;
    DownloadServer* final_server;
    bool carries;
  };
  // /named-host and /away-and-back both end on origin itself, so the host as written and the path
  // taken decide, not which socket answers.
  const Case cases[] = {
      {"/same", origin.get(), true},
      {"/other-port", &other_port, false},
      {"/other-host", other_host.get(), false},
      {"/named-host", origin.get(), false},
      {"/away-and-back", origin.get(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = save_as(folder_ / "auth.txt", origin->url(c.path), std::string(kSecret));
    ASSERT_TRUE(result) << result.error();
    auto final_requests = c.final_server->requests();
    ASSERT_FALSE(final_requests.empty());
    const Request& last = final_requests.back();
    EXPECT_EQ(last.target, "/file");
    EXPECT_EQ(last.raw_header("Authorization").has_value(), c.carries);
    EXPECT_EQ(last.raw_header("User-Agent"), " TelvanorDesktop/0.1");
  }
  // The first request always carries it.
  for (const auto& request : origin->requests()) {
    if (request.target != "/file") {
      EXPECT_EQ(request.raw_header("Authorization"), " " + std::string(kSecret)) << request.target;
    }
  }
}

// The first four addresses are another scheme or have no scheme. The last two embed line breaks
// that would add header lines. None reaches the server; each redirect to file: or ftp: reaches it
// once and is not followed.
TEST_F(DownloadTask, OnlyHttpAndHttpsAddressesAreFetched) {
  DownloadServer server([&](const Request& request) {
    if (request.target == "/to-file") return download_test::redirect(302, "file:///etc/hostname");
    if (request.target == "/to-ftp") return download_test::redirect(302, "ftp://127.0.0.1/x");
    return ok("jamais");
  });
  const std::string port = std::to_string(server.port());
  const std::string refused[] = {
      "file:///etc/hostname",
      "ftp://127.0.0.1:" + port + "/x",
      "127.0.0.1:" + port + "/sans-schema",
      "//127.0.0.1:" + port + "/relative",
      "http://127.0.0.1:" + port + "/x\r\nX-Injecte: 1",
      "http://127.0.0.1:" + port + "/x\nHost: ailleurs",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    auto result = save_as(folder_ / "refus.txt", url);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
  }
  EXPECT_EQ(server.request_count(), 0u);
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto result = save_as(folder_ / "refus.txt", server.url(path));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
  }
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_FALSE(fs::exists(folder_ / "refus.txt"));
}

// As in a browser: blanks around the address do not count, blanks and quotes
// inside it are sent percent-encoded, escapes stay as written.
TEST_F(DownloadTask, AddressesAreReadAsAWebUrlParserReadsThem) {
  DownloadServer server([](const Request&) { return ok("lu"); });
  const std::pair<std::string, std::string> cases[] = {
      {"/a b.pdf", "/a%20b.pdf"},
      {"/d\"q\"?x=\"1 2\"", "/d%22q%22?x=%221%202%22"},
      {"/d%C3%A9j%C3%A0", "/d%C3%A9j%C3%A0"},
  };
  for (const auto& [path, sent] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(save_as(folder_ / "web.txt", server.url(path)));
    EXPECT_EQ(server.requests().back().target, sent);
  }
  // Surrounding blanks are dropped, and the non-ASCII letter is sent as its UTF-8 percent escape.
  ASSERT_TRUE(save_as(folder_ / "web.txt", "  " + server.url("/entouré") + " \t"));
  EXPECT_EQ(server.requests().back().target, "/entour%C3%A9");
}

// Line breaks or a control character are refused before connecting, and the error never repeats
// the value.
TEST_F(DownloadTask, AnAuthorizationThatWouldAddHeadersIsRefusedUnsent) {
  DownloadServer server([](const Request&) { return ok("x"); });
  for (const char* value : {"Bearer 5ec2e7\r\nX-Injecte: 1", "Bearer 5ec2e7\n",
                            "Bearer \x01"
                            "5ec2e7"}) {
    auto result = save_as(folder_ / "h.txt", server.url("/h"), std::string(value));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
    EXPECT_EQ(result.error().find("5ec2e7"), std::string::npos) << result.error();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DownloadTask, ASilentServerHitsTheHeadTimeLimit) {
  DownloadServer server([](const Request&) {
    Response response = ok("trop tard");
    response.stall_head = true;
    return response;
  });
  // 300 ms for the head against a server that never answers; the 20 s check below only catches a
  // hang.
  use_limits(DownloadLimits{milliseconds(300), std::chrono::seconds(30)});
  auto started = std::chrono::steady_clock::now();
  auto result = save_as(folder_ / "lent.txt", server.url("/lent"), std::string(kSecret));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
  EXPECT_EQ(result.error().find("5ec2e7"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "hung";
  EXPECT_FALSE(fs::exists(folder_ / "lent.txt"));
}

TEST_F(DownloadTask, TheHeadTimeLimitCoversTheRedirects) {
  // Each hop answers well within the limit; together they do not.
  std::unique_ptr<DownloadServer> server;
  server = std::make_unique<DownloadServer>([&](const Request& request) {
    Response response = hop(request, *server);
    response.head_delay = milliseconds(300);
    return response;
  });
  // Five hops at 300 ms each add up to 1.5 s against 1 s, so fewer than six requests arrive.
  use_limits(DownloadLimits{milliseconds(1000), std::chrono::seconds(30)});
  auto result = save_as(folder_ / "hops.txt", server->url("/hop/5"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Téléchargement impossible : ")) << result.error();
  EXPECT_LT(server->request_count(), 6u);
}

TEST_F(DownloadTask, ASlowBodyHitsTheBodyTimeLimit) {
  const std::string body = random_bytes(4 << 20, 3);
  DownloadServer server([&](const Request&) {
    Response response = ok(body);
    // 64 KiB, then silence; the 300 ms body limit ends the transfer and leaves the folder empty.
    response.stall_after = 64 << 10;
    return response;
  });
  use_limits(DownloadLimits{std::chrono::seconds(30), milliseconds(300)});
  auto result = save_as(folder_ / "lent.bin", server.url("/lent"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Lecture du fichier impossible : ")) << result.error();
  EXPECT_FALSE(fs::exists(folder_ / "lent.bin"));
  EXPECT_TRUE(entries(folder_).empty());
}

TEST_F(DownloadTask, HeadAndBodyEachHaveTheirOwnTimeLimit) {
  // About 2.9 s in all, 1.5 s and 1.4 s for the parts, each a second under
  // its limit: only separate limits let it pass.
  const std::string body = random_bytes(1000 << 10, 4);
  DownloadServer server([&](const Request&) {
    Response response = ok(body);
    response.head_delay = milliseconds(1500);
    // Ten 100 KiB pieces with nine 150 ms gaps take about 1.35 s of body time after the 1.5 s head
    // delay.
    response.chunk = 100 << 10;
    response.chunk_delay = milliseconds(150);
    return response;
  });
  use_limits(DownloadLimits{milliseconds(2500), milliseconds(2500)});
  auto result = save_as(folder_ / "juste.bin", server.url("/juste"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(folder_ / "juste.bin"), body);
}

TEST_F(DownloadTask, ANewFileGetsTheUsualModeAndAnExistingOneKeepsItsOwn) {
  DownloadServer server([](const Request&) { return ok("nouveau contenu"); });
  // Setting 0 only reads back the current umask, which is restored at the end.
  const mode_t saved = ::umask(0);
  for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
    ::umask(mask);
    const fs::path fresh = folder_ / ("neuf-" + std::to_string(mask));
    ASSERT_TRUE(save_as(fresh, server.url("/n")));
    // A new file gets 0666 without the umask bits, e.g. umask 027 gives 0640.
    EXPECT_EQ(mode_of(fresh), 0666u & ~mask) << "umask " << mask;
  }
  ::umask(022);
  for (unsigned mode : {0600u, 0640u, 0755u}) {
    const fs::path existing = folder_ / ("existant-" + std::to_string(mode));
    write_file(existing, "ancien");
    ::chmod(existing.c_str(), mode);
    ASSERT_TRUE(save_as(existing, server.url("/e")));
    EXPECT_EQ(read_file(existing), "nouveau contenu");
    // An existing file keeps its mode whatever the umask is.
    EXPECT_EQ(mode_of(existing), mode);
  }
  // The same for an ordinary user, in a folder of their own: their files keep
  // their mode and stay theirs.
  const fs::path theirs = nobody_folder("personne");
  for (unsigned mode : {0600u, 0640u, 0755u}) {
    const fs::path existing = theirs / ("existant-" + std::to_string(mode));
    write_file(existing, "ancien");
    ::chmod(existing.c_str(), mode);
    ASSERT_EQ(::chown(existing.c_str(), telvanor_test::kNobody, telvanor_test::kNobody), 0);
  }
  // Switching users needs root, so this part runs only as root; the files must stay owned by
  // nobody.
  if (::geteuid() == 0) {
    ASSERT_TRUE(telvanor_test::as_another_user([&] {
      for (unsigned mode : {0600u, 0640u, 0755u}) {
        const fs::path existing = theirs / ("existant-" + std::to_string(mode));
        auto saved_as = save_as(existing, server.url("/e"));
        ASSERT_TRUE(saved_as) << saved_as.error();
        EXPECT_EQ(read_file(existing), "nouveau contenu");
        EXPECT_EQ(mode_of(existing), mode);
        struct stat info {};
        ASSERT_EQ(::stat(existing.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, telvanor_test::kNobody);
      }
    }));
  }
  ::umask(saved);
}

// A file this user may not write keeps refusing, as an ordinary write would
// (root may write anything, so the refusal runs as nobody too).
TEST_F(DownloadTask, AReadOnlyFileIsReplacedOnlyWhenThisUserMayWriteIt) {
  DownloadServer server([](const Request&) { return ok("nouveau"); });
  auto attempt = [&](const fs::path& folder) {
    const fs::path locked = folder / "verrouillé.txt";
    // access() is checked as the current user before the download. Root passes it even on a 0444
    // file, so in the test's own folder the expected outcome depends on who runs the test.
    const bool writable = ::access(locked.c_str(), W_OK) == 0;
    auto result = save_as(locked, server.url("/r"));
    if (writable) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(locked), "nouveau");
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("Impossible d'enregistrer le fichier : ")) << result.error();
      EXPECT_EQ(read_file(locked), "ancien");
    }
    // The mode stays 0444 whether the file was replaced or refused, and no other entry appears.
    EXPECT_EQ(mode_of(locked), 0444u);
    EXPECT_EQ(entries(folder), std::set<std::string>{"verrouillé.txt"});
  };
  const fs::path mine = folder_ / "moi";
  fs::create_directories(mine);
  write_file(mine / "verrouillé.txt", "ancien");
  ::chmod((mine / "verrouillé.txt").c_str(), 0444);
  attempt(mine);

  const fs::path theirs = nobody_folder("personne");
  write_file(theirs / "verrouillé.txt", "ancien");
  ::chmod((theirs / "verrouillé.txt").c_str(), 0444);
  ASSERT_EQ(::chown((theirs / "verrouillé.txt").c_str(), telvanor_test::kNobody, telvanor_test::kNobody), 0);
  if (::geteuid() == 0) {
    ASSERT_TRUE(telvanor_test::as_another_user([&] {
      // Confirms that this pass really exercises the refusal.
      ASSERT_NE(::access((theirs / "verrouillé.txt").c_str(), W_OK), 0);
      attempt(theirs);
    }));
  }
}

// While a private file's new content arrives, and after the transfer ends
// early, no other user can read any of it: in a folder that everybody may
// list, with the unnamed temporary file and with the named one.
TEST_F(DownloadTask, APrivateFileStaysPrivateWhileItIsReplaced) {
  const std::string body = random_bytes(4 << 20, 8);
  DownloadServer server([&](const Request&) {
    Response response = ok(body);
    // Stalls after 2,000,000 of 4 MiB, so the transfer stays open while the folder is inspected.
    response.stall_after = 2'000'000;
    return response;
  });
  for (TemporaryKind kind : {TemporaryKind::kUnnamed, TemporaryKind::kNamed}) {
    SCOPED_TRACE(kind == TemporaryKind::kNamed ? "named" : "unnamed");
    use_limits(DownloadLimits{}, DownloadSetup{{}, kind});
    const fs::path folder = folder_ / (kind == TemporaryKind::kNamed ? "nommé" : "anonyme");
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path secret = folder / "secret.txt";
    write_file(secret, "ancien secret");
    ::chmod(secret.c_str(), 0600);
    dialog_.answer_with(secret);
    auto running = std::async(std::launch::async, [&] { return download(server.url("/s")); });
    // The temporary file is open, and the bytes sent so far are in it.
    ASSERT_TRUE(wait_until([&] { return !open_files_in(folder).empty(); }));
    std::this_thread::sleep_for(milliseconds(200));
    for (const auto& entry : fs::directory_iterator(folder)) {
      // No group or other bits may be set on any entry. As root, opening it as another user must
      // fail too.
      EXPECT_EQ(mode_of(entry.path()) & 0077, 0u) << entry.path();
      if (::geteuid() == 0) {
        int readable = -1;
        ASSERT_TRUE(
            telvanor_test::as_another_user([&] { readable = ::open(entry.path().c_str(), O_RDONLY); }));
        EXPECT_LT(readable, 0) << entry.path() << " is readable by another user";
        if (readable >= 0) ::close(readable);
      }
    }
    // Ends the stalled transfer; the download must fail and leave only the old secret, still 0600.
    services_->shut_down();
    auto ended = running.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(read_file(secret), "ancien secret");
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(entries(folder), std::set<std::string>{"secret.txt"});
  }
}

// A FIFO, a device or a socket at the chosen place (or at the end of a link
// from it) is not swapped for a plain file; nothing is sent.
TEST_F(DownloadTask, AChosenPathThatIsNotARegularFileIsRefused) {
  // A FIFO, links to a FIFO and to /dev/null, and a Unix socket must each be refused before any
  // request is made.
  DownloadServer server([](const Request&) { return ok("jamais"); });
  const fs::path fifo = folder_ / "tube";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, folder_ / "lien-tube");
  fs::create_symlink("/dev/null", folder_ / "lien-null");
  const fs::path socket_path = folder_ / "prise";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves the last byte for the terminator that the zeroed address already holds.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  for (const char* name : {"tube", "lien-tube", "lien-null", "prise"}) {
    SCOPED_TRACE(name);
    auto result = save_as(folder_ / name, server.url("/x"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Impossible d'enregistrer le fichier : ")) << result.error();
  }
  ::close(listener);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  // Nothing was replaced or added, and the FIFO and device keep their types.
  EXPECT_EQ(entries(folder_), (std::set<std::string>{"tube", "lien-tube", "lien-null", "prise"}));
}

// Replacing gives the file a new inode: a hard link keeps the old content.
TEST_F(DownloadTask, AReplacedFileIsANewFileAndItsHardLinksKeepTheOldContent) {
  DownloadServer server([](const Request&) { return ok("nouveau"); });
  const fs::path file = folder_ / "f.txt";
  write_file(file, "ancien");
  fs::create_hard_link(file, folder_ / "lien-dur.txt");
  const ino_t before = inode_of(file);
  ASSERT_TRUE(save_as(file, server.url("/f")));
  EXPECT_EQ(read_file(file), "nouveau");
  // A new inode, while the hard link still reads the old content.
  EXPECT_NE(inode_of(file), before);
  EXPECT_EQ(read_file(folder_ / "lien-dur.txt"), "ancien");
}

TEST_F(DownloadTask, AChosenLinkKeepsPointingAtTheReplacedFile) {
  DownloadServer server([](const Request&) { return ok("par le lien"); });
  fs::create_directories(folder_ / "réel");
  const fs::path target = folder_ / "réel" / "cible.txt";
  write_file(target, "ancien");
  ::chmod(target.c_str(), 0604);
  // A relative link to a link to the file.
  fs::create_symlink("réel/cible.txt", folder_ / "intermediaire");
  fs::create_symlink("intermediaire", folder_ / "lien.txt");
  auto result = save_as(folder_ / "lien.txt", server.url("/l"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (folder_ / "lien.txt").string());
  EXPECT_TRUE(fs::is_symlink(folder_ / "lien.txt"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "intermediaire"));
  // The link itself is kept; only its final target gets the new content, keeping 0604, with no
  // temporary file left beside it.
  EXPECT_EQ(fs::read_symlink(folder_ / "lien.txt"), "intermediaire");
  EXPECT_EQ(read_file(target), "par le lien");
  EXPECT_EQ(mode_of(target), 0604u);
  EXPECT_EQ(entries(folder_ / "réel"), std::set<std::string>{"cible.txt"});

  // A link to a file that does not exist yet creates that file.
  fs::create_symlink(folder_ / "réel" / "futur.txt", folder_ / "pendant.txt");
  // The dangling link's target is created and the link stays in place.
  ASSERT_TRUE(save_as(folder_ / "pendant.txt", server.url("/l")));
  EXPECT_TRUE(fs::is_symlink(folder_ / "pendant.txt"));
  EXPECT_EQ(read_file(folder_ / "réel" / "futur.txt"), "par le lien");
}

TEST_F(DownloadTask, APlaceThatCannotHoldTheFileGivesTheFolderOrWriteSentence) {
  DownloadServer server([](const Request&) { return ok("x"); });
  write_file(folder_ / "un-fichier", "pas un dossier");
  // A regular file used as a parent folder fails while preparing the destination, before any
  // request.
  auto folder = save_as(folder_ / "un-fichier" / "dedans.txt", server.url("/x"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Impossible de préparer le dossier de destination : "))
      << folder.error();
  EXPECT_EQ(server.request_count(), 0u);

  fs::create_directories(folder_ / "un-dossier");
  // A directory as the chosen path fails at the write step and is left in place.
  auto write = save_as(folder_ / "un-dossier", server.url("/x"));
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().starts_with("Impossible d'enregistrer le fichier : ")) << write.error();
  EXPECT_TRUE(fs::is_directory(folder_ / "un-dossier"));

  fs::create_symlink("boucle-b", folder_ / "boucle-a");
  fs::create_symlink("boucle-a", folder_ / "boucle-b");
  // A loop of two links fails at the write step as well.
  auto loop = save_as(folder_ / "boucle-a", server.url("/x"));
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("Impossible d'enregistrer le fichier : ")) << loop.error();
}

TEST_F(DownloadTask, DownloadsRunSideBySideEachWithItsOwnDialog) {
  const std::string first_body = random_bytes(2 << 20, 5);
  const std::string second_body = random_bytes(3 << 20, 6);
  DownloadServer server(
      [&](const Request& request) { return ok(request.target == "/1" ? first_body : second_body); });
  // kHold keeps both dialogs open at once, proving that downloads do not queue behind one another.
  dialog_.set_mode(FakeSaveDialog::Mode::kHold);
  auto first =
      std::async(std::launch::async, [&] { return download(server.url("/1"), std::string("un.bin")); });
  ASSERT_TRUE(dialog_.wait_for_opens(1));
  auto second =
      std::async(std::launch::async, [&] { return download(server.url("/2"), std::string("deux.bin")); });
  ASSERT_TRUE(dialog_.wait_for_opens(2));
  // No request is sent until a dialog answers.
  EXPECT_EQ(server.request_count(), 0u);
  // Answers are posted to the main thread. The second dialog is answered first and its download
  // ends before the first one's.
  main_.poster()([&] { dialog_.answer_held(1, folder_ / "deux.bin"); });
  EXPECT_EQ(second.get(), (folder_ / "deux.bin").string());
  main_.poster()([&] { dialog_.answer_held(0, folder_ / "un.bin"); });
  EXPECT_EQ(first.get(), (folder_ / "un.bin").string());
  EXPECT_EQ(read_file(folder_ / "un.bin"), first_body);
  EXPECT_EQ(read_file(folder_ / "deux.bin"), second_body);
}

TEST_F(DownloadTask, ShuttingDownEndsOpenDialogsAndTransfers) {
  const std::string body = random_bytes(1 << 20, 7);
  DownloadServer server([&](const Request&) {
    Response response = ok(body);
    response.stall_after = 1000;
    return response;
  });
  dialog_.set_mode(FakeSaveDialog::Mode::kHold);
  auto waiting = std::async(std::launch::async, [&] { return download(server.url("/x")); });
  ASSERT_TRUE(dialog_.wait_for_opens(1));

  // A second download already in its transfer.
  FakeSaveDialog answering;
  answering.answer_with(folder_ / "en-cours.bin");
  // A separate services object with its own answering dialog, so this transfer starts while the
  // other download waits in its dialog.
  DownloadServices transferring(answering);
  auto stalled = std::async(std::launch::async, [&] {
    return run_download_task(transferring, main_.poster(), server.url("/y"), std::nullopt, std::nullopt);
  });
  while (server.request_count() < 1) std::this_thread::sleep_for(milliseconds(10));

  // Shutting down ends the open dialog with the cancel message and the stalled transfer with a
  // failure. Neither leaves a file.
  services_->shut_down();
  transferring.shut_down();
  EXPECT_EQ(waiting.get().error(), "Téléchargement annulé.");
  auto ended = stalled.get();
  ASSERT_FALSE(ended);
  // Depending on how far the answer came, the head's or the body's sentence.
  EXPECT_TRUE(ended.error().starts_with("Lecture du fichier impossible : ") ||
              ended.error().starts_with("Téléchargement impossible : "))
      << ended.error();
  EXPECT_TRUE(entries(folder_).empty());

  // Later downloads do not open a dialog any more.
  EXPECT_EQ(download(server.url("/z")).error(), "Téléchargement annulé.");
  EXPECT_EQ(dialog_.requests().size(), 1u);
}

}  // namespace
}  // namespace telvanor
