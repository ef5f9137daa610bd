/*
 * Tests the text-only path functions. Each expected value pins a rule: normalization keeps a
 * trailing slash and drops a ".." that would climb above the root. Join normalizes the whole
 * concatenation, while resolve restarts at the last absolute part and falls back to the working
 * directory.
 */
#include <gtest/gtest.h>

#include "framework/plugins/path_ops.hpp"

namespace {

namespace ops = fw::path_ops;

TEST(PathOps, Normalize) {
  // Worked cases: in "a/../.." the first ".." removes "a" and the second has nothing left to
  // remove, so it stays as "..". "a/b/../../" empties to "." but keeps its trailing slash as "./".
  // A trailing "." leaves no slash behind, as in "a/b".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//a//b", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../a/./b/", "../a/b/"},
      {"a/b/../../", "./"},
      {"/a/b/", "/a/b/"},
      {"a//b/.", "a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ops::normalize(in), out) << in;
}

TEST(PathOps, JoinAndResolve) {
  EXPECT_EQ(ops::join({"/home/u", "docs", "../pics", "a.png"}), "/home/u/pics/a.png");
  EXPECT_EQ(ops::join({"", ""}), ".");
  EXPECT_EQ(ops::join({"a", "/b"}), "a/b");  // joining never restarts at an absolute part
  // Resolve restarts at "/b", appends "c", and drops the trailing slash, unlike normalize.
  EXPECT_EQ(ops::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
  // "/cwd/a/../b" normalizes to "/cwd/b".
  EXPECT_EQ(ops::resolve({"a", "../b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(ops::resolve({}, "/cwd"), "/cwd");
  EXPECT_EQ(ops::resolve({"/"}, "/cwd"), "/");
}

// A leading dot (".bashrc"), a trailing dot or ".." gives no extension. Only the last dot counts,
// so "file.tar.gz" gives "gz".
TEST(PathOps, DirnameBasenameExtname) {
  const std::tuple<const char*, const char*, std::optional<std::string>, std::optional<std::string>> cases[] =
      {
          // path, dirname, basename, extname
          {"/a/b/file.tar.gz", "/a/b", "file.tar.gz", "gz"},
          {"/a/b/", "/a", "b", std::nullopt},
          {"file.txt", ".", "file.txt", "txt"},
          {"/file", "/", "file", std::nullopt},
          {"/", "/", std::nullopt, std::nullopt},
          {"", ".", std::nullopt, std::nullopt},
          {"/home/.bashrc", "/home", ".bashrc", std::nullopt},
          {"a/b.", "a", "b.", std::nullopt},
          {"a/..", "a", "..", std::nullopt},
      };
  for (const auto& [path, dir, base, ext] : cases) {
    EXPECT_EQ(ops::dirname(path), dir) << path;
    EXPECT_EQ(ops::basename(path, std::nullopt), base) << path;
    EXPECT_EQ(ops::extname(path), ext) << path;
  }
  EXPECT_EQ(ops::basename("/x/app.conf", ".conf"), "app");
  EXPECT_EQ(ops::basename("/x/.conf", ".conf"), ".conf");  // the suffix alone is the whole name
  EXPECT_EQ(ops::basename("/x/app.conf", ".txt"), "app.conf");
}

TEST(PathOps, IsAbsolute) {
  EXPECT_TRUE(ops::is_absolute("/"));
  EXPECT_TRUE(ops::is_absolute("/a"));
  EXPECT_FALSE(ops::is_absolute("a/b"));
  EXPECT_FALSE(ops::is_absolute(""));
  EXPECT_FALSE(ops::is_absolute("~/a"));
}

}  // namespace
