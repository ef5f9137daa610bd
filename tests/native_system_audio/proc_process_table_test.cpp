// The process table read from /proc.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/audio/proc_process_table.hpp"

namespace {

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

TEST(ProcProcessTable, ProcessTreeFollowsParentLinks) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto own = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(platform::is_in_process_tree(static_cast<std::uint32_t>(child), own));
  EXPECT_TRUE(platform::is_in_process_tree(own, own));
  EXPECT_FALSE(platform::is_in_process_tree(own, static_cast<std::uint32_t>(child)));
  EXPECT_FALSE(platform::is_in_process_tree(static_cast<std::uint32_t>(child), own, 0));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
