#pragma once
// Starting helper programs found on PATH, with the arguments passed as they are
// (no shell is involved).

#include <expected>
#include <string>
#include <vector>

namespace platform {

// Starts `program` and waits for it: its exit code (128 + signal when killed).
std::expected<int, std::string> run_and_wait(const std::string& program,
                                             const std::vector<std::string>& args);
// Starts `program` without waiting; the child is reaped in the background.
std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& args);

}  // namespace platform
