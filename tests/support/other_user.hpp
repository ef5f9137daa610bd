#pragma once
// Running part of a test as an ordinary user (nobody), for permission cases
// that root would pass.

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace telvanor_test {

inline constexpr unsigned kNobody = 65534;

// Runs `work` on a thread of its own that holds nobody's credentials. The
// kernel keeps credentials per thread: the raw system calls change only that
// thread's, where the C library's wrappers would change every thread's. No
// fork: the child of a threaded process may not even allocate. False when the
// credentials could not be changed (then `work` did not run).
template <class Work>
bool as_another_user(Work&& work) {
  bool switched = false;
  std::thread thread([&] {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
      return;
    }
    switched = true;
    work();
  });
  thread.join();
  return switched;
}

}  // namespace telvanor_test
