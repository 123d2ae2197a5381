// Lets the library's trace see each exchange that a call makes, so that it can
// tell which requests an export sent, without the transport knowing anything
// of exports. Off (the default), an exchange pays one relaxed load for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace dbwire {

struct Message;
class Reply;

class ExchangeObserver {
 public:
  // After each exchange of the thread the observer is set on: the request as
  // sent, the reply as received (empty when result is not 0), and the
  // exchange's result.
  virtual void OnExchange(const Message& request, const Reply& reply, std::int32_t result) noexcept = 0;

 protected:
  ~ExchangeObserver() = default;
};

// True once the environment switched the trace or the statistics on. Set
// while no handler exists (so no exchange runs), read by every exchange.
extern std::atomic<bool> gObserveExchanges;

// The calling thread's observer, or null.
ExchangeObserver* CurrentExchangeObserver() noexcept;
void SetExchangeObserver(ExchangeObserver* observer) noexcept;

// Tells the thread's observer, if any, of an exchange; made where an
// exchange ends, only while gObserveExchanges is set.
void ObserveExchange(const Message& request, const Reply& reply, std::int32_t result) noexcept;

}  // namespace dbwire
