// What DbwireCancel knows of the call in flight on one handler number: the
// call's phase, a mark that it is cancelled, and the connection's socket. It
// lives in static storage that is never freed, one per handler number, so a
// cancel that races the handler's free touches only live memory, and it is
// changed only with lock-free atomic operations, so a cancel may come from a
// signal handler or a console control handler.
//
// One word holds it all: the phase (Idle: no call; Started: a call runs and
// has sent nothing yet; OnWire: its first byte is about to go out or has
// gone), the cancel mark, a busy bit held by a cancel while it shuts the
// socket, and a generation that every call bumps, so that a cancel that read
// the word of one call can never change the next one.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace dbwire {

class CallState {
 public:
  static constexpr std::uint32_t kIdle = 0, kStarted = 1, kOnWire = 2, kPhase = 3;
  static constexpr std::uint32_t kCancelled = 4, kBusy = 8, kGeneration = 16;

  // The calling thread, as an export call begins: false when a call already
  // runs (an export inside another's frame), which then owns the phase.
  bool Begin() noexcept {
    const std::uint32_t w = word_.load(std::memory_order_relaxed);
    if ((w & kPhase) != kIdle) return false;
    // Idle: no cancel writes the word now, and it holds its generation
    // alone (every end clears the rest).
    word_.store(w + (kGeneration | kStarted), std::memory_order_release);
    return true;
  }
  // Before a byte goes out: false when the call was cancelled before its
  // first (nothing is sent then). Outside a call (Idle) always true.
  bool EnterWire() noexcept {
    if ((word_.load(std::memory_order_relaxed) & kPhase) != kStarted) return true;
    // Only a cancel may change the word meanwhile, and only to mark it: one
    // add moves the phase on, and the word it found says whether a cancel
    // came first (which then finds the mark and changes nothing more).
    if (word_.fetch_add(kOnWire - kStarted, std::memory_order_acq_rel) & kCancelled) [[unlikely]]
      return StayStarted();
    return true;
  }
  bool Cancelled() const noexcept { return (word_.load(std::memory_order_acquire) & kCancelled) != 0; }
  // Whether a call's bytes are on their way (the tests wait for it).
  bool OnWire() const noexcept { return (word_.load(std::memory_order_acquire) & kPhase) == kOnWire; }
  // Before the socket is closed: no cancel shuts it from here on (a cancel
  // shutting it now is waited for).
  void LeaveWire() noexcept;
  // The call is over: Idle again. True when no cancel marked it (nor shuts
  // its socket now); otherwise the word is left for EndAfterCancel.
  bool EndUncancelled() noexcept {
    std::uint32_t w = word_.load(std::memory_order_relaxed);
    return !(w & (kCancelled | kBusy)) &&
           word_.compare_exchange_strong(w, w & ~(kGeneration - 1), std::memory_order_acq_rel,
                                         std::memory_order_relaxed);
  }
  // The end of a call that a cancel marked, or one racing the end: Idle
  // again once no cancel shuts the socket. The word as it was, for the
  // caller to see whether the call was cancelled on the wire.
  std::uint32_t EndAfterCancel() noexcept;
  // After a thread ended inside a call (its lock taken over) or in a child
  // after fork: no call runs.
  void Reset() noexcept {
    word_.store(word_.load(std::memory_order_relaxed) & ~(kGeneration - 1), std::memory_order_release);
  }
  void Publish(platform::Socket s) noexcept { socket_.store(s, std::memory_order_release); }

  // Any thread, any time, a signal handler too: 0 when a call was running
  // (marked cancelled, its socket shut if bytes have gone out), 1 when none
  // was (nothing changes).
  int Cancel() noexcept;

 private:
  // A cancel marked the call before its first byte: the phase goes back to
  // Started, nothing is sent; false.
  bool StayStarted() noexcept;

  std::atomic<std::uint32_t> word_{0};
  std::atomic<platform::Socket> socket_{platform::kInvalidSocket};
};

inline constexpr int kCallStates = 256;
// One per handler number (the handler table's slots), for the life of the
// process.
extern constinit CallState gCallStates[kCallStates];

// Once per process, before the first handler's calls: a child after fork
// has none of its parent's calls running (a cancel there must not shut a
// socket it shares with the parent).
void WatchCallStatesOverFork() noexcept;

}  // namespace dbwire
