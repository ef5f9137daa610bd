#pragma once
// The process table read from /proc.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/process_table.hpp"

namespace platform {

class ProcProcessTable final : public ProcessTable {
 public:
  std::uint32_t current_process_id() override;
  std::vector<ProcessEntry> snapshot() override;
};

// One process's entry from /proc; nothing when it has gone or cannot be read.
std::optional<ProcessEntry> read_proc_process(std::uint32_t id);

// True when `id` is `root` or one of its descendants (at most `max_depth` parent links up).
bool is_in_process_tree(std::uint32_t id, std::uint32_t root, int max_depth = 48);

}  // namespace platform
