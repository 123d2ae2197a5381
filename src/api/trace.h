// The library's own call trace and call statistics, switched on by the
// environment of the process (read once, when the first handler table is
// made; never while the process runs with elevated rights):
//
//   DBWIRE_TRACE=<path>|stderr   one line per export call ("%p" in the path
//                                becomes the process id)
//   DBWIRE_TRACE_DATA=N          also the first N bytes of each payload, in
//                                hex, the logon texts masked
//   DBWIRE_TRACE_FORMAT=json     JSON lines instead of text
//   DBWIRE_STATS=<path>|stderr   a table per export when the last handler is
//                                freed, and at exit while handlers live
//   DBWIRE_STATS_FORMAT=json     the table as one JSON line
//
// Off, a call pays one relaxed load in its frame and one in its exchange.
// On, one lock keeps one writer at a time on every output (and guards the
// statistics), so that lines stay whole whatever their length and wherever
// they go. A forked child starts its call numbers and statistics afresh, in
// files of its own where the path has "%p".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "transport/exchange_observer.h"

namespace dbwire::trace {

// True while a trace or statistics are on.
extern std::atomic<bool> gActive;

// Reads the environment (once per process) and opens the outputs. A trace
// that cannot be opened costs one line on standard error, nothing else.
void Configure() noexcept;

// platform::Complain's line on standard error, under the trace's lock so
// that no trace line comes between its bytes. The documented complaints
// about the environment go through it.
void Complain(const char* what, const char* detail) noexcept;

// The last handler is gone: the statistics are written once the export that
// freed it has been counted.
void NoteLastHandlerFreed() noexcept;

// One export call. The outermost export of a thread records every exchange
// its body makes (the export that another name forwards to counts as part of
// the call made by that name).
class Call final : public ExchangeObserver {
 public:
  Call(const char* exportName, std::int32_t handle) noexcept;
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The call is another name of the export target, which it forwards to:
  // the line shows both, the statistics count the name called.
  void Forwards(const char* target) noexcept { target_ = target; }
  void Finish(std::int32_t result) noexcept;
  void OnExchange(const Message& request, const Reply& reply, std::int32_t result) noexcept override;

 private:
  std::string Line(std::int32_t result, std::int64_t ns, std::uint64_t number) const;

  const char* name_;
  const char* target_ = nullptr;
  std::int32_t handle_;
  bool outermost_;
  std::int64_t startNanos_ = 0;
  std::int64_t startMicros_ = 0;
  std::uint64_t bytesSent_ = 0;
  std::uint64_t bytesReceived_ = 0;
  int exchanges_ = 0;
  std::string messages_;  // what the exchanges made, in the output's format
};

}  // namespace dbwire::trace
