// Peak resident memory (VmHWM) of a process that downloads a 2 GiB installer
// through the updater (download, signature check, start), beside a process
// that writes the same bytes from the same server to a file with bare
// libcurl. Both measured in the same run, each in a fresh process (this
// program again, with a mode argument), so neither inherits the other's peak.
//
// TELVANOR_INSTALLER_BENCH_MIB sets the installer's size (default 2048).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/updater/updater.hpp"
#include "test_signer.hpp"
#include "update_fixture.hpp"

// The process environment, handed unchanged to each spawned child, TELVANOR_INSTALLER_BENCH_MIB
// among it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using telvanor::testing::HttpsServer;
using telvanor::testing::TempFolder;
using telvanor::testing::TestAuthority;
using telvanor::testing::TestSigner;

// A shell script that ends at once; the server pads it to the full size.
constexpr std::string_view kScript = "#!/bin/sh\nexit 0\n";

// The value is in MiB and is shifted left by 20 into bytes: the default 2048 gives 2147483648. A
// value that is not a number makes std::stoull throw.
std::uint64_t installer_bytes() {
  const char* mib = std::getenv("TELVANOR_INSTALLER_BENCH_MIB");
  return (mib != nullptr ? std::stoull(mib) : 2048ULL) << 20;
}

// VmHWM is the peak resident set in kB. std::stoull skips the spaces after the colon and stops at
// " kB". A missing line gives 0, which run_child treats as no report.
std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// The digest of what the server sends: the script, then bytes 0 to 255 over
// and over in blocks of 1 MiB.
std::array<std::uint8_t, 64> padded_digest(std::uint64_t size) {
  // BLAKE2b through libsodium's generic hash, unkeyed and 64 bytes long; Setup's signer signs this
  // digest.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(kScript.data()), kScript.size());
  std::vector<std::uint8_t> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  // Each 1 MiB block restarts at byte 0 right after the 17-byte script, and the last piece is cut
  // to what remains: for 2 MiB the pieces are 1048576 and 1048559 bytes.
  for (std::uint64_t sent = kScript.size(); sent < size;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - sent));
    crypto_generichash_update(&state, block.data(), piece);
    sent += piece;
  }
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// ---- the child processes ----------------------------------------------------

int run_updater(const std::string& manifest_url, const std::string& ca_file, const std::string& pubkey,
                const std::string& root) {
  fw::updater::UpdaterSettings settings;
  settings.config.pubkey = pubkey;
  settings.config.endpoints = {manifest_url};
  settings.options.ca_file = ca_file;
  settings.options.installer_root = root;
  // An empty exit hook, so the child stays alive after the install to print its counts.
  settings.options.exit_process = [] {};
  // This is below the manifest's 9.0.0, so the check offers the update.
  settings.current_version = *fw::SemVer::parse("1.0.0");
  settings.identifier = "bench";
  auto updater = fw::updater::UpdaterBuilder(settings).build();
  // The comma expression prints the error line that run_child parses, then returns 1.
  if (!updater) return std::printf("error %s\n", updater.error().c_str()), 1;
  auto update = updater->check();
  // The check yields an expected holding an optional; an empty optional means the server offered
  // nothing newer.
  if (!update || !*update) return std::printf("error %s\n", update ? "no update" : update.error().c_str()), 1;
  std::uint64_t received = 0;
  // The progress callback adds up chunk sizes, so report can compare the total with the
  // installer's size.
  auto installed = (*update)->download_and_install(
      [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; }, [] {});
  if (!installed) return std::printf("error %s\n", installed.error().c_str()), 1;
  // Read after download, check and start, so the peak covers the whole install path.
  std::printf("bytes %llu\npeak %llu\n", static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(peak_rss_kib()));
  return 0;
}

// This is libcurl's write callback; returning fewer than size times count items makes the transfer
// fail.
std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

int run_bare_curl(const std::string& url, const std::string& ca_file, const std::string& path) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  const CURLcode code = curl_easy_perform(easy);
  curl_off_t received = 0;
  // libcurl's own count of downloaded bytes, which report compares with the installer size.
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_cleanup(easy);
  std::fclose(file);
  if (code != CURLE_OK) return std::printf("error %s\n", curl_easy_strerror(code)), 1;
  std::printf("bytes %lld\npeak %llu\n", static_cast<long long>(received),
              static_cast<unsigned long long>(peak_rss_kib()));
  return 0;
}

// ---- the parent ---------------------------------------------------------------

