// A download in a process that is ended in the middle of the body, by
// SIGKILL or SIGTERM: nothing of it stays beside the chosen file, which keeps
// its content.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "download_server.hpp"

// Declared for posix_spawn, which hands this process's environment to the helper.
extern char** environ;

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using download_test::DownloadServer;
using download_test::Request;
using download_test::Response;

// The files of `folder` that process `pid` holds open.
bool holds_file_in(pid_t pid, const fs::path& folder) {
  // The error_code overload returns an empty range instead of throwing when the process is gone or
  // /proc cannot be read, so the function then returns false.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const fs::path link = fs::read_symlink(entry.path(), unreadable);
    // The trailing "/" stops a sibling folder whose name begins with the same text from matching.
    if (!unreadable && link.string().starts_with(folder.string() + "/")) return true;
  }
  return false;
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The signal to send, whether the helper is asked for a named temporary file, and a name that
// suffixes the folder and labels the test instance.
struct EndCase {
  int signal;
  bool named;
  const char* name;
};

class DownloadEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DownloadEnd, AnEndedProcessLeavesNoPartialFile) {
  const EndCase& c = GetParam();
  const fs::path folder =
      fs::temp_directory_path() / ("telvanor-dl-end-" + std::to_string(::getpid()) + c.name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path target = folder / "killed.bin";
  // The target already exists with "ancien", so the test can tell whether it kept its old content.
  std::ofstream(target) << "ancien";

  DownloadServer server([](const Request&) {
    Response response;
    // The body is 4 << 20 = 4194304 bytes, and stall_after is 2000000, less than half of it.
    response.body = std::string(4 << 20, 'x');
    response.stall_after = 2'000'000;
    return response;
  });
  // The helper's argv is its path, the URL, the target, and optionally "named". Each char* points
  // into a string held in words, which outlives the spawn.
  std::vector<std::string> words = {TELVANOR_DOWNLOAD_HELPER, server.url("/f"), target.string()};
  if (c.named) words.push_back("named");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  // Its temporary file is open and filling.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 10 ms, for at most 20 s, until the child has a file open inside the folder. It
  // then waits a further 200 ms before sending the signal.
  while (!holds_file_in(child, folder) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(holds_file_in(child, folder)) << "the download never began";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ASSERT_EQ(::kill(child, c.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only SIGTERM is expected to exit with 0, through the helper's termination handler that shuts
  // the services down. SIGKILL cannot be caught, so for it only the files are checked.
  if (c.signal == SIGTERM) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // The folder holds nothing but the original file: no temporary file remains beside it.
  EXPECT_EQ(entries(folder), std::set<std::string>{"killed.bin"});
  EXPECT_EQ(read_file(target), "ancien");
  // Releases the server's held response after the child has ended.
  server.release();
  fs::remove_all(folder);
}

// The generator names each instance after its case, e.g.
// DownloadEnd.AnEndedProcessLeavesNoPartialFile/KilledUnnamed.
INSTANTIATE_TEST_SUITE_P(Ends, DownloadEnd,
                         ::testing::Values(EndCase{SIGKILL, false, "KilledUnnamed"},
                                           EndCase{SIGTERM, false, "TerminatedUnnamed"},
                                           EndCase{SIGTERM, true, "TerminatedNamed"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace telvanor
