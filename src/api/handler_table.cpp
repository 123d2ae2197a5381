#include "api/handler_table.h"
#include "api/frame.h"
#include "api/trace.h"

#include <cstdio>
#include <cstring>

#include "transport/alloc.h"

namespace dbwire {

// Initialised at load time, before any export can run, so that reaching it
// costs no check of a first-use guard on every call.
constinit ProcessState gProcessState;
constinit HandlerLock gHandlerLocks[kHandlerSlots];

namespace {

// A lock that a thread left behind when it ended while holding it, now held
// by the caller: the handlers that thread was in the middle of an exchange
// on are disconnected (their streams are out of step: the next call would
// read the dead call's reply), then the lock is released again, and the
// call returns ErrBusy. In the process-wide mode only a locked export
// exchanges while other calls may run (the unlocked ones never run beside
// another call), so a handler still marked in an exchange under the call
// mutex was the dead thread's: all of them are looked at. In the
// per-handler mode it is the lock's own handler, if one lives.
__attribute__((noinline)) void TakeOverAbandoned(platform::MutexHandle* m, std::int32_t handle) noexcept {
  ProcessState& s = State();
  if (handle < 0) {
    if (s.table != nullptr)
      for (HandlerSlot& slot : s.table->slots)
        if (slot.handler != nullptr) slot.handler->DisconnectIfCut();
  } else if (gHandlerLocks[handle].live.load(std::memory_order_acquire)) {
    s.table->slots[handle].handler->DisconnectIfCut();
  }
  platform::MutexUnlock(m);
}

// Takes m for one export (the call mutex, handle -1, or a handler's lock):
// false when it was not obtained (timed out, or abandoned by a thread that
// ended holding it: TakeOverAbandoned).
inline bool Take(platform::MutexHandle* m, std::int32_t handle) noexcept {
  switch (platform::MutexLock(m, kCallMutexWaitMs)) {
    case platform::LockResult::Obtained: return true;
    case platform::LockResult::Abandoned: TakeOverAbandoned(m, handle); return false;
    case platform::LockResult::Busy: return false;
  }
  return false;
}

}  // namespace

CallLock::CallLock() {
  platform::MutexHandle* m = State().callMutex;
  if (m != nullptr && Take(m, -1)) mutex_ = m;
}

CallLock::~CallLock() {
  if (mutex_) platform::MutexUnlock(mutex_);
}

HandlerCall::HandlerCall(std::int32_t handle) noexcept {
  if (handle < 0 || handle >= kHandlerSlots) return;
  entry_ = &gHandlerLocks[handle];
  platform::MutexHandle* m = entry_->mutex.load(std::memory_order_acquire);
  if (m == nullptr) return;  // the number was never given out
  if (!Take(m, handle)) {
    busy_ = true;
    return;
  }
  held_ = m;
  // Set with a release after the slot was built; while this thread holds
  // the lock nobody else may clear it.
  if (entry_->live.load(std::memory_order_acquire)) slot_ = &State().table->slots[handle];
}

HandlerCall::~HandlerCall() {
  if (held_) platform::MutexUnlock(held_);
}

std::int32_t HandlerCall::refusal(bool locked) const noexcept {
  if (busy_) return ErrBusy;
  return locked && NoHandlerLives() ? ErrBusy : ErrBadHandle;
}

bool NoHandlerLives() noexcept {
  platform::TableLock();
  bool none = State().liveHandlerCount == 0;
  platform::TableUnlock();
  return none;
}

std::int32_t DefaultHandle() noexcept {
  if (!HandlerMode()) return State().defaultHandle;
  platform::TableLock();
  std::int32_t h = State().defaultHandle;
  platform::TableUnlock();
  return h;
}

void SetDefaultHandle(std::int32_t handle) noexcept {
  platform::TableLock();
  State().defaultHandle = handle;
  platform::TableUnlock();
}

namespace {

// DBWIRE_CALL_LOCK, read whenever the table is about to be created, unless
// the program chose with DbwireSetCallLock. Like the trace's variables it
// is not read while the process runs with elevated rights, and a value it
// does not know costs one line through the trace's complaint.
void ReadCallLockSetting() {
  ProcessState& s = State();
  if (s.callLockChosen) return;
  char v[48];
  const platform::EnvValue found = platform::GetEnvironment("DBWIRE_CALL_LOCK", v, sizeof v);
  std::int32_t mode = DBWIRE_CALL_LOCK_PROCESS;
  if (found == platform::EnvValue::Set && std::strcmp(v, "handler") == 0) {
    mode = DBWIRE_CALL_LOCK_HANDLER;
  } else if (found == platform::EnvValue::TooLong ||
             (found == platform::EnvValue::Set && std::strcmp(v, "process") != 0)) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      char line[128];
      std::snprintf(line, sizeof line,
                    "DBWIRE_CALL_LOCK=%.40s ignored (process or handler); the call lock is process-wide",
                    found == platform::EnvValue::Set ? v : "...");
      trace::Complain(line, nullptr);
    }
  }
  s.callLock.store(mode, std::memory_order_relaxed);
}

