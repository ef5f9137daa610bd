/*
 * Provides the environment the updater integration tests run in. It holds private temporary
 * folders, and a certificate authority made once per process by a shell script. It starts a Python
 * HTTPS server on loopback, whose port is read from the first line of its stdout and whose routes
 * and logs are files in the server's folder. An UpdateApp builds a headless application whose
 * updater trusts that authority and a TestSigner's public key. It shares a PendingAppUpdate and an
 * exit flag with the test.
 */
#include "update_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "config/app_config.hpp"
#include "framework/updater/updater.hpp"

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace telvanor::testing {

TempFolder::TempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is handed over and
  // then read back as the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "telvanor-update-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails or the folder is
  // gone.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file fails the stream at once and yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const TestAuthority& TestAuthority::get() {
  // The static is set up once per process; if the script fails, the exception leaves it
  // uninitialised, so a later call runs the script again. The folder is static too, so the
  // certificate files outlive every test.
  static const TestAuthority authority = [] {
    static TempFolder folder;
    const std::string command =
        std::string(TELVANOR_TEST_UPDATES_DIR) + "/make_test_ca.sh '" + folder.path().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the test authority");
    return TestAuthority{folder.path() / "ca.pem", folder.path() / "server.pem",
                         folder.path() / "server.key"};
  }();
  return authority;
}

HttpsServer::HttpsServer(bool plain, bool mixed) : plain_(plain) {
  // The routes file exists before the server starts, so even its first request finds one.
  set_routes(fw::Json::object());
  int in[2];
  int out[2];
  // O_CLOEXEC keeps all four pipe ends out of the exec'd server. The dup2 file actions still give
  // it the two it needs, because dup2 clears close-on-exec on stdin and stdout.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const TestAuthority& authority = TestAuthority::get();
  std::vector<std::string> words = {TELVANOR_TEST_PYTHON,
                                    std::string(TELVANOR_TEST_UPDATES_DIR) + "/https_server.py",
                                    "--cert",
                                    authority.server_cert.string(),
                                    "--key",
                                    authority.server_key.string(),
                                    "--routes",
                                    (folder_.path() / "routes.json").string(),
                                    "--log",
                                    (folder_.path() / "requests.log").string()};
  words.push_back("--header-log");
  words.push_back((folder_.path() / "headers.log").string());
  if (plain) words.push_back("--plain");
  if (mixed) words.push_back("--mixed");
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay alive until posix_spawn returns.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the test server");
  pid_ = pid;
  // The write end of the server's stdin stays open until the destructor closes it.
  stdin_fd_ = in[1];
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // The server's first stdout line is its port. Reading one byte at a time stops exactly at the
  // newline, and stoi throws if the server closed stdout before writing a line.
  port_ = std::stoi(line);
}

HttpsServer::~HttpsServer() {
  ::close(stdin_fd_);
  ::kill(pid_, SIGTERM);
  // waitpid reaps the server after SIGTERM, so no zombie process remains.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void HttpsServer::set_routes(const fw::Json& routes) {
  const auto path = folder_.path() / "routes.json";
  // Writing a sibling file and then renaming it replaces routes.json in one step, so a request
  // never reads a half-written table.
  const auto staged = folder_.path() / "routes.json.new";
  write_file(staged, routes.dump());
  std::filesystem::rename(staged, path);
}

std::string HttpsServer::url(const std::string& path) const {
  // Only a server built as plain answers http here; plain_url gives http regardless, for a mixed
  // server's plain side.
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::plain_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsServer::request_headers() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_.path() / "headers.log");
  // The log is reread on each call, and a missing file gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> paths;
  std::ifstream in(folder_.path() / "requests.log");
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  return paths;
}

std::string recording_installer(const std::filesystem::path& record) {
  // The script writes to record plus ".part" and then renames it, so a test polling for record
  // sees it only once complete. For example, /t/r is written as /t/r.part and then moved to /t/r.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
         ".part' '" + record.string() + "'\n";
}

fw::Json release_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  fw::Json manifest = {{"version", version}};
  // The installer is keyed by platform_target(), so the updater finds an entry for the platform
  // running the test.
  manifest["installers"][fw::updater::platform_target()] = {{"url", url}, {"signature", signature}};
  return manifest;
}

UpdateApp::UpdateApp(const TestSigner& trusted, const std::filesystem::path& installer_root,
                     std::vector<std::string> endpoints) {
  fw::Context context;
  context.config = config::app_config();
  context.config.plugins["updater"]["pubkey"] = trusted.encoded_public_key();
  // The configured endpoints are replaced only when some are given.
  if (!endpoints.empty()) context.config.plugins["updater"]["endpoints"] = endpoints;
  context.package = config::package_info();
  fw::updater::UpdaterOptions options;
  options.ca_file = TestAuthority::get().ca_file.string();
  options.installer_root = installer_root;
  // A two-second stall timeout keeps tests of stalled downloads short.
  options.download_stall_timeout = std::chrono::seconds(2);
  // The hook copies the shared_ptr, so the flag stays alive as long as the options do; calling it
  // only records the exit.
  options.exit_process = [exited = exited_] { *exited = true; };
  fw::Builder builder;
  builder.plugin(fw::updater::make_updater_plugin(std::move(options)));
  // The same PendingAppUpdate that pending() returns, so the test sees what the commands store.
  builder.manage(pending_);
  auto backend = std::make_unique<fw::HeadlessBackend>();
  // The raw pointer is taken before the backend moves into the app; it stays valid as long as app_
  // holds the app.
  backend_ = backend.get();
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) throw std::runtime_error(app.error());
  app_ = std::move(*app);
}

UpdateApp::~UpdateApp() = default;

std::vector<std::string> UpdateApp::progress_events() {
  return events(kDownloadProgressEvent);
}

std::vector<std::string> UpdateApp::events(const std::string& name) {
  // pump delivers queued events before the log is read.
  backend_->pump();
  return backend_->log()->payloads("main", name);
}

}  // namespace telvanor::testing
