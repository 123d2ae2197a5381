#include "api/handler_table.h"
#include "api/trace.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "transport/alloc.h"
#include "transport/request.h"

namespace dbwire {

// Initialised at load time, before any export can run, so that reaching it
// costs no check of a first-use guard on every call.
constinit ProcessState gProcessState;

CallLock::CallLock() {
  platform::MutexHandle* m = State().callMutex;
  if (m == nullptr) return;
  switch (platform::MutexLock(m, kCallMutexWaitMs)) {
    case platform::LockResult::Obtained:
      mutex_ = m;
      break;
    case platform::LockResult::Abandoned:
      platform::MutexUnlock(m);
      break;
    case platform::LockResult::Busy:
      break;
  }
}

CallLock::~CallLock() {
  if (mutex_) platform::MutexUnlock(mutex_);
}

namespace {

std::int32_t SetUpTable() {
  ProcessState& s = State();
  if (s.liveHandlerCount > 0) return 0;
  trace::Configure();
  if (s.callMutex == nullptr) {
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

}  // namespace

std::int32_t CreateHandler(std::int32_t* handle) {
  std::int32_t setup = SetUpTable();
  std::int32_t number = 0;
  if (setup != 0) {
    if (handle) *handle = number;
    return setup;
  }
  ProcessState& s = State();
  while (number < kHandlerSlots && s.table->slots[number].inUse) ++number;
  if (handle) *handle = number;
  if (number == kHandlerSlots) return ErrNoFreeHandle;
  HandlerSlot& slot = s.table->slots[number];
  slot.inUse = 1;
  slot.handler = NewObject<DbHandler>(platform::ProcessId());
  if (slot.handler == nullptr) {
    slot.inUse = 0;
    return ErrNoMemory;
  }
  ++s.liveHandlerCount;
  return 0;
}

std::int32_t FreeHandler(std::int32_t handle) {
  HandlerSlot* slot = FullCheck(handle);
  if (slot == nullptr) return ErrBadHandle;
  DbHandler* h = slot->handler;
  std::int32_t r = h->LogOff();
  DeleteObject(h);
  slot->handler = nullptr;
  slot->inUse = 0;
  // The logon texts must not outlive their handler.
  volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(&slot->logon);
  for (std::size_t i = 0; i < sizeof slot->logon; ++i) p[i] = 0;
  ProcessState& s = State();
  if (--s.liveHandlerCount == 0) DestroyTable();
  return r;
}

}  // namespace dbwire