// DBWIRE_CONNECT_TIMEOUT_MS and DBWIRE_CALL_TIMEOUT_MS, read with the call
// lock's setting until the program sets the defaults itself: milliseconds,
// 0 for none. A value that is not a whole number from 0 to 2^31-1 costs one
// line through the trace's complaint and is ignored.
void ReadTimeoutSetting(const char* name, std::atomic<std::int32_t>& to) {
  char v[48];
  const platform::EnvValue found = platform::GetEnvironment(name, v, sizeof v);
  if (found == platform::EnvValue::Unset) return;
  long long ms = found == platform::EnvValue::Set && v[0] != 0 ? 0 : -1;
  for (const char* c = v; ms >= 0 && *c != 0; ++c) {
    ms = *c >= '0' && *c <= '9' ? ms * 10 + (*c - '0') : -1;
    if (ms > 0x7FFFFFFF) ms = -1;
  }
  if (ms >= 0) {
    to.store(static_cast<std::int32_t>(ms), std::memory_order_relaxed);
    return;
  }
  char line[128];
  std::snprintf(line, sizeof line, "%s=%.40s ignored (milliseconds, 0 for no limit)", name,
                found == platform::EnvValue::Set ? v : "...");
  trace::Complain(line, nullptr);
}

void ReadTimeoutSettings() {
  ProcessState& s = State();
  static std::atomic<bool> read{false};
  if (s.timeoutsChosen.load(std::memory_order_relaxed) || read.exchange(true)) return;
  ReadTimeoutSetting("DBWIRE_CONNECT_TIMEOUT_MS", s.connectMsDefault);
  ReadTimeoutSetting("DBWIRE_CALL_TIMEOUT_MS", s.callMsDefault);
}

std::int32_t SetUpTable() {
  ProcessState& s = State();
  if (s.liveHandlerCount > 0) return 0;
  trace::Configure();
  ReadTimeoutSettings();
  // The per-handler mode has no process-wide call mutex.
  if (s.callMutex == nullptr && !HandlerMode()) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%d", "DEDUZADE", static_cast<int>(platform::ProcessId()));
    s.callMutex = platform::MutexOpen(name);
    if (s.callMutex == nullptr) return ErrNoMemory;
  }
  if (s.table == nullptr) {
    s.table = NewObject<HandlerTable>();
    if (s.table == nullptr) return ErrNoMemory;
  }
  for (int i = 0; i < kHandlerSlots; ++i) {
    s.table->slots[i].handler = nullptr;
    s.table->slots[i].inUse = 0;
  }
  char path[kModulePathSize];
  int r = platform::ModuleFilePath(path, sizeof path);
  if (r > 0) return r;
  if (r == 0) std::memcpy(s.modulePath, path, sizeof path);
  return 0;
}

void DestroyTable() {
  ProcessState& s = State();
  trace::NoteLastHandlerFreed();
  DeleteObject(s.table);
  s.table = nullptr;
  platform::MutexClose(s.callMutex);
  s.callMutex = nullptr;
}

