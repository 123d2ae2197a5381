// POSIX process services: process id, the call mutex, the library's own
// path, the program's path and the library's version stamp.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace dbwire::platform {

std::uint32_t ProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

// ---- the call mutex ------------------------------------------------------------
//
// A process-private, recursive, robust pthread mutex. Private, because a lock
// that lives in a named shared memory object can be pre-made, read and
// rewritten by any other process of the same user (or by anyone, when it was
// created world-writable), outlives a process that is killed, and is shared
// with a forked child: nothing another process can reach is worth the one
// thing a name gives, a lock shared by two copies of the library in one
// process (the dynamic linker loads one copy per soname, so that takes two
// files of the library). Robust, so that a thread that ends while holding it
// is reported (EOWNERDEAD, the counterpart of WAIT_ABANDONED). The name is
// not used here.
//
// Taking it costs one atomic operation when it is free (trylock); only when
// another thread holds it does the caller read the clock and sleep in the
// kernel until it is released or the deadline passes. The deadline is on the
// monotonic clock where the C library allows it, so setting the wall clock
// neither shortens nor stretches the wait.

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
#define DBWIRE_MONOTONIC_WAIT 1  // pthread_mutex_clocklock
#endif

// ThreadSanitizer intercepts pthread_mutex_trylock, _timedlock and _unlock,
// but not pthread_mutex_clocklock: without telling it about the timed wait it
// would see an unlock of a mutex it never saw locked.
#if defined(__SANITIZE_THREAD__)
#define DBWIRE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DBWIRE_TSAN 1
#endif
#endif
#if defined(DBWIRE_TSAN) && defined(DBWIRE_MONOTONIC_WAIT)
extern "C" {
void __tsan_mutex_pre_lock(void* addr, unsigned flags);
int __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion);
}
namespace {
constexpr unsigned kTsanTryLockFailed = 1u << 5;  // __tsan_mutex_try_lock_failed
void AnnotateBeforeWait(void* m) noexcept { __tsan_mutex_pre_lock(m, 0); }
void AnnotateAfterWait(void* m, bool obtained) noexcept {
  __tsan_mutex_post_lock(m, obtained ? 0 : kTsanTryLockFailed, 0);
}
}  // namespace
#else
namespace {
void AnnotateBeforeWait(void*) noexcept {}
void AnnotateAfterWait(void*, bool) noexcept {}
}  // namespace
#endif

struct MutexHandle {
  pthread_mutex_t mutex;
};

MutexHandle* MutexOpen(const char* /*name*/) noexcept {
  auto* m = new (std::nothrow) MutexHandle;
  if (m == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc == 0) {
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  if (rc != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

namespace {

LockResult Outcome(pthread_mutex_t* mutex, int rc) noexcept {
  if (rc == 0) return LockResult::Obtained;
  if (rc == EOWNERDEAD) {
    // The caller owns it now; make it usable again for the next taker.
    pthread_mutex_consistent(mutex);
    return LockResult::Abandoned;
  }
  return LockResult::Busy;
}

}  // namespace

LockResult MutexLock(MutexHandle* m, std::uint32_t timeoutMs) noexcept {
  int rc = pthread_mutex_trylock(&m->mutex);
  if (rc != EBUSY) return Outcome(&m->mutex, rc);

  timespec deadline{};
#ifdef DBWIRE_MONOTONIC_WAIT
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#else
  constexpr clockid_t kClock = CLOCK_REALTIME;
#endif
  ::clock_gettime(kClock, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  AnnotateBeforeWait(&m->mutex);
#ifdef DBWIRE_MONOTONIC_WAIT
  while ((rc = pthread_mutex_clocklock(&m->mutex, kClock, &deadline)) == EINTR) {
#else
  while ((rc = pthread_mutex_timedlock(&m->mutex, &deadline)) == EINTR) {
#endif
  }
  AnnotateAfterWait(&m->mutex, rc == 0 || rc == EOWNERDEAD);
  return Outcome(&m->mutex, rc);
}

void MutexUnlock(MutexHandle* m) noexcept { pthread_mutex_unlock(&m->mutex); }

void MutexClose(MutexHandle* m) noexcept {
  if (m == nullptr) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

// ---- paths -------------------------------------------------------------------------

int ModuleFilePath(char* buffer, std::size_t capacity) noexcept {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0) return ENOENT;
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return -1;
  // dladdr names the file as it was loaded; a relative name is made
  // absolute so a later read does not depend on the working directory.
  char resolved[4096];
  const char* name = info.dli_fname;
  if (::realpath(name, resolved)) {
    name = resolved;
  } else {
    // The main program may be named by a bare argv[0]; the kernel knows it.
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return -1;
    resolved[n] = '\0';
    name = resolved;
  }
  std::size_t n = std::strlen(name);
  if (n + 1 > capacity) return -1;
  std::memcpy(buffer, name, n + 1);
  return 0;
}

bool ProgramFilePath(char* buffer, std::size_t capacity) noexcept {
  if (capacity == 0) return false;
  ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  return true;
}

}  // namespace dbwire::platform
