// Holds off thread cancellation for a scope: for the calls that are
// cancellation points but never wait on the network (close, reading the
// library's own file), made from code that must not unwind.
#pragma once

#include <pthread.h>

namespace dbwire::platform {

class NoCancellation {
 public:
  NoCancellation() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() { pthread_setcancelstate(previous_, nullptr); }
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace dbwire::platform
