#pragma once
// A program's side of the clipboard, as any X11 application would hold it:
// its own connection and window, owner of CLIPBOARD, answering conversion
// requests on a thread of its own (large texts incrementally).

#include <atomic>
#include <string>
#include <thread>

namespace clipboard_test {

enum class Offer {
  kUtf8Text,    // UTF8_STRING (and TARGETS)
  kLatin1Only,  // refuses UTF8_STRING, answers STRING with the bytes as given
  kSilent,      // never answers
  kImageOnly,   // answers image/png only
};

class ClipboardOwner {
 public:
  // `incremental_above`: texts longer than this go over INCR in pieces of
  // `piece` bytes.
  ClipboardOwner(Offer offer, std::string bytes, std::size_t incremental_above = 256 * 1024,
                 std::size_t piece = 64 * 1024);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // True once the selection is ours.
  bool owns() const { return owns_.load(); }
  // Conversion requests seen so far.
  int requests() const { return requests_.load(); }

 private:
  void serve();

  Offer offer_;
  std::string bytes_;
  std::size_t incremental_above_;
  std::size_t piece_;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> owns_{false};
  std::atomic<bool> started_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Leaves the clipboard with no owner at all.
void clear_clipboard_owner();

}  // namespace clipboard_test
