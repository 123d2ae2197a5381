// The reader-writer lock of the test server and its demo store. On Windows
// it is the system's slim reader/writer lock: std::shared_mutex there sits on
// MinGW's POSIX-thread layer, whose lock lets a thread through without the
// lock when several take it at once for the first time, and so loses updates
// under load.
#pragma once

#include <shared_mutex>  // std::shared_lock

#ifdef _WIN32
#include "dbwire/support/net.h"  // the Windows headers, in the tools' order and with their settings
#endif

namespace dbwire::testserver {

#ifdef _WIN32
// For std::unique_lock and std::shared_lock.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { AcquireSRWLockShared(&lock_); }
  void unlock_shared() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace dbwire::testserver
