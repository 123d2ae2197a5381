// The call mutex on POSIX systems: process-private, recursive, with a timed
// wait and abandoned-owner detection.
//
// Private, because a lock that lives in a named shared memory object can be
// pre-made, read and rewritten by any other process of the same user (or by
// anyone, when it was created world-writable), outlives a process that is
// killed, and is shared with a forked child: nothing another process can
// reach is worth the one thing a name gives, a lock shared by two copies of
// the library in one process (the dynamic linker loads one copy per soname,
// so that takes two files of the library). The name is not used here.
//
// Every locked call takes and releases it, so the uncontended path is kept to
// one atomic operation each way; only a held mutex costs a clock read and a
// sleep in the kernel until it is released or the 5000 ms deadline passes,
// on the monotonic clock, so setting the wall clock neither shortens nor
// stretches the wait.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace dbwire::platform {
namespace {

pthread_mutex_t gTableMutex = PTHREAD_MUTEX_INITIALIZER;

void TakeTable() { pthread_mutex_lock(&gTableMutex); }
void GiveTable() { pthread_mutex_unlock(&gTableMutex); }

}  // namespace

void TableLock() noexcept {
  // A fork while another thread holds the table would leave the child's copy
  // held for ever: the fork takes it first and both sides give it back.
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(TakeTable, GiveTable, GiveTable); });
  TakeTable();
}

void TableUnlock() noexcept { GiveTable(); }

}  // namespace dbwire::platform

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdint>

namespace dbwire::platform {

// On Linux: a futex word holding the owner's thread id (0: free) and a depth
// count kept by the owner. Taking a free mutex is one compare-and-swap, a
// nested take one comparison; releasing is one exchange, and a system call
// only when a thread sleeps on it. (A robust pthread mutex spends about a
// hundred instructions per take and release on its robust list.)
//
// Under contention a release does not hand the mutex to a waiter: it frees
// it and wakes one sleeper, and whoever comes first takes it. A thread that
// calls again straight away usually does, so the calls go on without waiting
// for a sleeper to be scheduled (a strict hand-off would put that wake-up
// into every call: the convoy). Two things keep this from costing more than
// it saves:
// - one sleeper at a time is woken: while a woken thread has not yet looked
//   at the mutex, a release wakes nobody more, so a busy machine does not
//   fill its run queues with threads that only find the mutex taken again;
// - when the wakes are futile (kFutileWakes in a row found it taken back),
//   releases wake nobody while one sleeper, the watcher, looks every
//   kWatchSliceMs: the thread that takes it back pays no system call and
//   no sleeper is woken in vain per call; a watcher that finds it free ends
//   this at once (at most kWatchSliceMs of a free mutex, once);
// - nobody waits for ever behind a thread that keeps taking it back: when no
//   thread that slept has had the mutex for kFairnessMs, the release hands
//   it over (the word becomes kHandedOver, which only a thread that slept
//   may take), so a waiter is served long before its 5000 ms run out.
//
// A thread that ends while holding it is found by its id: a waiter that
// slept a whole slice of 100 ms without being woken asks the kernel whether
// the owner still exists (tgkill with signal 0), and takes the mutex over
// as abandoned, the counterpart of WAIT_ABANDONED. (An owner that ended
// never releases, so its waiters sleep whole slices; asking on every wait
// would cost a system call per call whenever the owner changes.)
// ThreadSanitizer follows the lock through its atomics (the take is an
// acquire, the release a release), so it needs no annotation.

struct MutexHandle {
  std::atomic<std::uint32_t> owner{0};
  std::atomic<std::uint32_t> waiters{0};         // threads between the count and the end of their sleep
  std::atomic<std::uint32_t> woken{0};           // 1: a woken sleeper has not yet looked at the mutex
  std::atomic<std::uint32_t> futile{0};          // wakes in a row whose sleeper found it taken again
  std::atomic<std::uint32_t> watcher{0};         // 1: a sleeper looks every kWatchSliceMs
  std::uint32_t depth = 0;                       // written only by the owner
  std::atomic<std::int64_t> sleeperServedNs{0};  // when a thread that slept last took it
};

namespace {

// Released to a thread that slept: never a thread id (those stay below 2^22).
constexpr std::uint32_t kHandedOver = 0xFFFFFFFFu;
constexpr long kSleepSliceMs = 100;
constexpr long kWatchSliceMs = 1;
constexpr long kWatchSlicesPerAsk = kSleepSliceMs / kWatchSliceMs;
constexpr std::uint32_t kFutileWakes = 3;
constexpr std::int64_t kFairnessMs = 20;

// The calling thread's id, asked of the kernel once per thread. A forked
// child's only thread has a new id, so the child forgets the parent's.
__attribute__((tls_model("initial-exec"))) thread_local std::uint32_t tCachedId = 0;

void ForgetIdInChild() { tCachedId = 0; }

std::uint32_t ThisThread() noexcept {
  if (tCachedId == 0) tCachedId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return tCachedId;
}

bool ThreadExists(std::uint32_t id) noexcept {
  return ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::int64_t NowNs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// True when a release cut the sleep short (a wake, or the word changed
// before it began); false when it ran out or a signal broke it.
bool Sleep(std::atomic<std::uint32_t>* word, std::uint32_t seen, long ms) noexcept {
  timespec span{ms / 1000, (ms % 1000) * 1000000L};
  long rc =
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, &span, nullptr, 0);
  return rc == 0 || errno == EAGAIN;
}

// Wakes one sleeper, unless a woken one has yet to look at the mutex.
void WakeOne(MutexHandle* m) noexcept {
  if (m->woken.exchange(1) != 0) return;
  long n = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m->owner), FUTEX_WAKE_PRIVATE, 1, nullptr,
                     nullptr, 0);
  // Nobody asleep (a waiter between its count and its sleep finds the word
  // changed and looks again): no woken thread will clear the mark.
  if (n <= 0) m->woken.store(0);
}

