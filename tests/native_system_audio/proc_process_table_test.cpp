// The process table read from /proc.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/audio/proc_process_table.hpp"

namespace {

// Finds the entry whose id is this process's pid. Its executable name must be the test binary's
// own name.
TEST(ProcProcessTable, ListsThisProcessWithItsParentAndExecutable) {
  platform::ProcProcessTable table;
  std::uint32_t own = table.current_process_id();
  EXPECT_EQ(own, static_cast<std::uint32_t>(::getpid()));
  auto entries = table.snapshot();
  auto self = std::ranges::find(entries, own, &platform::ProcessEntry::id);
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->parent_id, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->executable_name, "system_audio_unit_tests");
}

// The child pauses so that it stays alive while the tree is checked.
TEST(ProcProcessTable, ProcessTreeFollowsParentLinks) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto own = static_cast<std::uint32_t>(::getpid());
  // A child is in its parent's tree, and a process is in its own tree, but a parent is not in its
  // child's tree.
  EXPECT_TRUE(platform::is_in_process_tree(static_cast<std::uint32_t>(child), own));
  EXPECT_TRUE(platform::is_in_process_tree(own, own));
  EXPECT_FALSE(platform::is_in_process_tree(own, static_cast<std::uint32_t>(child)));
  // With 0 as the third argument, the same child-under-parent check answers false.
  EXPECT_FALSE(platform::is_in_process_tree(static_cast<std::uint32_t>(child), own, 0));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ProcProcessTable, ANameHoldingParenthesesAndALineBreakKeepsItsRealParent) {
  // A name written to look like the end of the fields, with parent 1, on the
  // stat text's first line.
  int ready[2];
  // The pipe makes the parent wait until the child has renamed itself, so the stat text read below
  // already holds the crafted name.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "x) S 1\n) (", 0, 0, 0);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  // The fields must be taken after the last ')', or the fake "S 1" inside the name would give a
  // parent of 1.
  auto entry = platform::read_proc_process(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->parent_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(platform::is_in_process_tree(static_cast<std::uint32_t>(child),
                                           static_cast<std::uint32_t>(::getpid())));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Each case gives the stat text, the expected parent (none when parsing must fail) and the name
// between the first '(' and the last ')'.
TEST(ProcStat, FieldsFollowTheLastParenthesis) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> parent;
    const char* comm;
  };
  // The failing cases cover a missing parent, a negative parent, 4294967296 (one past the uint32
  // maximum), a missing '(', parentheses in reverse order, and empty text.
  const Case cases[] = {
      {"12 (bash) S 7 12 12 0", 7, "bash"},
      {"12 (a) b) R 9 1", 9, "a) b"},
      {"12 (x) S 1\n) () S 40 12 12\n", 40, "x) S 1\n) ("},
      {"12 (x) S", std::nullopt, ""},
      {"12 (x) S -1", std::nullopt, ""},
      {"12 (x) S 4294967296", std::nullopt, ""},
      {"12 x) S 3", std::nullopt, ""},
      {"12 ) (x S 3", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& test : cases) {
    auto fields = platform::parse_proc_stat(test.text);
    ASSERT_EQ(fields.has_value(), test.parent.has_value()) << test.text;
    // A failed parse has nothing more to compare once its has_value result matched.
    if (!fields) continue;
    EXPECT_EQ(fields->parent_id, *test.parent) << test.text;
    EXPECT_EQ(fields->comm, test.comm) << test.text;
  }
}

}  // namespace
