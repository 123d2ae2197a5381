#include "transport/call_state.h"

namespace dbwire {

constinit CallState gCallStates[kCallStates];

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<platform::Socket>::is_always_lock_free,
              "a cancel from a signal handler needs lock-free atomics");

namespace {
// A cancel holds the busy bit for one shutdown call; the bound only keeps a
// thread that died holding it from stopping its handler for ever.
constexpr int kBusyWaitRounds = 1 << 20;

// Waits while a cancel shuts the socket; the word as last read.
std::uint32_t NotBusy(const std::atomic<std::uint32_t>& word) noexcept {
  std::uint32_t w = word.load(std::memory_order_acquire);
  for (int i = 0; (w & CallState::kBusy) && i < kBusyWaitRounds; ++i) {
    platform::YieldThread();
    w = word.load(std::memory_order_acquire);
  }
  return w;
}
}  // namespace

void CallState::LeaveWire() noexcept {
  std::uint32_t w = word_.load(std::memory_order_acquire);
  while ((w & kPhase) == kOnWire) {
    w = NotBusy(word_);
    if (word_.compare_exchange_weak(w, (w & ~kPhase) | kStarted, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
      break;
  }
  socket_.store(platform::kInvalidSocket, std::memory_order_release);
}

__attribute__((noinline, cold)) bool CallState::StayStarted() noexcept {
  word_.fetch_sub(kOnWire - kStarted, std::memory_order_acq_rel);
  return false;
}

__attribute__((noinline, cold)) std::uint32_t CallState::EndAfterCancel() noexcept {
  std::uint32_t w = NotBusy(word_);
  while (!word_.compare_exchange_weak(w, w & ~(kGeneration - 1), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
    w = NotBusy(word_);
  return w;
}

void WatchCallStatesOverFork() noexcept {
  static std::atomic<bool> watched{false};
  if (watched.exchange(true, std::memory_order_relaxed)) return;
  platform::AtForkChild([] {
    for (CallState& c : gCallStates) c.Reset();
  });
}

int CallState::Cancel() noexcept {
  std::uint32_t w = word_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint32_t phase = w & kPhase;
    if (phase == kIdle) return 1;
    if (w & (kCancelled | kBusy)) return 0;
    if (phase == kStarted) {
      if (word_.compare_exchange_weak(w, w | kCancelled, std::memory_order_acq_rel, std::memory_order_acquire))
        return 0;
      continue;
    }
    if (word_.compare_exchange_weak(w, w | kCancelled | kBusy, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
      break;
  }
  // On the wire: the calling thread closes the socket only after it has
  // left this phase, which waits for the busy bit.
  const platform::Socket s = socket_.load(std::memory_order_acquire);
  if (s != platform::kInvalidSocket) platform::InterruptSocket(s);
  word_.fetch_and(~kBusy, std::memory_order_release);
  return 0;
}

}  // namespace dbwire
