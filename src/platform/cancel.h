// Thread cancellation (pthread_cancel) reaches the library as a forced
// unwind from a blocking socket call. It must run through every frame up to
// the application's: the handlers that swallow every exception rethrow it.
#pragma once

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <exception>
#define DBWIRE_FORCED_UNWIND 1
#endif

namespace dbwire::platform {

// Inside a catch (...): whether the exception being handled is a thread's
// cancellation, which the handler must rethrow. The forced unwind is the one
// exception that is not a C++ object (the C library raises it), so it has no
// exception_ptr. It is told apart this way rather than with a handler for
// abi::__forced_unwind&: such a handler binds its reference to the null
// object that the runtime gives a foreign exception.
inline bool Cancelling() noexcept {
#ifdef DBWIRE_FORCED_UNWIND
  return !std::current_exception();
#else
  return false;
#endif
}

}  // namespace dbwire::platform
