// The frames every export is built on: how it takes the call mutex and
// which slot check it makes before it forwards to its operation. In the
// per-handler mode the variants with a handler number take that handler's
// lock instead (the unlocked ones too), and the others the table's. An
// operation takes either the slot's DbHandler or the HandlerSlot itself.
//
// Each export names itself to its frame (LockedFull<Export::FindRec>): the
// export table (protocol/exports.json, generated into export_table.h) gives
// the name the trace and the statistics show, and the build fails where a
// definition uses another frame than the table gives its export. A
// Forwarding export (another name of an export) runs its target's frame and
// an operation of its own; it calls no export.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/handler_table.h"
#include "api/trace.h"
#include "export_table.h"
#include "platform/cancel.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define DBWIRE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DBWIRE_EXPORT extern "C"
#endif

namespace dbwire {

namespace frame_detail {

// The operation runs as one call on the slot's handler (CallScope): its
// phase for DbwireCancel and its time limit span all its exchanges.
template <class Op>
std::int32_t Forward(HandlerSlot& slot, Op& op) {
  if constexpr (std::is_invocable_v<Op&, DbHandler&>) {
    // The in-use frames may meet a slot whose handler is being built.
    if (slot.handler == nullptr) return ErrNotConnected;
    CallScope call(*slot.handler);
    return call.End(op(*slot.handler));
  } else {
    if (slot.handler == nullptr) return op(slot);
    CallScope call(*slot.handler);
    return call.End(op(slot));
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

constexpr bool IsLocked(Frame f) {
  return f == Frame::LockedFull || f == Frame::LockedInUse || f == Frame::LockedOnly;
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

// Every frame with a lock or a check asks one question first: does the call
// run in the process-wide mode? A locked frame asks by taking the call mutex
// (the per-handler mode has none, so the answer costs the process-wide
// mode's calls nothing), an unlocked one reads the mode. The answer holds
// the call mutex, where there is one, for the whole call.
template <bool Locked>
class ProcessWide;
template <>
class ProcessWide<true> {
 public:
  explicit operator bool() const noexcept { return static_cast<bool>(lock_); }

 private:
  CallLock lock_;
};
template <>
class ProcessWide<false> {
 public:
  explicit operator bool() const noexcept { return on_; }

 private:
  bool on_ = !HandlerMode();
};

// The process-wide mode: the slot check, then the operation.
template <Frame F, class Op>
std::int32_t Checked(std::int32_t handle, Op& op) {
  if constexpr (F == Frame::LockedOnly) {
    return static_cast<std::int32_t>(op());
  } else {
    HandlerSlot* slot =
        F == Frame::LockedInUse || F == Frame::UnlockedInUse ? InUseCheck(handle) : FullCheck(handle);
    return slot ? Forward(*slot, op) : std::int32_t{ErrBadHandle};
  }
}

// A call that did not run in the process-wide mode: the per-handler mode, or
// for a locked frame a call mutex that does not exist (no handler lives), was
// busy or was abandoned.
template <Frame F, class Op>
std::int32_t Otherwise(std::int32_t handle, Op& op) {
  if constexpr (F == Frame::LockedOnly) {
    // The per-handler mode: these operations touch no shared state.
    if (!HandlerMode() || NoHandlerLives()) return std::int32_t{ErrBusy};
    return static_cast<std::int32_t>(op());
  } else if constexpr (IsLocked(F)) {
    return HandlerMode() ? OnHandler(handle, op, true) : std::int32_t{ErrBusy};
  } else {
    return OnHandler(handle, op, false);
  }
}

// The body of frame F. handle: the handler number (for Direct and DirectOn
// only the trace's; -1: none).
template <Frame F, class Op>
std::int32_t Body(std::int32_t handle, Op& op) {
  if constexpr (F == Frame::Direct || F == Frame::DirectOn) {
    return static_cast<std::int32_t>(op());
  } else {
    ProcessWide<IsLocked(F)> processWide;
    if (processWide) [[likely]]
      return Checked<F>(handle, op);
    return Otherwise<F>(handle, op);
  }
}

// Export E in frame F, as the table has it: a Forwarding export in its
// target's frame, the trace naming both.
template <Export E, Frame F, class Op>
std::int32_t Run(std::int32_t handle, Op& op) {
  constexpr ExportEntry entry = EntryOf(E);
  static_assert(entry.frame == F, "protocol/exports.json gives this export another frame");
  if constexpr (E == Export::DbwireCancel) {
    // Callable from a signal handler: no trace line (its writer takes a
    // lock and may allocate), nothing but atomics and one shutdown.
    return Body<F>(handle, op);
  } else if constexpr (F == Frame::Forwarding) {
    constexpr ExportEntry target = EntryOf(entry.target);
    return Guarded(entry.name, target.name, handle, [&] { return Body<target.frame>(handle, op); });
  } else {
    return Guarded(entry.name, nullptr, handle, [&] { return Body<F>(handle, op); });
  }
}

}  // namespace frame_detail

// The exports that may make the handler table read the trace's settings
// before their own frame, so that they are traced too (once per process).
inline void ReadTraceSettings() noexcept { trace::Configure(); }

template <Export E, class Op>
std::int32_t LockedFull(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::LockedFull>(handle, op);
}

template <Export E, class Op>
std::int32_t LockedInUse(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::LockedInUse>(handle, op);
}

// handle: a handler number the export takes but does not check, for the
// trace (-1: none).
template <Export E, class Op>
std::int32_t LockedOnly(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::LockedOnly>(handle, op);
}

template <Export E, class Op>
std::int32_t LockedOnly(Op&& op) {
  return frame_detail::Run<E, Frame::LockedOnly>(-1, op);
}

template <Export E, class Op>
std::int32_t UnlockedFull(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::UnlockedFull>(handle, op);
}

template <Export E, class Op>
std::int32_t UnlockedInUse(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::UnlockedInUse>(handle, op);
}

template <Export E, class Op>
std::int32_t Direct(Op&& op) {
  return frame_detail::Run<E, Frame::Direct>(-1, op);
}

// Direct, for an export that takes a handler number and makes its own
// checks: the number is for the trace.
template <Export E, class Op>
std::int32_t DirectOn(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::DirectOn>(handle, op);
}

// Another name of an export: the target's frame (from the table) around op,
// which does the target's work itself; the trace shows both names.
template <Export E, class Op>
std::int32_t Forwarding(std::int32_t handle, Op&& op) {
  return frame_detail::Run<E, Frame::Forwarding>(handle, op);
}

// A step of an export that runs in a frame of another kind inside the
// export's own (RemoteParams sets its new handler up under the handler's
// lock): frame F's lock and check, no trace line of its own.
template <Frame F, class Op>
std::int32_t InFrame(std::int32_t handle, Op&& op) {
  return frame_detail::Net([&] { return frame_detail::Body<F>(handle, op); });
}

}  // namespace dbwire
