/*
 * Tests where the single-instance socket's folder is placed, and how launches are claimed and
 * handed over through that socket. InstanceFolderTest points TMPDIR, XDG_STATE_HOME and HOME into
 * a scratch folder for each test, unsets XDG_RUNTIME_DIR and XDG_CACHE_HOME, and restores all five
 * afterwards, so InstanceFolder::for_identifier can only pick folders the test controls. The tests
 * expect it to try XDG_RUNTIME_DIR when set, otherwise the state, cache or HOME/.local/state
 * folder, and then a per-user folder under TMPDIR. Links, folders of another user and folders that
 * cannot be created are passed over, and each cause is reported when none serves. Some tests need
 * root, either to chown or to fork a child that runs as user 65534.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/single_instance/single_instance.hpp"

namespace {

namespace fs = std::filesystem;
constexpr const char* kIdentifier = "chat.telvanor.desktop";

// A private scratch folder with the XDG variables pointed into it.
class InstanceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the process id and the test keeps concurrent runs and tests apart.
    // The remove_all clears anything a crashed run left behind.
    root_ = fs::temp_directory_path() / ("telvanor-instance-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    save("XDG_RUNTIME_DIR");
    save("XDG_STATE_HOME");
    save("XDG_CACHE_HOME");
    save("HOME");
    save("TMPDIR");
    // The last-resort folder goes under the test's own temporary folder,
    // open to everyone as /tmp is.
    fs::create_directories(root_ / "tmp");
    ::chmod((root_ / "tmp").c_str(), 01777);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    // Restores each variable to how it was before SetUp, setting the saved value again or
    // unsetting a variable that was absent.
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Absence is stored as nullopt so TearDown can tell an unset variable from an empty one.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Received {
  std::mutex mutex;
  std::vector<fw::SecondLaunch> launches;
  // The sink may run on the listener's thread, so each push takes the mutex. Tests read launches
  // directly only after count() has shown the expected size.
  std::function<void(fw::SecondLaunch)> sink() {
    return [this](fw::SecondLaunch launch) {
      std::lock_guard<std::mutex> hold(mutex);
      launches.push_back(std::move(launch));
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return launches.size();
  }
};

// The folder is created with mode 0700 and is owned by the effective user. After that,
// XDG_CACHE_HOME is used when XDG_STATE_HOME is unset, and HOME/.local/state is used when
// XDG_STATE_HOME is relative.
TEST_F(InstanceFolderTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfTheUser) {
  auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path(), (root_ / "state" / kIdentifier).string());
  struct stat info {};
  ASSERT_EQ(::stat(folder->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  ::unsetenv("XDG_STATE_HOME");
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  auto cached = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(cached->path(), (root_ / "cache" / kIdentifier).string());

  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // relative values are ignored
  auto home = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->path(), (root_ / "home" / ".local/state" / kIdentifier).string());
}

// A folder owned by this user but open to everyone is reset to 0700 and used, not refused.
TEST_F(InstanceFolderTest, AFolderOfOursLeftOpenToOthersIsClosedAgain) {
  fs::create_directories(root_ / "state" / kIdentifier);
  ::chmod((root_ / "state" / kIdentifier).c_str(), 0777);
  auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A symbolic link where the folder should be is refused by open. for_identifier then uses
// TMPDIR/<identifier>-<euid>. The file in the link's target is checked afterwards to show nothing
// was written through the link.
TEST_F(InstanceFolderTest, ALinkInPlaceOfTheFolderIsRefusedAndNothingIsWrittenWhereItPoints) {
  fs::create_directories(root_ / "state");
  fs::create_directories(root_ / "elsewhere");
  { std::ofstream(root_ / "elsewhere" / (std::string(kIdentifier) + ".instance")) << "precious"; }
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "state" / kIdentifier);
  auto linked = fw::InstanceFolder::open((root_ / "state" / kIdentifier).string(), true);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("is a symbolic link"), std::string::npos) << linked.error();
  // The lookup passes over it to this user's own temporary folder.
  auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path(),
            (root_ / "tmp" / (kIdentifier + std::string("-") + std::to_string(::geteuid()))).string());
  std::ifstream kept(root_ / "elsewhere" / (std::string(kIdentifier) + ".instance"));
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "precious");
}

TEST_F(InstanceFolderTest, AFolderOfAnotherUserIsRefused) {
  // Uses uid and gid 65534 as the other user, which only root can chown to.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  // The folder another user squatted, wide open, and a runtime folder of theirs.
  fs::create_directories(root_ / "state" / kIdentifier);
  ::chmod((root_ / "state" / kIdentifier).c_str(), 0777);
  ASSERT_EQ(::chown((root_ / "state" / kIdentifier).c_str(), 65534, 65534), 0);
  auto squatted = fw::InstanceFolder::open((root_ / "state" / kIdentifier).string(), true);
  ASSERT_FALSE(squatted);
  EXPECT_NE(squatted.error().find("does not belong to this user"), std::string::npos) << squatted.error();

  fs::create_directories(root_ / "runtime");
  ASSERT_EQ(::chown((root_ / "runtime").c_str(), 65534, 65534), 0);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  // Neither is used: the socket goes to this user's own temporary folder.
  auto fallback = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->path(), (root_ / "tmp" / (std::string(kIdentifier) + "-0")).string());
}

// What a folder lookup gives in a child process that runs as another user
// than root (nobody), which permissions stop as they stop a user's
// program: "ok <path>" or "error <cause>".
std::string look_up_as_nobody() {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  // Forks so the user change stays in the child. The outcome comes back through the pipe, and the
  // child ends with _exit so the parent's test framework does not run its exit handlers a second
  // time.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string outcome = "cannot become nobody";
    // Supplementary groups and the group are dropped before the user: after setuid the process
    // could no longer change them.
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
      outcome = folder ? "ok " + folder->path() : "error " + folder.error();
    }
    (void)!::write(ends[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string outcome;
  char buffer[4096];
  // Reads until end of file, which comes only once the child has exited. The parent closed its own
  // write end just above, so no open writer is left to keep the read waiting.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    outcome.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return outcome;
}

// A home owned by root, a root-only runtime folder, and a sticky world-writable runtime folder all
// lead user 65534 to TMPDIR/<identifier>-65534. lstat confirms it is a real folder with mode 0700
// owned by 65534. The folder is removed after each case so the next case has to create it again.
TEST_F(InstanceFolderTest, AnotherUsersOrASharedFolderFallsBackToAPrivateTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // Folders nobody cannot use: a home it cannot write, a runtime folder of
  // root's (what `su` without -l leaves in the variable), and one open to
  // everyone.
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "roots-runtime");
  ::chmod((root_ / "roots-runtime").c_str(), 0700);
  fs::create_directories(root_ / "shared");
  ::chmod((root_ / "shared").c_str(), 01777);
  const std::string fallback = (root_ / "tmp" / (std::string(kIdentifier) + "-65534")).string();
  struct Case {
    const char* what;
    std::optional<std::string> runtime;
  };
  for (const Case& test : {Case{"a home it cannot write, and no runtime folder", std::nullopt},
                           Case{"another user's runtime folder", (root_ / "roots-runtime").string()},
                           Case{"a runtime folder open to everyone", (root_ / "shared").string()}}) {
    SCOPED_TRACE(test.what);
    ::unsetenv("XDG_STATE_HOME");
    if (test.runtime) {
      ::setenv("XDG_RUNTIME_DIR", test.runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(look_up_as_nobody(), "ok " + fallback);
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, 65534u);
    fs::remove_all(fallback);
  }
}

// When every candidate fails, the error lists each cause in the order tried, joined by "; ". In
// the first case root created the fallback name first. In the second case the fallback name is a
// link, and the home's .local/state cannot be created because root owns the home.
TEST_F(InstanceFolderTest, WhereNoFolderCanServeTheCauseOfEachIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "roots-runtime");
  ::chmod((root_ / "roots-runtime").c_str(), 0700);
  const fs::path fallback = root_ / "tmp" / (std::string(kIdentifier) + "-65534");
  ::unsetenv("XDG_STATE_HOME");

  // Root took the temporary folder's name first.
  fs::create_directories(fallback);
  ::chmod(fallback.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "roots-runtime").c_str(), 1);
  EXPECT_EQ(look_up_as_nobody(), "error the instance folder " + (root_ / "roots-runtime").string() +
                                     " does not belong to this user; the instance folder " +
                                     fallback.string() + " does not belong to this user");

  // A link in its place, and a home that cannot be written.
  fs::remove_all(fallback);
  fs::create_directory_symlink(root_ / "shared", fallback);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(look_up_as_nobody(),
            "error cannot create the folder " + (root_ / "home" / ".local/state").string() +
                ": Permission denied; the instance folder " + fallback.string() + " is a symbolic link");
}

// A Unix socket address holds only about 108 bytes, so the path is grown past 150 characters.
// socket_address then answers with a /proc/self/fd/ path through the folder's open descriptor. The
// socket still appears in the real folder, and a second claim through a fresh handle hands its
// arguments over.
TEST_F(InstanceFolderTest, AFolderTooDeepForASocketAddressIsReachedThroughItsDescriptor) {
  fs::path deep = root_ / "state";
  while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
  ::setenv("XDG_STATE_HOME", deep.c_str(), 1);
  auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  std::string address = folder->socket_address(fw::single_instance_socket_name(kIdentifier));
  EXPECT_EQ(address.rfind("/proc/self/fd/", 0), 0u) << address;

  Received received;
  auto first = fw::claim_single_instance(*folder, kIdentifier, {{"prog"}, "/"}, received.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->server);
  EXPECT_TRUE(fs::exists(deep / kIdentifier / fw::single_instance_socket_name(kIdentifier)));

  auto again = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(again);
  auto second = fw::claim_single_instance(*again, kIdentifier, {{"prog", "telvanor://invite/abc"}, "/"},
                                          received.sink());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.launches[0].args.back(), "telvanor://invite/abc");
}

TEST_F(InstanceFolderTest, SimultaneousFirstLaunchesGiveExactlyOneInstance) {
  // Eight launches meet at the barrier and claim at the same moment, over 15 rounds. Each round
  // must end with exactly one listener and seven hand-overs, each of which the listener receives.
  constexpr int kLaunches = 8;
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
    ASSERT_TRUE(folder) << folder.error();
    Received received;
    std::vector<std::optional<fw::InstanceClaim>> claims(kLaunches);
    std::barrier start(kLaunches);
    std::vector<std::thread> launches;
    for (int i = 0; i < kLaunches; ++i) {
      launches.emplace_back([&, i] {
        start.arrive_and_wait();
        auto claim = fw::claim_single_instance(*folder, kIdentifier, {{"prog", std::to_string(i)}, "/"},
                                               received.sink());
        if (claim) claims[i] = std::move(*claim);
      });
    }
    for (auto& launch : launches) launch.join();
    int servers = 0;
    int handed = 0;
    for (auto& claim : claims) {
      ASSERT_TRUE(claim) << "a launch neither listened nor handed over";
      (claim->server ? servers : handed)++;
    }
    ASSERT_EQ(servers, 1) << "round " << round;
    EXPECT_EQ(handed, kLaunches - 1);
    EXPECT_EQ(received.count(), static_cast<std::size_t>(kLaunches - 1));
    claims.clear();  // the instance ends: its socket goes with it
  }
}

TEST_F(InstanceFolderTest, TheLargestArgumentListArrivesWholeAndAnOversizedMessageIsReadThrough) {
  auto folder = fw::InstanceFolder::for_identifier(kIdentifier);
  ASSERT_TRUE(folder) << folder.error();
  Received received;
  auto claim = fw::claim_single_instance(*folder, kIdentifier, {{"prog"}, "/"}, received.sink());
  ASSERT_TRUE(claim && claim->server);
  std::string address = folder->socket_address(fw::single_instance_socket_name(kIdentifier));

  // Beyond what a fixed 1 MiB limit took: the system lets a process start with this.
  long arg_max = ::sysconf(_SC_ARG_MAX);
  // Fills up to three quarters of the system's argument limit, capped at 2 MiB, with quote
  // characters. Each quote becomes two characters in JSON. For example, an ARG_MAX of 2097152
  // gives 1572864 quotes and about 3 MiB of message.
  std::string big(static_cast<std::size_t>(std::min<long>(arg_max, 2L << 20) * 3 / 4), '"');
  // Generous waits: a slow build takes a while over megabytes of JSON.
  EXPECT_EQ(
      fw::hand_over_launch(address, {{"prog", "telvanor://invite/x", big}, "/"}, std::chrono::seconds(60)),
      fw::HandOver::kTaken);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.launches[0].args[2].size(), big.size());

  // A message larger than any launch: the sender is read to its end and told no.
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::strncpy(target.sun_path, address.c_str(), sizeof(target.sun_path) - 1);
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  std::string junk(fw::max_launch_message_size() + 1, 'x');
  std::size_t sent = 0;
  while (sent < junk.size()) {
    ssize_t n = ::send(raw, junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "the listener stopped reading: " << std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(raw, SHUT_WR);
  char answer = 0;
  // Once everything has been read, the listener closes without sending an answer byte, so recv
  // returns 0 at end of file. The oversized message is not counted as a launch.
  EXPECT_EQ(::recv(raw, &answer, 1, 0), 0);
  ::close(raw);
  EXPECT_EQ(received.count(), 1u);

  // And the instance still takes launches.
  EXPECT_EQ(fw::hand_over_launch(address, {{"prog", "telvanor://invite/y"}, "/"}), fw::HandOver::kTaken);
  EXPECT_EQ(received.count(), 2u);
}

// A launch is an object whose "args" is an array of strings; "cwd" may be left out. Each of these
// is refused: empty text, non-objects, a missing args, a string or a number where a string array
// is needed, invalid UTF-8, and an unclosed run of nested arrays.
TEST(LaunchMessage, OnlyAnObjectWithAnArrayOfTextsIsALaunch) {
  EXPECT_TRUE(fw::parse_launch_message(R"({"args":["a","b"],"cwd":"/x"})"));
  EXPECT_TRUE(fw::parse_launch_message(R"({"args":[]})"));
  for (const char* bad : {"", "[]", "{}", R"({"args":"a"})", R"({"args":[1]})", "{\"args\":[\"\xff\"]}",
                          "[[[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_FALSE(fw::parse_launch_message(bad)) << bad;
  }
}

}  // namespace