// What each mode adds to the changes of the table. The process-wide mode
// adds nothing: CreateDbHandler and FreeDbHandler run beside no other call
// that changes the table. The per-handler mode makes them under the table's
// lock, gives each handler number a lock of its own (made on the number's
// first use and kept), and shows a slot to the takers of that lock only from
// when its handler is built to when it is taken apart (HandlerLock::live).
class LockPolicy {
 public:
  explicit LockPolicy(bool perHandler) noexcept : perHandler_(perHandler) {}
  void LockTable() const noexcept {
    if (perHandler_) platform::TableLock();
  }
  void UnlockTable() const noexcept {
    if (perHandler_) platform::TableUnlock();
  }
  // Before a handler is built in the slot: false when the number's lock
  // cannot be made.
  bool Prepare(std::int32_t number) const noexcept {
    if (!perHandler_) return true;
    HandlerLock& e = gHandlerLocks[number];
    if (e.mutex.load(std::memory_order_relaxed) == nullptr)
      e.mutex.store(platform::MutexOpen(nullptr), std::memory_order_release);
    return e.mutex.load(std::memory_order_relaxed) != nullptr;
  }
  // The handler is built: later takers of its lock find it.
  void Publish(std::int32_t number) const noexcept {
    if (perHandler_) gHandlerLocks[number].live.store(1, std::memory_order_release);
  }
  // Under the handler's lock, before it is taken apart: later takers of the
  // lock find no handler.
  void Withdraw(std::int32_t number) const noexcept {
    if (perHandler_) gHandlerLocks[number].live.store(0, std::memory_order_relaxed);
  }

 private:
  bool perHandler_;
};

// The mode a new handler is made in, chosen while no handler lives; in the
// per-handler mode the table's lock is held from here to the end of the
// change, and the setting is read again under it (another thread may be
// making the first handler too).
class TableChange {
 public:
  TableChange() noexcept : policy_(Choose()) {}
  ~TableChange() { policy_.UnlockTable(); }
  TableChange(const TableChange&) = delete;
  TableChange& operator=(const TableChange&) = delete;
  const LockPolicy& policy() const noexcept { return policy_; }

 private:
  static LockPolicy Choose() noexcept {
    if (!HandlerMode() && State().liveHandlerCount == 0) ReadCallLockSetting();
    if (!HandlerMode()) return LockPolicy(false);
    platform::TableLock();
    if (State().liveHandlerCount == 0) ReadCallLockSetting();
    if (HandlerMode()) return LockPolicy(true);
    platform::TableUnlock();
    return LockPolicy(false);
  }

  LockPolicy policy_;
};

// The lowest number whose slot is free; kHandlerSlots when none is.
std::int32_t FreeNumber() noexcept {
  const HandlerTable& table = *State().table;
  std::int32_t number = 0;
  while (number < kHandlerSlots && table.slots[number].inUse) ++number;
  return number;
}

// Builds a handler in the free slot number. The slot is in use while it is
// built: the in-use frames of the process-wide mode may meet it without its
// handler (ErrNotConnected), and the per-handler mode shows it only once it
// is published.
std::int32_t Build(std::int32_t number, const LockPolicy& policy) {
  ProcessState& s = State();
  HandlerSlot& slot = s.table->slots[number];
  slot.inUse = 1;
  slot.handler = policy.Prepare(number) ? NewObject<DbHandler>(platform::ProcessId()) : nullptr;
  if (slot.handler == nullptr) {
    slot.inUse = 0;
    return ErrNoMemory;
  }
  WatchCallStatesOverFork();
  slot.handler->BindCallState(&gCallStates[number]);
  slot.handler->SetLimits(s.connectMsDefault.load(std::memory_order_relaxed),
                          s.callMsDefault.load(std::memory_order_relaxed));
  ++s.liveHandlerCount;
  policy.Publish(number);
  return 0;
}

// The slot free again; the last handler takes the table with it.
void GiveBack(HandlerSlot* slot) {
  slot->handler = nullptr;
  slot->inUse = 0;
  // The logon texts must not outlive their handler.
  volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(&slot->logon);
  for (std::size_t i = 0; i < sizeof slot->logon; ++i) p[i] = 0;
  ProcessState& s = State();
  if (--s.liveHandlerCount == 0) DestroyTable();
}

