// The six frames every export is built on: how it takes the call mutex and
// which slot check it makes before it forwards to its operation. An
// operation takes either the slot's DbHandler or the HandlerSlot itself.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/handler_table.h"
#include "platform/cancel.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define DBWIRE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DBWIRE_EXPORT extern "C"
#endif

namespace dbwire {

namespace frame_detail {

template <class Op>
std::int32_t Forward(HandlerSlot& slot, Op& op) {
  if constexpr (std::is_invocable_v<Op&, DbHandler&>) {
    // The in-use frames may meet a slot whose handler is being built.
    if (slot.handler == nullptr) return ErrNotConnected;
    return op(*slot.handler);
  } else {
    return op(slot);
  }
}

// No exception may leave an export: this is the net. The one unwind that
// must pass is a thread's cancellation (a forced unwind, which may not be
// swallowed): on its way the call mutex is released by CallLock and the
// connection whose exchange it cut is closed (DbHandler::Exchange).
template <class Body>
std::int32_t Guarded(Body&& body) {
  try {
    return body();
  }
  catch (...) {
    if (platform::Cancelling()) throw;
    return ErrNoMemory;
  }
}

}  // namespace frame_detail

template <class Op>
std::int32_t LockedFull(std::int32_t handle, Op&& op) {
  return frame_detail::Guarded([&] {
    CallLock lock;
    if (!lock) return std::int32_t{ErrBusy};
    HandlerSlot* slot = FullCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t LockedInUse(std::int32_t handle, Op&& op) {
  return frame_detail::Guarded([&] {
    CallLock lock;
    if (!lock) return std::int32_t{ErrBusy};
    HandlerSlot* slot = InUseCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t LockedOnly(Op&& op) {
  return frame_detail::Guarded([&] {
    CallLock lock;
    if (!lock) return std::int32_t{ErrBusy};
    return static_cast<std::int32_t>(op());
  });
}

template <class Op>
std::int32_t UnlockedFull(std::int32_t handle, Op&& op) {
  return frame_detail::Guarded([&] {
    HandlerSlot* slot = FullCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t UnlockedInUse(std::int32_t handle, Op&& op) {
  return frame_detail::Guarded([&] {
    HandlerSlot* slot = InUseCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t Direct(Op&& op) {
  return frame_detail::Guarded([&] { return static_cast<std::int32_t>(op()); });
}

}  // namespace dbwire
