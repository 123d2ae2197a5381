// The frames every export is built on: how it takes the call mutex and
// which slot check it makes before it forwards to its operation. In the
// per-handler mode the variants with a handler number take that handler's
// lock instead (the unlocked ones too), and the others the table's. An
// operation takes either the slot's DbHandler or the HandlerSlot itself.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/handler_table.h"
#include "api/trace.h"
#include "platform/cancel.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define DBWIRE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DBWIRE_EXPORT extern "C"
#endif

// The name of the export whose body calls a frame, for the trace: a default
// argument is evaluated where the call is written. An export that forwards
// to another (LogoffUser, New, Find, ...) calls a frame of its own, so that
// the trace and the statistics name the export the application called.
#if defined(__GNUC__) || defined(__clang__)
#define DBWIRE_CALLER __builtin_FUNCTION()
#else
#define DBWIRE_CALLER ""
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
std::int32_t Net(Body&& body) {
  try {
    return body();
  } catch (...) {
    if (platform::Cancelling()) throw;
    return ErrNoMemory;
  }
}

// The net, and the trace when the environment asked for one. target: the
// export this one forwards to, or null.
template <class Body>
std::int32_t Guarded(const char* name, const char* target, std::int32_t handle, Body&& body) {
  if (trace::gActive.load(std::memory_order_relaxed)) [[unlikely]] {
    trace::Call call(name, handle);
    if (target != nullptr) call.Forwards(target);
    const std::int32_t r = Net(body);
    call.Finish(r);
    return r;
  }
  return Net(body);
}

// The per-handler mode: every variant with a handler number holds that
// handler's lock while it forwards (the in-use and full checks are one
// there: a slot is published only once its handler is built).
template <class Op>
std::int32_t OnHandler(std::int32_t handle, Op& op, bool locked) {
  HandlerCall call(handle);
  HandlerSlot* slot = call.slot();
  return slot ? Forward(*slot, op) : call.refusal(locked);
}

// A locked variant that found no call mutex: the per-handler mode has
// none (so its check costs the process-wide mode's calls nothing), and
// otherwise no handler lives, or the mutex was busy or abandoned.
template <class Op>
std::int32_t NoCallMutex(std::int32_t handle, Op& op) {
  return HandlerMode() ? OnHandler(handle, op, true) : std::int32_t{ErrBusy};
}

}  // namespace frame_detail

// The exports that may make the handler table read the trace's settings
// before their own frame, so that they are traced too (once per process).
inline void ReadTraceSettings() noexcept { trace::Configure(); }

template <class Op>
std::int32_t LockedFull(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] {
    CallLock lock;
    if (!lock) return frame_detail::NoCallMutex(handle, op);
    HandlerSlot* slot = FullCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t LockedInUse(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] {
    CallLock lock;
    if (!lock) return frame_detail::NoCallMutex(handle, op);
    HandlerSlot* slot = InUseCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

// handle: a handler number the export takes but does not check, for the
// trace (-1: none).
template <class Op>
std::int32_t LockedOnly(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] {
    CallLock lock;
    if (!lock) {
      // The per-handler mode: these operations touch no shared state.
      if (!HandlerMode() || NoHandlerLives()) return std::int32_t{ErrBusy};
      return static_cast<std::int32_t>(op());
    }
    return static_cast<std::int32_t>(op());
  });
}

template <class Op>
std::int32_t LockedOnly(Op&& op, const char* name = DBWIRE_CALLER) {
  return LockedOnly(-1, op, name);
}

template <class Op>
std::int32_t UnlockedFull(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] {
    if (HandlerMode()) [[unlikely]]
      return frame_detail::OnHandler(handle, op, false);
    HandlerSlot* slot = FullCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t UnlockedInUse(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] {
    if (HandlerMode()) [[unlikely]]
      return frame_detail::OnHandler(handle, op, false);
    HandlerSlot* slot = InUseCheck(handle);
    return slot ? frame_detail::Forward(*slot, op) : std::int32_t{ErrBadHandle};
  });
}

template <class Op>
std::int32_t Direct(Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, -1, [&] { return static_cast<std::int32_t>(op()); });
}

// Direct, for an export that takes a handler number and makes its own
// checks: the number is for the trace.
template <class Op>
std::int32_t DirectOn(std::int32_t handle, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, nullptr, handle, [&] { return static_cast<std::int32_t>(op()); });
}

// Another name of an export: target is the one it forwards to, which op
// calls (its frame, nested, is then part of this call's line).
template <class Op>
std::int32_t Forwarding(std::int32_t handle, const char* target, Op&& op, const char* name = DBWIRE_CALLER) {
  return frame_detail::Guarded(name, target, handle, [&] { return static_cast<std::int32_t>(op()); });
}

}  // namespace dbwire
