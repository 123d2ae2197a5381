// Thread cancellation (pthread_cancel) reaches the library as a forced
// unwind from a blocking socket call. It must run through every frame up to
// the application's: the handlers that swallow every exception rethrow it.
#pragma once

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <cxxabi.h>
#define DBWIRE_FORCED_UNWIND 1
#endif