struct Measured {
  std::uint64_t bytes = 0;
  std::uint64_t peak_kib = 0;
  std::string error;
};

std::string self_path;

Measured run_child(std::vector<std::string> words) {
  // argv[0] becomes this program's path, so the child finds its mode at argv[1] as main expects.
  words.insert(words.begin(), self_path);
  int out[2];
  if (::pipe(out) != 0) return {0, 0, "pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end and the read end is closed, so everything
  // the child prints lands in text.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self_path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Output is drained before waitpid, so a child that fills the pipe never blocks waiting for the
  // parent.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, got);
  ::close(out[0]);
  // A failed spawn leaves a pipe whose read ends at once, so this check can come after the drain.
  if (spawned != 0) return {0, 0, "spawn"};
  int status = 0;
  ::waitpid(child, &status, 0);
  Measured measured;
  std::istringstream lines(text);
  for (std::string word; lines >> word;) {
    if (word == "bytes") lines >> measured.bytes;
    if (word == "peak") lines >> measured.peak_kib;
    // getline takes the rest of the line, leading space included, as the error text.
    if (word == "error") std::getline(lines, measured.error);
  }
  // A child that crashed or printed nothing still counts as failed, and the message carries
  // whatever it wrote.
  if (measured.peak_kib == 0 && measured.error.empty()) measured.error = "no report: " + text;
  return measured;
}

// What both benchmarks fetch from: the server, the manifest and the trust.
struct Setup {
  TempFolder folder;
  HttpsServer server;
  TestSigner signer;
  std::uint64_t size = installer_bytes();

  Setup() {
    // The manifest offers 9.0.0 at the installer route, with a signature over the padded content's
    // digest, so the updater's check passes only when the bytes it receives hash to that same
    // digest.
    const std::string signature = signer.encoded_signature_of_digest(padded_digest(size));
    fw::Json manifest = telvanor::testing::release_manifest("9.0.0", server.url("/installer.run"), signature);
    server.set_routes({{"/latest.json", {{"body", manifest.dump()}}},
                       {"/installer.run", {{"body", std::string(kScript)}, {"pad_to", size}}}});
  }
  static Setup& get() {
    // Built on first use and shared by both benchmarks, so the server starts and the digest is
    // hashed only once per run.
    static Setup setup;
    return setup;
  }
};

void report(benchmark::State& state, const Measured& measured, std::uint64_t size) {
  if (!measured.error.empty()) {
    state.SkipWithError(measured.error.c_str());
    return;
  }
  // A byte count that differs from the size marks the run failed, but the counters are still
  // recorded.
  if (measured.bytes != size) state.SkipWithError("not every byte arrived");
  // Whole MiB, so 2147483648 >> 20 gives 2048; the peak is converted from kB by dividing by 1024.
  state.counters["installer_MiB"] = static_cast<double>(size >> 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(measured.peak_kib) / 1024.0;
}

void BM_UpdaterInstallerDownloadPeakRss(benchmark::State& state) {
  Setup& setup = Setup::get();
  for (auto _ : state) {
    const fs::path root = setup.folder.path() / "updates";
    Measured measured =
        run_child({"--updater", setup.server.url("/latest.json"), TestAuthority::get().ca_file,
                   setup.signer.encoded_public_key(), root.string()});
    // The update folder is removed after each run, so the next run starts with it empty.
    fs::remove_all(root);
    report(state, measured, setup.size);
  }
}

void BM_Baseline_BareCurlToFilePeakRss(benchmark::State& state) {
  Setup& setup = Setup::get();
  for (auto _ : state) {
    const fs::path file = setup.folder.path() / "bare.bin";
    Measured measured = run_child(
        {"--curl", setup.server.url("/installer.run"), TestAuthority::get().ca_file, file.string()});
    fs::remove(file);
    report(state, measured, setup.size);
  }
}

// One iteration each: every run spawns one child and downloads the whole installer once.
BENCHMARK(BM_UpdaterInstallerDownloadPeakRss)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Baseline_BareCurlToFilePeakRss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // The resolved path of this executable, which run_child spawns as each child.
  self_path = fs::canonical("/proc/self/exe").string();
  // The child modes are checked before benchmark::Initialize, so their arguments never reach the
  // benchmark flag parser; the counts are the path, the mode and then four or three values.
  if (argc == 6 && std::string(argv[1]) == "--updater")
    return run_updater(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 5 && std::string(argv[1]) == "--curl") return run_bare_curl(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
