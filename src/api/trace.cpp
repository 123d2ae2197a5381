#include "api/trace.h"
#include "api/trace_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dbwire_result.h"
#include "platform/platform.h"
#include "transport/db_handler.h"

namespace dbwire::trace {

namespace {

// The bytes of one side of a message that hold a logon text: every byte from
// maskFrom on (when not -1), and the ranges, repeated every period bytes from
// base when period is not 0 (a list of user entries).
struct SecretMask {
  std::int32_t maskFrom;
  std::int32_t period;
  std::int32_t base;
  // Masked reads this many entries of ranges without a bound check, so it may not exceed 4.
  std::int32_t count;
  // start counts from the beginning of the payload even when period is set: a repeated range has
  // to start at base or later and end by base + period to match in full.
  struct Range {
    std::int32_t start, width;
  } ranges[4];
};

struct TraceOpcode {
  std::int32_t opcode;
  const char* name;
  SecretMask request, reply;
};

#include "trace_tables.inc"

constexpr std::size_t kExportCount = std::size(kTraceExports);

// Null for an opcode without a row: OnExchange then prints "unknown" and has no mask to apply to
// the data bytes.
const TraceOpcode* FindOpcode(std::int32_t opcode) noexcept {
  for (const TraceOpcode& op : kTraceOpcodes)
    if (op.opcode == opcode) return &op;
  return nullptr;
}

// The row of an export in the statistics; kExportCount for a name that is
// not an export (a frame called from elsewhere).
std::size_t ExportIndex(const char* name) noexcept {
  const char* const* end = kTraceExports + kExportCount;
  // The binary search needs kTraceExports sorted in strcmp order; a name added out of order could
  // be missed and counted under "(other)".
  const char* const* at = std::lower_bound(kTraceExports, end, name,
                                           [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  // lower_bound gives the first name not less than the one sought, which may be a different name
  // or the end, hence the second comparison.
  return at != end && std::strcmp(*at, name) == 0 ? static_cast<std::size_t>(at - kTraceExports) : kExportCount;
}

bool Masked(const SecretMask& m, std::uint32_t i) noexcept {
  // Widened to 64 bits so that the comparisons with the signed mask fields stay signed and large
  // offsets do not turn negative.
  const auto at = static_cast<std::int64_t>(i);
  if (m.maskFrom >= 0 && at >= m.maskFrom) return true;
  std::int64_t offset = at;
  if (m.period > 0) {
    if (at < m.base) return false;
    // Folds a later entry back onto the first one. With base 4, period 10 and a range of start 6,
    // width 2, byte 16 becomes 4 + 12 % 10 = 6 and is masked, as are 6, 7, 17, 26 and so on.
    offset = m.base + (at - m.base) % m.period;
  }
  for (std::int32_t r = 0; r < m.count; ++r)
    if (offset >= m.ranges[r].start && offset < m.ranges[r].start + m.ranges[r].width) return true;
  return false;
}

// ---- latency histogram: four buckets per power of two of nanoseconds -------

constexpr int kOctaves = 48;  // up to 2^48 ns, about three days
constexpr int kBuckets = kOctaves * 4;

// The highest set bit gives the octave and the next two bits the quarter. For 1000 ns the octave
// is 9 and 1000 >> 7 is 7, so the quarter is 3 and the bucket 39, which covers 896 to 1023 ns.
int Bucket(std::uint64_t ns) noexcept {
  // Values below 4 have no two bits under the highest one and get buckets 0 to 3 directly; this
  // also keeps 0 away from __builtin_clzll, which is undefined for it. The value 4 goes to bucket
  // 8, so buckets 4 to 7 stay empty.
  if (ns < 4) return static_cast<int>(ns);
  int octave = 63 - __builtin_clzll(ns);
  int quarter = static_cast<int>((ns >> (octave - 2)) & 3);
  int b = octave * 4 + quarter;
  // Times of 2^48 ns or more share the last bucket instead of running past the array.
  return b < kBuckets ? b : kBuckets - 1;
}

// The upper end of a bucket, in nanoseconds.
std::uint64_t BucketTop(int b) noexcept {
  if (b < 4) return static_cast<std::uint64_t>(b) + 1;
  // Buckets 4 to 7 would give a negative shift here, but they stay empty and AppendLatency asks
  // just for buckets where the running count rose. Bucket 39 gives (4 + 3 + 1) << 7 = 1024, the
  // first value beyond it.
  int octave = b / 4, quarter = b % 4;
  return (std::uint64_t{4} + static_cast<std::uint64_t>(quarter) + 1) << (octave - 2);
}

constexpr int kResultSlots = 8;

// One row of the table. A resultCount of 0 marks a free result slot; slots fill from the front in
// the order in which codes first appear, and both Count and the writer depend on that.
struct ExportStats {
  std::uint64_t calls = 0;
  std::uint64_t bytesSent = 0, bytesReceived = 0;
  std::uint64_t maxNs = 0;
  std::uint64_t latency[kBuckets] = {};
  std::int32_t resultCode[kResultSlots] = {};
  std::uint64_t resultCount[kResultSlots] = {};
  std::uint64_t otherResults = 0;  // beyond kResultSlots distinct codes
};

struct Statistics {
  ExportStats rows[kExportCount + 1];  // the last: frames not called by an export
};

constexpr std::size_t kPatternCapacity = 1024;  // a longer path is refused
constexpr std::size_t kPathCapacity = 2048;     // with each "%p" expanded
constexpr std::size_t kMaxDataBytes = std::size_t{1} << 20;
// How long a traced call waits for another thread's line to be written
// before it gives its own up: an output that takes longer is stuck (a full
// pipe nobody reads), and a call must not wait on it for ever.
constexpr std::uint32_t kOutputWaitMs = 5000;

struct Settings {
  // One writer at a time on every output, and the statistics' counters.
  // Recursive (a complaint about an output is made while holding it); a
  // forked child finds it free, or abandoned by a thread it does not have
  // and so takes it over, never held for ever.
  platform::MutexHandle* lock = nullptr;
  platform::TraceFile* trace = nullptr;
  platform::TraceFile* stats = nullptr;
  const Writer* traceWriter = &TextWriter();
  const Writer* statsWriter = &TextWriter();
  std::size_t dataBytes = 0;
  Statistics* table = nullptr;
  // The paths as given: a forked child expands their "%p" again.
  char tracePattern[kPatternCapacity] = "";
  char statsPattern[kPatternCapacity] = "";
  // Under the lock: the process the numbers, counters and files are for.
  std::uint32_t pid = 0;
  std::uint64_t callNumber = 0;
  bool warned = false;
  std::atomic<bool> stalled{false};
  std::atomic<bool> lastFreed{false};
};

// Settings has a trivial destructor, so the object can still be used from AtExit while the process
// shuts down.
Settings& Own() noexcept {
  static Settings settings;
  return settings;
}

// The lock for the scope, when there is one (the trace or statistics are
// on) and it could be had.
class Hold {
 public:
  Hold() noexcept : lock_(Own().lock) {
    held_ = lock_ != nullptr && platform::MutexLock(lock_, kOutputWaitMs) != platform::LockResult::Busy;
  }
  ~Hold() {
    if (held_) platform::MutexUnlock(lock_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool held() const noexcept { return held_; }

 private:
  platform::MutexHandle* lock_;
  bool held_ = false;
};

}  // namespace

void Complain(const char* what, const char* detail) noexcept {
  Hold hold;  // without it (no trace, or stuck) the line goes out all the same
  platform::Complain(what, detail);
}

namespace {

// Writes under the lock.
void Emit(platform::TraceFile* file, const std::string& text) noexcept {
  Settings& own = Own();
  if (file == nullptr) return;
  if (!platform::TraceFileWrite(file, text.data(), text.size()) && !own.warned) {
    own.warned = true;
    Complain("the trace or statistics output cannot be written; calls go on untraced there", nullptr);
  }
}

// The lock could not be had in kOutputWaitMs: this call's line and count
// are given up.
void NoteStall() noexcept {
  if (!Own().stalled.exchange(true, std::memory_order_relaxed))
    Complain("the trace or statistics output is stuck; lines and counts are lost", nullptr);
}

// "%p" becomes the process id, so that the processes of one program (a
// server's workers, a fork) write files of their own.
bool ExpandPath(const char* pattern, char* out, std::size_t capacity) noexcept {
  std::size_t n = 0;
  for (const char* p = pattern; *p; ++p) {
    char piece[24];
    const char* add = piece;
    // At the last character p[1] is the terminator, so a trailing "%" is copied as it stands. In
    // process 42, "t-%p.log" becomes "t-42.log".
    if (p[0] == '%' && p[1] == 'p') {
      std::snprintf(piece, sizeof piece, "%u", static_cast<unsigned>(platform::ProcessId()));
      ++p;
    } else {
      piece[0] = *p;
      piece[1] = '\0';
    }
    std::size_t k = std::strlen(add);
    // The 1 keeps room for the terminator; a path that does not fit is refused whole, since a
    // shortened one would name another file.
    if (n + k + 1 > capacity) return false;
    std::memcpy(out + n, add, k);
    n += k;
  }
  out[n] = '\0';
  return true;
}

void ComplainOfPath(const char* variable, const char* path, const char* why, const char* outcome) noexcept {
  char detail[kPathCapacity + 400];
  std::snprintf(detail, sizeof detail, "%s: %s; %s", path, why, outcome);
  Complain(variable, detail);
}

// The output a variable names; pattern keeps the path as given.
platform::TraceFile* OpenOutput(const char* variable, char (&pattern)[kPatternCapacity]) noexcept {
  char path[kPathCapacity], why[300] = "";
  const platform::EnvValue value = platform::GetEnvironment(variable, pattern, sizeof pattern);
  if (value == platform::EnvValue::Unset) return nullptr;
  if (value == platform::EnvValue::TooLong || !ExpandPath(pattern, path, sizeof path)) {
    pattern[0] = '\0';
    Complain(variable, "the path is too long (at most 1023 bytes, 2047 with \"%p\" expanded); no output");
    return nullptr;
  }
  platform::TraceFile* file = platform::TraceFileOpen(path, why, sizeof why);
  if (file == nullptr) ComplainOfPath(variable, path, why, "no output");
  return file;
}

// A forked child's own file, where the path has "%p" (under the lock).
void Reopen(platform::TraceFile* file, const char* variable, const char* pattern) noexcept {
  if (file == nullptr || std::strstr(pattern, "%p") == nullptr) return;
  char path[kPathCapacity], why[300] = "";
  if (!ExpandPath(pattern, path, sizeof path)) std::strcpy(path, "");
  if (platform::TraceFileReopen(file, path, why, sizeof why)) return;
  if (path[0] == '\0')
    Complain(variable, "the path is too long; no output in this process");
  else
    ComplainOfPath(variable, path, why, "no output in this process");
}

// A forked child: call numbers and counters of its own, and files of its
// own where the paths have "%p" (under the lock).
void FollowFork() noexcept {
  Settings& own = Own();
  const std::uint32_t pid = platform::ProcessId();
  if (pid == own.pid) return;
  own.pid = pid;
  own.callNumber = 0;
  own.warned = false;
  own.lastFreed.store(false, std::memory_order_relaxed);
  if (own.table != nullptr)
    for (ExportStats& row : own.table->rows) row = ExportStats{};
  Reopen(own.trace, "DBWIRE_TRACE", own.tracePattern);
  Reopen(own.stats, "DBWIRE_STATS", own.statsPattern);
}

bool IsJson(const char* variable) noexcept {
  char value[16];
  return platform::GetEnvironment(variable, value, sizeof value) == platform::EnvValue::Set &&
         std::strcmp(value, "json") == 0;
}

// DBWIRE_TRACE_DATA: decimal digits, at most kMaxDataBytes (more is cut to
// that); anything else is refused with a complaint, and no bytes are shown.
std::size_t DataBytes() noexcept {
  char value[32];
  const platform::EnvValue found = platform::GetEnvironment("DBWIRE_TRACE_DATA", value, sizeof value);
  if (found == platform::EnvValue::Unset) return 0;
  if (found == platform::EnvValue::Set) {
    std::size_t n = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9'; ++p) n = std::min(n * 10 + static_cast<std::size_t>(*p - '0'), kMaxDataBytes);
    if (*p == '\0') return n;
  }
  char detail[128];
  std::snprintf(detail, sizeof detail, "%.31s is not a byte count (0 to 1048576); no payload bytes are shown",
                found == platform::EnvValue::Set ? value : "the value");
  Complain("DBWIRE_TRACE_DATA", detail);
  return 0;
}

// "2026-12-24T16:33:36.308177Z" from microseconds since 1970 (the civil date
// from the day count, so that no C library time function is needed).
void FormatTime(std::int64_t micros, char (&out)[64]) noexcept {
  // The divisions truncate toward zero, so the fields come out right for times from 1970 on.
  std::int64_t seconds = micros / 1000000, fraction = micros % 1000000;
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that begin in March the leap day comes
  // last, and the month arithmetic below needs no leap year case.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  // The year within the 400-year era, with the leap days taken out before dividing by 365. For
  // 1970-01-01, days is 719468, era 4 and doe 135080, which gives yoe 369, doy 306, mp 10, and so
  // January 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March = 0, so 10 and 11 are January and February.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, hence the 1 added: 369 +
  // 1600 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), static_cast<long long>(fraction));
}

// The first bytes of a payload in hex, "**" for a byte of a logon text.
void AppendData(std::string& s, const SecretMask* mask, const platform::ConstSpan* spans, int count) {
  static const char digits[] = "0123456789abcdef";
  // The byte budget and the offset at both run on across the spans, because the mask counts from
  // the start of the payload. With 4 bytes allowed and spans of 3 and 5, the second span gives one
  // byte, tested at offset 3.
  std::size_t left = Own().dataBytes;
  std::uint32_t at = 0;
  for (int i = 0; i < count && left > 0; ++i) {
    const auto* p = static_cast<const std::uint8_t*>(spans[i].data);
    for (std::size_t k = 0; k < spans[i].size && left > 0; ++k, ++at, --left) {
      if (mask && Masked(*mask, at)) {
        s += "**";
      } else {
        s += digits[p[k] >> 4];
        s += digits[p[k] & 15];
      }
    }
  }
}

// A row's latency marks, in microseconds: the top of the bucket that holds
// each of the 50th, 90th and 99th percentile calls (at most the longest).
void Latency(const ExportStats& row, StatisticsRecord& r) noexcept {
  const double marks[3] = {0.50, 0.90, 0.99};
  std::uint64_t at[3] = {};
  std::uint64_t seen = 0;
  int next = 0;
  for (int b = 0; b < kBuckets && next < 3; ++b) {
    seen += row.latency[b];
    while (next < 3 && static_cast<double>(seen) >= marks[next] * static_cast<double>(row.calls))
      at[next++] = std::min(BucketTop(b), row.maxNs);
  }
  for (int i = 0; i < 3; ++i) r.latencyUs[i] = at[i] / 1000;
  r.latencyUs[3] = row.maxNs / 1000;
}

// Writes the statistics and starts them afresh.
void WriteStatistics() noexcept {
  Settings& own = Own();
  if (own.table == nullptr || own.stats == nullptr) return;
  Hold hold;
  if (!hold.held()) return NoteStall();
  // A forked child that made no traced call has no counts of its own.
  if (own.pid != platform::ProcessId()) return;
  try {
    std::string out;
    std::uint64_t total = 0;
    for (const ExportStats& row : own.table->rows) total += row.calls;
    if (total == 0) return;
    const Writer& writer = *own.statsWriter;
    writer.StatisticsStart(out, platform::ProcessId(), total);
    bool first = true;
    for (std::size_t i = 0; i <= kExportCount; ++i) {
      ExportStats& row = own.table->rows[i];
      if (row.calls == 0) continue;
      StatisticsRecord r{};
      r.exportName = i < kExportCount ? kTraceExports[i] : "(other)";
      r.calls = row.calls;
      r.bytesSent = row.bytesSent;
      r.bytesReceived = row.bytesReceived;
      Latency(row, r);
      r.resultCodes = row.resultCode;
      r.resultCounts = row.resultCount;
      while (r.results < kResultSlots && row.resultCount[r.results]) ++r.results;
      r.otherResults = row.otherResults;
      writer.StatisticsRow(out, r, first);
      first = false;
      row = ExportStats{};
    }
    writer.StatisticsEnd(out);
    Emit(own.stats, out);
  } catch (...) {
    // No memory for the table: nothing is written, nothing else changes.
  }
}

void AtExit() noexcept { WriteStatistics(); }

// Under the lock.
void Count(std::size_t index, std::int32_t result, std::uint64_t ns, std::uint64_t sent, std::uint64_t received) {
  Statistics* table = Own().table;
  if (table == nullptr) return;
  ExportStats& row = table->rows[index];
  ++row.calls;
  row.bytesSent += sent;
  row.bytesReceived += received;
  row.maxNs = std::max(row.maxNs, ns);
  ++row.latency[Bucket(ns)];
  for (int k = 0; k < kResultSlots; ++k) {
    if (row.resultCount[k] == 0) row.resultCode[k] = result;
    if (row.resultCode[k] == result) {
      ++row.resultCount[k];
      return;
    }
  }
  ++row.otherResults;
}

}  // namespace

std::atomic<bool> gActive{false};

namespace {

void ConfigureOnce() noexcept {
  Settings& own = Own();
  own.pid = platform::ProcessId();
  own.trace = OpenOutput("DBWIRE_TRACE", own.tracePattern);
  own.traceWriter = IsJson("DBWIRE_TRACE_FORMAT") ? &JsonWriter() : &TextWriter();
  if (own.trace) own.dataBytes = DataBytes();
  own.stats = OpenOutput("DBWIRE_STATS", own.statsPattern);
  own.statsWriter = IsJson("DBWIRE_STATS_FORMAT") ? &JsonWriter() : &TextWriter();
  if (own.stats) {
    own.table = new (std::nothrow) Statistics;
    if (own.table == nullptr) {
      Complain("DBWIRE_STATS", "no memory for the statistics; none are kept");
      platform::TraceFileClose(own.stats);
      own.stats = nullptr;
    }
  }
  if ((own.trace || own.stats) && (own.lock = platform::MutexOpen(nullptr)) == nullptr) {
    Complain("DBWIRE_TRACE", "no memory for the trace's lock; no trace and no statistics");
    delete own.table;
    own.table = nullptr;
    platform::TraceFileClose(own.trace);
    platform::TraceFileClose(own.stats);
    own.trace = own.stats = nullptr;
  }
  if (own.stats) std::atexit(AtExit);
  if (own.trace || own.stats) {
    gActive.store(true, std::memory_order_relaxed);
    gObserveExchanges.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

// Once per process, whichever thread makes the first handler table.
void Configure() noexcept {
  // The language runs a static's initializer once and makes other threads wait for it, so a second
  // caller returns with the outputs already opened.
  static const bool configured = (ConfigureOnce(), true);
  (void)configured;
}

void NoteLastHandlerFreed() noexcept {
  if (gActive.load(std::memory_order_relaxed)) Own().lastFreed.store(true, std::memory_order_relaxed);
}

// A Call made while the thread already has an observer is a nested export: it registers nothing
// and reads no clock, and its exchanges go to the outer Call.
Call::Call(const char* exportName, std::int32_t handle) noexcept
    : name_(exportName), handle_(handle), outermost_(CurrentExchangeObserver() == nullptr) {
  if (!outermost_) return;
  SetExchangeObserver(this);
  // The wall clock dates the line; the monotonic one measures the duration, so that setting the
  // system time does not distort it.
  startMicros_ = platform::WallClockMicros();
  startNanos_ = platform::MonotonicNanos();
}

Call::~Call() {
  // A nested Call must leave the observer in place, or the outer one would miss the exchanges
  // still to come.
  if (outermost_) SetExchangeObserver(nullptr);
}

void Call::OnExchange(const Message& request, const Reply& reply, std::int32_t result) noexcept {
  Settings& own = Own();
  bytesSent_ += request.header.length;
  if (result == 0) bytesReceived_ += reply.header.length;
  if (own.trace == nullptr) return;
  try {
    const TraceOpcode* op = FindOpcode(request.header.opcode);
    std::string requestData, replyData;
    const bool replied = result == 0;
    if (own.dataBytes > 0 && request.spanCount > 0)
      AppendData(requestData, op ? &op->request : nullptr, request.spans, request.spanCount);
    if (own.dataBytes > 0 && replied && reply.payload != nullptr && reply.received > 0) {
      const platform::ConstSpan data{reply.payload, reply.received};
      AppendData(replyData, op ? &op->reply : nullptr, &data, 1);
    }
    own.traceWriter->Exchange(messages_, {exchanges_, op ? op->name : "unknown", request.header, requestData,
                                          replied ? &reply.header : nullptr, replyData, result});
    ++exchanges_;
  } catch (...) {
    // No memory: this call's line says less; the call itself is unchanged.
  }
}

void Call::Finish(std::int32_t result) noexcept {
  if (!outermost_) return;
  Settings& own = Own();
  const std::int64_t ns = platform::MonotonicNanos() - startNanos_;
  {
    // The count, the number and the line under one hold: the lines come in
    // the order of their numbers, each written whole.
    Hold hold;
    if (!hold.held()) {
      NoteStall();
    } else {
      FollowFork();
      try {
        if (own.table != nullptr)
          Count(ExportIndex(name_), result, static_cast<std::uint64_t>(ns), bytesSent_, bytesReceived_);
        if (own.trace != nullptr) Emit(own.trace, Line(result, ns, ++own.callNumber));
      } catch (...) {
        // No memory for the line: the call's result is what it was.
      }
    }
  }
  if (own.lastFreed.exchange(false, std::memory_order_relaxed)) WriteStatistics();
}

std::string Call::Line(std::int32_t result, std::int64_t ns, std::uint64_t number) const {
  char time[64];
  FormatTime(startMicros_, time);
  std::string line;
  line.reserve(160 + messages_.size());
  const char* resultName = DbwireResultName(result);
  Own().traceWriter->Call(line, {time, platform::ThreadId(), name_, target_, handle_, number, exchanges_,
                                 messages_, result, resultName[0] ? resultName : "server status", ns / 1000});
  return line;
}

}  // namespace dbwire::trace
