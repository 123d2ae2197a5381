// Process-wide handler state: the table of 256 slots, the live count, the
// default handler, the library's own path, and the call mutex; in the
// per-handler mode, each handler's lock and the table's own lock instead.
#pragma once

#include <atomic>
#include <cstdint>

#include "dbwire.h"
#include "platform/platform.h"
#include "transport/db_handler.h"

namespace dbwire {

inline constexpr int kHandlerSlots = 256;
static_assert(kHandlerSlots == kCallStates, "one call state per handler number");
inline constexpr std::size_t kModulePathSize = 261;
inline constexpr std::uint32_t kCallMutexWaitMs = 5000;

struct HandlerSlot {
  DbHandler* handler = nullptr;
  std::uint8_t inUse = 0;
  LogonBlock logon;  // not cleared when a handler is created: the logon fills it
};

struct HandlerTable {
  HandlerSlot slots[kHandlerSlots];
};

struct ProcessState {
  HandlerTable* table = nullptr;  // while a handler lives
  std::int32_t liveHandlerCount = 0;
  std::int32_t defaultHandle = ErrBadHandle;
  char modulePath[kModulePathSize] = {};
  platform::MutexHandle* callMutex = nullptr;
  // RemoteParams "init_ex": log on with the LogonBlock. Atomic, so that in the
  // per-handler mode a RemoteParams on one handler and an InitUser on another
  // may meet.
  std::atomic<bool> logonMode{false};
  // DBWIRE_CALL_LOCK_PROCESS or _HANDLER; changes only while no handler lives.
  std::atomic<std::int32_t> callLock{DBWIRE_CALL_LOCK_PROCESS};
  bool callLockChosen = false;  // by DbwireSetCallLock: the environment is no longer read
  // The time limits of handlers created from now on (DbwireSetTimeouts -1,
  // or DBWIRE_CONNECT_TIMEOUT_MS and DBWIRE_CALL_TIMEOUT_MS, read when the
  // table is set up until the program chooses).
  std::atomic<std::int32_t> connectMsDefault{0};
  std::atomic<std::int32_t> callMsDefault{0};
  std::atomic<bool> timeoutsChosen{false};
};

extern constinit ProcessState gProcessState;
inline ProcessState& State() noexcept { return gProcessState; }

inline bool HandlerMode() noexcept {
  return State().callLock.load(std::memory_order_relaxed) == DBWIRE_CALL_LOCK_HANDLER;
}

// Each handler number's lock in the per-handler mode, made the first time the
// number is given out and kept for the life of the process, so that a thread
// still waiting for it when the handler (or the whole table) goes away wakes
// on live memory. live is set, with a release, once the slot's handler is
// built, and cleared under the lock before the handler is taken apart: a
// thread that holds the lock and sees it set may use the slot (and the table)
// until it lets go.
struct HandlerLock {
  std::atomic<platform::MutexHandle*> mutex{nullptr};
  std::atomic<std::uint8_t> live{0};
};
extern constinit HandlerLock gHandlerLocks[kHandlerSlots];

// The two slot checks; null when the check fails.
inline HandlerSlot* InUseCheck(std::int32_t handle) noexcept {
  ProcessState& s = State();
  if (s.table == nullptr || handle < 0 || handle >= kHandlerSlots) return nullptr;
  HandlerSlot& slot = s.table->slots[handle];
  return slot.inUse ? &slot : nullptr;
}
inline HandlerSlot* FullCheck(std::int32_t handle) noexcept {
  HandlerSlot* slot = InUseCheck(handle);
  return slot && slot->handler ? slot : nullptr;
}

std::int32_t CreateHandler(std::int32_t* handle);
std::int32_t FreeHandler(std::int32_t handle);
std::int32_t SetCallLock(std::int32_t mode);
// DbwireSetTimeouts and DbwireCancel.
std::int32_t SetTimeouts(std::int32_t handle, std::int32_t connectMs, std::int32_t callMs);
std::int32_t CancelCall(std::int32_t handle) noexcept;

// The DefaultHandle, read under the table's lock in the per-handler mode.
std::int32_t DefaultHandle() noexcept;
void SetDefaultHandle(std::int32_t handle) noexcept;
// Whether no handler lives (the locked exports then return ErrBusy).
bool NoHandlerLives() noexcept;

// The per-handler mode: holds the handler's lock for one export. slot() is
// null when the lock was not obtained or the number holds no handler; the
// export then returns refusal(). A lock abandoned by a thread that ended
// holding it is not obtained: it is released again at once, after its
// handler is disconnected if that thread was in the middle of an exchange.
class HandlerCall {
 public:
  explicit HandlerCall(std::int32_t handle) noexcept;
  ~HandlerCall();
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
  HandlerSlot* slot() const noexcept { return slot_; }
  HandlerLock& entry() const noexcept { return *entry_; }
  // ErrBusy for a lock not obtained; for a number without a handler,
  // ErrBadHandle, or ErrBusy from a locked export while no handler lives (as
  // a locked export finds no call mutex in the process-wide mode).
  std::int32_t refusal(bool locked) const noexcept;

 private:
  HandlerLock* entry_ = nullptr;
  platform::MutexHandle* held_ = nullptr;
  HandlerSlot* slot_ = nullptr;
  bool busy_ = false;
};

// Holds the call mutex for one export; false when it was not obtained (no
// mutex, timed out, or abandoned by a thread that ended holding it: then
// the handlers that thread left in the middle of an exchange are
// disconnected and the mutex is released again at once).
class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  explicit operator bool() const noexcept { return mutex_ != nullptr; }

 private:
  platform::MutexHandle* mutex_ = nullptr;
};

}  // namespace dbwire