// The word says "handed over": one sleeper is woken to take it. With nobody
// asleep to take it (the counted waiters are all on their way in or out)
// the mutex is freed instead, so that it is never left to wait for a sleep
// slice to run out.
void HandOver(MutexHandle* m) noexcept {
  if (m->woken.exchange(1) != 0) return;  // the woken one takes it
  long n = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m->owner), FUTEX_WAKE_PRIVATE, 1, nullptr,
                     nullptr, 0);
  if (n > 0) return;
  m->woken.store(0);
  std::uint32_t seen = kHandedOver;
  m->owner.compare_exchange_strong(seen, 0);  // fails only when a waiter took it
}

LockResult Took(MutexHandle* m, bool slept, LockResult result) noexcept {
  m->depth = 1;
  if (slept) m->sleeperServedNs.store(NowNs(), std::memory_order_relaxed);
  return result;
}

// The contended path: sleep until the owner releases it, or is found gone,
// or the deadline passes.
__attribute__((noinline)) LockResult Wait(MutexHandle* m, std::uint32_t self, std::uint32_t timeoutMs) noexcept {
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
  bool slept = false;     // may take a mutex handed over
  bool ask = false;       // the last sleep ran out unwoken: is the owner still there?
  bool watching = false;  // this thread is the watcher
  long watchedSlices = 0;
  LockResult result = LockResult::Busy;
  for (;;) {
    std::uint32_t seen = m->owner.load();
    if (seen == 0 || (seen == kHandedOver && slept)) {
      if (m->owner.compare_exchange_strong(seen, self)) {
        // Found free after a sleep: releases that wake nobody would have
        // left it free, so they wake again.
        if (seen == 0 && slept) m->futile.store(0, std::memory_order_relaxed);
        result = Took(m, slept, LockResult::Obtained);
        break;
      }
      continue;
    }
    if (ask && seen != kHandedOver && !ThreadExists(seen)) {
      if (m->owner.compare_exchange_strong(seen, self)) {
        result = Took(m, slept, LockResult::Abandoned);
        break;
      }
      continue;
    }
    const long left = static_cast<long>((deadline - NowNs()) / 1000000);
    if (left <= 0) {
      // A mutex handed over to the waiters is this one's as much as anyone's.
      seen = kHandedOver;
      if (slept && m->owner.compare_exchange_strong(seen, self)) result = Took(m, slept, LockResult::Obtained);
      break;
    }
    long slice = kSleepSliceMs;
    if (m->futile.load(std::memory_order_relaxed) >= kFutileWakes) {
      std::uint32_t none = 0;
      if (!watching) watching = m->watcher.compare_exchange_strong(none, 1);
      if (watching) slice = kWatchSliceMs;
    } else if (watching) {
      m->watcher.store(0);
      watching = false;
    }
    m->waiters.fetch_add(1);
    const bool cut = Sleep(&m->owner, seen, left < slice ? left : slice);
    slept = true;
    m->woken.store(0);  // before the look at the word: a release after it wakes again
    m->waiters.fetch_sub(1);
    // The owner is asked after a whole slice unwoken (the watcher's slices
    // add up to one first).
    ask = !cut && (slice == kSleepSliceMs || ++watchedSlices % kWatchSlicesPerAsk == 0);
    if (cut) {
      const std::uint32_t now = m->owner.load(std::memory_order_relaxed);
      const std::uint32_t f = m->futile.load(std::memory_order_relaxed);
      if (now != 0 && now != kHandedOver && f < kFutileWakes) m->futile.store(f + 1, std::memory_order_relaxed);
    } else if (slice == kSleepSliceMs && m->owner.load(std::memory_order_relaxed) == 0) {
      // Found free at the end of a long sleep: the watcher is not watching
      // (it ended inside its wait); another may take its place.
      m->watcher.store(0);
    }
  }
  if (watching) m->watcher.store(0);
  return result;
}

