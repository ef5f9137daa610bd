#pragma once
// The process table read from /proc.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/process_table.hpp"

namespace platform {

class ProcProcessTable final : public ProcessTable {
 public:
  std::uint32_t current_process_id() override;
  std::vector<ProcessEntry> snapshot() override;
};

// The fields of /proc/PID/stat that the table uses: "pid (comm) state ppid ...".
struct StatFields {
  std::string comm;
  std::uint32_t parent_id = 0;
};
// Nothing when the text is not of that shape.
std::optional<StatFields> parse_proc_stat(std::string_view text);

// One process's entry from /proc; nothing when it has gone or cannot be read.
std::optional<ProcessEntry> read_proc_process(std::uint32_t id);

// True when `id` is `root` or one of its descendants (at most `max_depth` parent links up).
bool is_in_process_tree(std::uint32_t id, std::uint32_t root, int max_depth = 48);

}  // namespace platform
