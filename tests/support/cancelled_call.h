// A call that a test cancels (pthread_cancel) while it waits for a reply
// that never comes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dbwire.h"

#if defined(__SANITIZE_ADDRESS__)
#define DBWIRE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBWIRE_TEST_ASAN 1
#endif
#endif

#ifdef DBWIRE_TEST_ASAN
// A cancelled thread's unwind resumes from a landing pad through
// AddressSanitizer's __asan_handle_no_return, which asks sigaltstack for the
// signal stack before it clears the poison that the frames skipped by the
// unwind left behind; the interceptor then checks its own result variable
// against that stale poison and, depending on where the cancellation caught
// the thread, reports a stack-buffer-overflow in the runtime itself
// (google/sanitizers issue 1399). Neither the library nor the tests call
// sigaltstack, so reports from that interceptor are only ever this one.
// (Weak, so that more than one file of a program may include this.)
extern "C" __attribute__((weak, used, visibility("default"))) const char* __asan_default_suppressions() {
  return "interceptor_name:sigaltstack\n";
}
#endif

namespace dbwire::test {

struct CancelledCall {
  std::int32_t handle;
  std::atomic<bool> returned{false};
};

// The thread's function: CloseDb(handle, 3), whose reply the server withholds.
inline void* CallThatWaits(void* arg) {
  auto* call = static_cast<CancelledCall*>(arg);
  CloseDb(call->handle, 3);
  call->returned = true;
  return nullptr;
}

// Runs the call on a thread of its own until waiting() says that the server
// has its request, then meanwhile(), then cancels the thread and joins it.
// True when the thread ended cancelled, without the call returning.
template <class Waiting, class Meanwhile>
bool CancelWhileItWaits(CancelledCall& call, Waiting waiting, Meanwhile meanwhile) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, CallThatWaits, &call) != 0) return false;
  const bool waited = waiting();  // it waits in recv, holding its lock
  meanwhile();
  pthread_cancel(thread);
  void* exit = nullptr;
  pthread_join(thread, &exit);
  return waited && exit == PTHREAD_CANCELED && !call.returned;
}

}  // namespace dbwire::test
