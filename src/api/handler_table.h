// Process-wide handler state: the table of 256 slots, the live count, the
// default handler, the library's own path, and the call mutex.
#pragma once

#include <cstdint>

#include "dbwire.h"
#include "platform/platform.h"
#include "transport/db_handler.h"

namespace dbwire {

inline constexpr int kHandlerSlots = 256;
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
  bool logonMode = false;  // RemoteParams "init_ex": log on with the LogonBlock
};

extern constinit ProcessState gProcessState;
inline ProcessState& State() noexcept { return gProcessState; }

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

// Holds the call mutex for one export; false when it was not obtained (no
// mutex, timed out, or abandoned by a thread that died holding it: then it
// is released again at once).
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
