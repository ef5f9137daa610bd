/*
 * Runs ThreadShared bodies on pthreads. start_native_thread gives the new thread a heap-allocated
 * shared_ptr, which thread_entry takes over, so the state stays alive for the thread and for the
 * JoinHandle that later reads failure. The pthread_t comes back as an unsigned long.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace base::detail {
namespace {

void* thread_entry(void* raw) {
  auto* holder = static_cast<std::shared_ptr<ThreadShared>*>(raw);
  // Moving out before the delete frees the heap holder while shared keeps the state alive.
  std::shared_ptr<ThreadShared> shared = std::move(*holder);
  delete holder;
  if (!shared->name.empty()) {
    // Linux thread names are limited to 16 bytes including the terminator, and a longer name makes
    // the call fail.
    std::string visible = shared->name.substr(0, 15);
    pthread_setname_np(pthread_self(), visible.c_str());
  }
  try {
    shared->body();
  } catch (const std::exception& error) {
    // join reads failure only after pthread_join, which orders this write before that read.
    shared->failure = error.what();
  } catch (...) {
    shared->failure = "thread ended abnormally";
  }
  shared->body = nullptr;  // release captured inputs on the thread that owned them
  return nullptr;
}

}  // namespace

std::expected<unsigned long, std::string> start_native_thread(std::shared_ptr<ThreadShared> shared,
                                                              std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size != 0) {
    // An unacceptable size, such as one below the system minimum, fails here and comes back as the
    // system's text.
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attributes);
      return std::unexpected(std::string(std::strerror(rc)));
    }
  }
  auto* holder = new std::shared_ptr<ThreadShared>(std::move(shared));
  pthread_t thread{};
  int rc = pthread_create(&thread, &attributes, thread_entry, holder);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // The thread never started, so the holder is still owned here and must be freed.
    delete holder;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return static_cast<unsigned long>(thread);
}

void join_native_thread(unsigned long handle) {
  pthread_join(static_cast<pthread_t>(handle), nullptr);
}

void detach_native_thread(unsigned long handle) {
  pthread_detach(static_cast<pthread_t>(handle));
}

}  // namespace base::detail