// After a release that found waiters counted: hands the mutex over when no
// thread that slept has had it for kFairnessMs (unless it was taken again
// already: then that owner's release looks at the waiters); else wakes one,
// unless the wakes were futile (the releasing thread took the mutex back
// before the woken one could) and a watcher looks within kWatchSliceMs
// whether it was left free.
__attribute__((noinline)) void AfterContendedRelease(MutexHandle* m) noexcept {
  if (NowNs() - m->sleeperServedNs.load(std::memory_order_relaxed) >= kFairnessMs * 1000000) {
    std::uint32_t seen = 0;
    if (m->owner.compare_exchange_strong(seen, kHandedOver)) HandOver(m);
    return;
  }
  if (m->futile.load(std::memory_order_relaxed) >= kFutileWakes && m->watcher.load() != 0) return;
  WakeOne(m);
}

}  // namespace

MutexHandle* MutexOpen(const char* /*name*/) noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, ForgetIdInChild); });
  return new (std::nothrow) MutexHandle;
}

LockResult MutexLock(MutexHandle* m, std::uint32_t timeoutMs) noexcept {
  const std::uint32_t self = ThisThread();
  std::uint32_t seen = 0;
  LockResult result;
  if (m->owner.compare_exchange_strong(seen, self, std::memory_order_acquire)) {
    m->depth = 1;
    result = LockResult::Obtained;
  } else if (seen == self) {
    ++m->depth;
    result = LockResult::Obtained;
  } else {
    result = Wait(m, self, timeoutMs);
  }
  return result;
}

void MutexUnlock(MutexHandle* m) noexcept {
  if (--m->depth != 0) return;
  m->owner.store(0);  // sequentially consistent: ordered before the look at waiters
  if (m->waiters.load() != 0) AfterContendedRelease(m);
}

void MutexClose(MutexHandle* m) noexcept {
  if (m == nullptr) return;
  delete m;
}

}  // namespace dbwire::platform

#else  // other POSIX systems: a recursive robust pthread mutex

namespace dbwire::platform {

// A robust mutex reports an owner thread that ended (EOWNERDEAD), the
// counterpart of WAIT_ABANDONED. Without a monotonic timed lock the wait is
// measured on the wall clock.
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

// Now on the clock, plus ms.
timespec DeadlineAfter(clockid_t clock, std::uint32_t ms) noexcept {
  timespec t{};
  ::clock_gettime(clock, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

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
  const timespec deadline = DeadlineAfter(CLOCK_REALTIME, timeoutMs);
  while ((rc = pthread_mutex_timedlock(&m->mutex, &deadline)) == EINTR) {
  }
  return Outcome(&m->mutex, rc);
}

void MutexUnlock(MutexHandle* m) noexcept { pthread_mutex_unlock(&m->mutex); }

void MutexClose(MutexHandle* m) noexcept {
  if (m == nullptr) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

}  // namespace dbwire::platform

#endif
