// POSIX process services: process id, the call mutex, the library's own
// path, the program's path and the library's version stamp.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace dbwire::platform {

std::uint32_t ProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

// ---- the call mutex ------------------------------------------------------------
//
// The mutex lives in a shared memory object named after the mutex ("/" +
// "DEDUZADE_<pid>"), so every copy of the library loaded into the process
// maps the same lock, as a named mutex does on Windows. It is a robust,
// recursive, process-shared pthread mutex: robust so that a thread that dies
// holding it is reported (EOWNERDEAD, the counterpart of WAIT_ABANDONED);
// process-shared because each copy maps the page at its own address.

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
#define DBWIRE_MONOTONIC_WAIT 1  // pthread_mutex_clocklock
#endif

namespace {

struct SharedMutex {
  std::atomic<int> state;  // 0 new, 1 being initialised, 2 ready
  std::atomic<int> users;  // copies of the library that have it open
  pthread_mutex_t mutex;
};

}  // namespace

struct MutexHandle {
  SharedMutex* shared;
  bool named;  // in the shared memory object (else private to this copy)
  char name[80];
};

namespace {

// Maps the named object, creating it at its full size if needed; null when
// the system offers no shared memory here.
SharedMutex* MapNamed(const char* name) noexcept {
  int fd = ::shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* p = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(SharedMutex)) ||
                                ::ftruncate(fd, sizeof(SharedMutex)) == 0))
    p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(p);
}

SharedMutex* MapPrivate() noexcept {
  void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(p);
}

// The first opener initialises the mutex; the others wait for it to be ready.
bool Ready(SharedMutex* shared) noexcept {
  int expected = 0;
  if (shared->state.compare_exchange_strong(expected, 1)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    shared->state.store(2);
    return true;
  }
  // Another copy is initialising it right now; that takes microseconds. An
  // object left half-made by a process that died is not waited on for ever.
  for (int i = 0; i < 100000 && shared->state.load() != 2; ++i) ::sched_yield();
  return shared->state.load() == 2;
}

}  // namespace

MutexHandle* MutexOpen(const char* name) noexcept {
  auto* h = new (std::nothrow) MutexHandle{};
  if (h == nullptr) return nullptr;
  std::snprintf(h->name, sizeof h->name, "/%s", name);
  h->shared = MapNamed(h->name);
  h->named = h->shared != nullptr;
  if (h->shared && !Ready(h->shared)) {
    ::munmap(h->shared, sizeof(SharedMutex));
    h->shared = nullptr;
    h->named = false;
  }
  // Without shared memory (a sandbox without /dev/shm, say) the lock still
  // serialises this copy's calls; it is just not shared with other copies.
  if (h->shared == nullptr && (h->shared = MapPrivate()) != nullptr && !Ready(h->shared)) {
    ::munmap(h->shared, sizeof(SharedMutex));
    h->shared = nullptr;
  }
  if (h->shared == nullptr) {
    delete h;
    return nullptr;
  }
  h->shared->users.fetch_add(1);
  return h;
}

LockResult MutexLock(MutexHandle* m, std::uint32_t timeoutMs) noexcept {
  timespec deadline{};
  // The wait is measured on the monotonic clock where the C library allows
  // it, so setting the wall clock neither shortens nor stretches it.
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
  int rc;
#ifdef DBWIRE_MONOTONIC_WAIT
  while ((rc = pthread_mutex_clocklock(&m->shared->mutex, kClock, &deadline)) == EINTR) {
#else
  while ((rc = pthread_mutex_timedlock(&m->shared->mutex, &deadline)) == EINTR) {
#endif
  }
  if (rc == 0) return LockResult::Obtained;
  if (rc == EOWNERDEAD) {
    // The caller owns it now; make it usable again for the next taker.
    pthread_mutex_consistent(&m->shared->mutex);
    return LockResult::Abandoned;
  }
  return LockResult::Busy;
}

void MutexUnlock(MutexHandle* m) noexcept { pthread_mutex_unlock(&m->shared->mutex); }

void MutexClose(MutexHandle* m) noexcept {
  if (m == nullptr) return;
  if (m->shared->users.fetch_sub(1) == 1 && m->named) {
    // The last copy to close removes the name, as the system does when the
    // last handle to a named mutex is closed.
    ::shm_unlink(m->name);
  }
  ::munmap(m->shared, sizeof(SharedMutex));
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
