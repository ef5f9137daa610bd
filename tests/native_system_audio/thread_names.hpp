#pragma once
// This process's threads as the system lists them, for tests that check that
// a named thread runs or has ended.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace system_audio_test {

// Names of this process's threads (at most 15 bytes each).
std::vector<std::string> thread_names();
// How many threads bear `name` now.
long threads_named(std::string_view name);
// Waits (bounded) until no thread bears `name`. The system still lists a
// thread for a moment after it was joined, so a check made at once can see
// one that has ended; only a thread that keeps running outlasts the bound.
bool wait_no_thread_named(std::string_view name,
                          std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

}  // namespace system_audio_test