// Frees a slot's handler on every way out of its log-off: the DbHandler is
// deleted (its connection closed) and the number given back, under the
// table's lock in the per-handler mode. Also when the thread is cancelled
// while it waits for the log-off's reply: the unwind runs this on its way
// (the exchange has closed the connection), so neither the handler nor its
// number is lost, and the last one still takes the table (and the trace's
// statistics) with it.
class HandlerRelease {
 public:
  HandlerRelease(HandlerSlot* slot, const LockPolicy& policy) noexcept : slot_(slot), policy_(policy) {}
  ~HandlerRelease() {
    DeleteObject(slot_->handler);
    policy_.LockTable();
    GiveBack(slot_);
    policy_.UnlockTable();
  }
  HandlerRelease(const HandlerRelease&) = delete;
  HandlerRelease& operator=(const HandlerRelease&) = delete;

 private:
  HandlerSlot* slot_;
  LockPolicy policy_;
};

// The log-off of the slot's handler, then the slot given back (HandlerRelease).
// The caller holds the handler's lock in the per-handler mode: a call running
// on the handler has ended.
std::int32_t Release(std::int32_t handle, HandlerSlot* slot, const LockPolicy& policy) {
  policy.Withdraw(handle);
  HandlerRelease release(slot, policy);
  return slot->handler->LogOff();
}

}  // namespace

std::int32_t SetCallLock(std::int32_t mode) {
  if (mode != DBWIRE_CALL_LOCK_PROCESS && mode != DBWIRE_CALL_LOCK_HANDLER) return ErrNotSupported;
  ProcessState& s = State();
  platform::TableLock();
  const bool live = s.liveHandlerCount > 0;
  if (!live) {
    s.callLock.store(mode, std::memory_order_relaxed);
    s.callLockChosen = true;
  }
  platform::TableUnlock();
  return live ? ErrCallLockInUse : 0;
}

std::int32_t SetTimeouts(std::int32_t handle, std::int32_t connectMs, std::int32_t callMs) {
  if (connectMs < 0 || callMs < 0) return ErrBadArgument;
  if (handle == -1) {
    ProcessState& s = State();
    s.timeoutsChosen.store(true, std::memory_order_relaxed);
    s.connectMsDefault.store(connectMs, std::memory_order_relaxed);
    s.callMsDefault.store(callMs, std::memory_order_relaxed);
    return 0;
  }
  // The handler's own, under its frame's lock and check (a call running on
  // it keeps the limits it started with).
  return InFrame<Frame::UnlockedInUse>(handle, [&](HandlerSlot& slot) {
    if (slot.handler == nullptr) return std::int32_t{ErrBadHandle};
    slot.handler->SetLimits(connectMs, callMs);
    return std::int32_t{0};
  });
}

// Only the number's call state: no lock, no table, nothing freed.
std::int32_t CancelCall(std::int32_t handle) noexcept {
  if (handle < 0 || handle >= kHandlerSlots) return ErrBadHandle;
  return gCallStates[handle].Cancel();
}

std::int32_t CreateHandler(std::int32_t* handle) {
  TableChange change;
  std::int32_t number = 0, r = SetUpTable();
  if (r == 0) {
    number = FreeNumber();
    r = number == kHandlerSlots ? ErrNoFreeHandle : Build(number, change.policy());
  }
  if (handle) *handle = number;
  return r;
}

std::int32_t FreeHandler(std::int32_t handle) {
  if (HandlerMode()) {
    // The handler's lock first: a call running on it ends before it goes.
    HandlerCall call(handle);
    return call.slot() ? Release(handle, call.slot(), LockPolicy(true)) : call.refusal(false);
  }
  HandlerSlot* slot = FullCheck(handle);
  return slot ? Release(handle, slot, LockPolicy(false)) : std::int32_t{ErrBadHandle};
}

}  // namespace dbwire
