#pragma once
// The processes of the machine, as the recording thread needs them to find the
// process tree it leaves out of the mix.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;  // 0 when the process has none
  std::string executable_name;  // file name only, valid UTF-8
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::uint32_t current_process_id() = 0;
  // Every process that could be read; empty when the table cannot be read at
  // all, and what was read so far when reading stops midway.
  virtual std::vector<ProcessEntry> snapshot() = 0;
};

}  // namespace platform
