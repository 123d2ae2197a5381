// The trace's records and the two forms they are written in. The builder
// (trace.cpp) fills a record from what a call, an exchange or the statistics
// hold; a writer appends it to a line, as text or as JSON, and knows nothing
// of where the values came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/wire.h"

namespace dbwire::trace {

// One exchange of a call.
struct ExchangeRecord {
  int index;       // 0 for the call's first exchange
  const char* op;  // the opcode's name, "unknown" for one the table lacks
  const MessageHeader& request;
  std::string_view requestData;  // the payload's first bytes in hex; empty: not shown
  const MessageHeader* reply;    // null when no reply was read
  std::string_view replyData;
  std::int32_t result;  // the exchange's own result (that of a missing reply)
};

// One export call, its exchanges already written (messages).
struct CallRecord {
  const char* time;  // "2026-12-24T16:33:36.308177Z", when the call began
  std::uint64_t thread;
  const char* exportName;
  const char* target;   // the export it forwards to, or null
  std::int32_t handle;  // -1: none
  std::uint64_t number;
  int exchanges;
  const std::string& messages;
  std::int32_t result;
  const char* resultName;  // "server status" for a server's own status
  std::int64_t elapsedUs;
};

// One export's row of the statistics.
struct StatisticsRecord {
  const char* exportName;
  std::uint64_t calls, bytesSent, bytesReceived;
  std::uint64_t latencyUs[4];       // the 50th, 90th and 99th percentile, and the longest
  const std::int32_t* resultCodes;  // results distinct codes, in the order first seen
  const std::uint64_t* resultCounts;
  int results;
  std::uint64_t otherResults;  // calls with a code beyond those
};

class Writer {
 public:
  // Appends an exchange to the call's messages.
  virtual void Exchange(std::string& out, const ExchangeRecord& r) const = 0;
  // The call's line, with its newline.
  virtual void Call(std::string& out, const CallRecord& r) const = 0;
  // The statistics: the start, each row (first: the first one), the end.
  virtual void StatisticsStart(std::string& out, std::uint32_t pid, std::uint64_t calls) const = 0;
  virtual void StatisticsRow(std::string& out, const StatisticsRecord& r, bool first) const = 0;
  virtual void StatisticsEnd(std::string& out) const = 0;

 protected:
  ~Writer() = default;
};

// Lines for people (docs/tracing.md shows them), and one JSON value per line.
const Writer& TextWriter() noexcept;
const Writer& JsonWriter() noexcept;

}  // namespace dbwire::trace
