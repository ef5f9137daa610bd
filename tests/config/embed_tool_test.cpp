// Runs the asset embedder the way the build does.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "test_files.hpp"

namespace fs = std::filesystem;

namespace {

// Exit code stays -1 when the tool did not exit normally; errors holds whatever the tool wrote to
// stderr.
struct ToolRun {
  int exit_code = -1;
  std::string errors;
};

class EmbedTool : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place in the string's own buffer, giving each test a fresh
  // folder that TearDown removes whole.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "embed-assets-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool through the shell with each path single-quoted and stderr redirected to a file
  // in the test folder, then reads that file back; the tool path macro is a literal joined at
  // compile time.
  ToolRun run_tool(const fs::path& web, const fs::path& output) {
    const fs::path errors = dir_ / "stderr.txt";
    const std::string command = "'" TELVANOR_TEST_EMBED_TOOL "' '" + web.string() + "' '" + output.string() +
                                "' 2> '" + errors.string() + "'";
    const int status = std::system(command.c_str());
    ToolRun result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = assets_test::read_text(errors);
    return result;
  }

  // Writes under dir_/web, creating parent folders first so nested names such as "b/z.js" can be
  // written.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir_ / "web" / relative).parent_path());
    std::ofstream(dir_ / "web" / relative, std::ios::binary) << text;
  }

  fs::path dir_;
};

// Besides the message naming the folder, neither the output nor its ".tmp" sibling may be left
// behind on failure.
TEST_F(EmbedTool, FailsClearlyOnAMissingFolder) {
  const fs::path output = dir_ / "out.cpp";
  const ToolRun result = run_tool(dir_ / "no-such-web-build", output);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.errors.find("web build folder not found"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("no-such-web-build"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp.tmp"));
}

TEST_F(EmbedTool, FailsOnAFileInsteadOfAFolder) {
  write("index.html", "x");
  const ToolRun result = run_tool(dir_ / "web" / "index.html", dir_ / "out.cpp");
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.errors.find("web build folder not found"), std::string::npos) << result.errors;
}

// The folder exists but lacks index.html, so the tool must refuse and write no output.
TEST_F(EmbedTool, FailsOnAFolderWithoutItsMainPage) {
  write("splash.html", "x");
  const ToolRun result = run_tool(dir_ / "web", dir_ / "out.cpp");
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.errors.find("index.html"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
}

// The generated source is compiled and run here, so names that need escaping
// and binary contents are checked all the way round.
TEST_F(EmbedTool, GeneratedTableCompilesAndHoldsEveryFileSorted) {
  // All 256 byte values, NUL included since it is appended as a char; the literal after it is
  // appended as a C string, with "\0017" read as the byte \001 followed by '7'.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary +=
      "0123?"
      "?=\\\"\n\0017";
  // Covers a nested file, an empty hidden file, a name with a space, quotes, a backslash, a
  // question mark and UTF-8 bytes, and binary contents.
  const std::pair<std::string, std::string> files[] = {
      {"index.html", "<p>accueil</p>"},
      {"b/z.js", "console.log(1);"},
      {"a/.hidden", ""},
      {"a b/\"odd\\name?\xC3\xA9.mjs", "export {};"},
      {"data.bin", binary},
  };
  for (const auto& [path, contents] : files) write(path, contents);
  ASSERT_EQ(run_tool(dir_ / "web", dir_ / "table.cpp").exit_code, 0);

  // The dump prints the script hash count, then for each entry its decompressed path length, path
  // bytes, body length and body bytes; the length prefixes let the reader split binary bodies and
  // names safely.
  std::ofstream(dir_ / "dump.cpp") << R"(
#include <brotli/decode.h>
#include <cstdio>
#include <vector>
#include "config/embedded_assets.hpp"
int main() {
  const auto table = config::embedded_asset_table();
  std::printf("%zu\n", table.script_hashes.size());
  for (const auto& entry : table.entries) {
    std::vector<unsigned char> out(1 << 16);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) return 1;
    std::printf("%zu\n", entry.path.size());
    std::fwrite(entry.path.data(), 1, entry.path.size(), stdout);
    std::printf("%zu\n", size);
    std::fwrite(out.data(), 1, size, stdout);
  }
}
)";
  // Compiles the dump together with the generated table and links the Brotli decoder; compiler
  // errors are kept in cc.txt for the failure message.
  const std::string build = "'" TELVANOR_TEST_CXX "' " TELVANOR_TEST_CXX_FLAGS
                            " -I '" TELVANOR_TEST_SOURCE_DIR "/src' -I '" TELVANOR_TEST_SOURCE_DIR "' '" +
                            (dir_ / "dump.cpp").string() + "' '" + (dir_ / "table.cpp").string() +
                            "' -lbrotlidec -o '" + (dir_ / "dump").string() + "' 2> '" +
                            (dir_ / "cc.txt").string() + "'";
  ASSERT_EQ(std::system(build.c_str()), 0) << assets_test::read_text(dir_ / "cc.txt");
  const std::string dump_command =
      "'" + (dir_ / "dump").string() + "' > '" + (dir_ / "dump.out").string() + "'";
  ASSERT_EQ(std::system(dump_command.c_str()), 0);

  // number reads digits up to the next newline and moves past it; bytes takes exactly count bytes,
  // so embedded newlines are not misread.
  const std::string dump = assets_test::read_text(dir_ / "dump.out");
  std::size_t at = 0;
  auto number = [&] {
    const std::size_t end = dump.find('\n', at);
    const std::size_t value = std::stoul(dump.substr(at, end - at));
    at = end + 1;
    return value;
  };
  auto bytes = [&](std::size_t count) {
    std::string out = dump.substr(at, count);
    at += count;
    return out;
  };
  // b/z.js and the .mjs file are the only scripts.
  EXPECT_EQ(number(), 2u);  // the two scripts
  std::map<std::string, std::string> expected;
  // The std::map orders keys as the table must, so "/a b/…" comes before "/a/.hidden" because a
  // space sorts below '/'.
  for (const auto& [path, contents] : files) expected["/" + path] = contents;
  for (const auto& [key, contents] : expected) {
    ASSERT_LT(at, dump.size());
    EXPECT_EQ(bytes(number()), key);
    EXPECT_EQ(bytes(number()), contents) << key;
  }
  // Every byte of the dump must be consumed, so no extra entry may appear.
  EXPECT_EQ(at, dump.size());
}

}  // namespace
