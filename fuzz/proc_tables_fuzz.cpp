// What /proc hands over: a process's stat text (whose name field any process
// chooses) and the kernel's TCP socket tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_capture/loopback_peer.hpp"
#include "platform/audio/proc_process_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto stat = platform::parse_proc_stat(text)) {
    // The name lies between the first '(' and the last ')'.
    if (stat->comm.size() + 2 > text.size()) std::abort();
  }
  // A loopback connection 127.0.0.1:40000 -> 127.0.0.1:8765, as both tables
  // write it.
  const native_capture::TcpEnds ends{0x0100007f, 8765, 0x0100007f, 40000};
  (void)native_capture::peer_user_id_in_proc_table(text, ends, false);
  (void)native_capture::peer_user_id_in_proc_table(text, ends, true);
  return 0;
}
