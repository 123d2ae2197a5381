// A call that a test cancels (pthread_cancel) while it waits for a reply
// that never comes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dbwire.h"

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
