#pragma once
// Handing memory that the process has freed back to the system.

namespace fw {

// Returns the free pages that the C library's allocator keeps for later
// (those at the top of its heaps and those in the middle); true when any
// went back. Any thread, at a moment when a short pause does not matter.
bool give_back_free_memory();

}  // namespace fw
