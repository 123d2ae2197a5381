// The judge of the library's speed: each workload through the library
// against the same work done by a plain blocking raw-socket client, in the
// same run, to the same server process. Rounds interleave the two sides
// (raw first in even rounds, library first in odd ones) and the figure is the
// median of the per-round ratios, so that drift on a shared machine hits both
// sides alike. Each workload runs with client and server pinned to one CPU
// (the most repeatable placement) and unpinned.
//
//   dbwire_bench [--short] [--check] [--rounds N] [--cpu N] [--no-instructions] [--threads] [--only WORKLOAD]
//
// --short     a few quick rounds (CI: it must run, its figures mean little)
// --check     exit 1 when a figure misses its goal
// --only W    only the workloads whose name contains W (for a quick look)
// Instructions per header-only call are counted with callgrind (where
// valgrind is installed) as the slope between two call counts, so start-up
// and connect cancel out; allocations per call come from this program's own
// malloc counter.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "dbwire.hpp"
#include "transport/wire.h"

using dbwire::DecodeHeader;
using dbwire::EncodeHeader;
using dbwire::MessageHeader;
using Clock = std::chrono::steady_clock;

// ---- allocation counter: this program's malloc, in front of the C library's ----

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gHeapBytes{0};
}  // namespace

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gHeapBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  if (p) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gHeapBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  long before = old ? static_cast<long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gHeapBytes.fetch_add(static_cast<long>(malloc_usable_size(p)) - before, std::memory_order_relaxed);
  }
  return p;
}
extern "C" void free(void* p) {
  if (p) gHeapBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  __libc_free(p);
}

namespace {

constexpr int32_t kOpFindRec = 4, kOpUnlockRecords = 63, kOpFindBlob = 44, kOpNewBlob = 45;
constexpr int32_t kOpVersionQuery = 83;

// ---- the server: a process of its own ------------------------------------------

bool ReadAll(int fd, void* p, size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One gathered write of the runs, continued after partial sends.
bool WriteRuns(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r <= 0) return false;
    auto took = static_cast<size_t>(r);
    while (count > 0 && took >= iov->iov_len) {
      took -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + took;
      iov->iov_len -= took;
    }
  }
  return true;
}

// Answers each request: FindRec echoes its payload, FindBlob sends param3
// bytes, NewBlob takes its payload and answers with a header, the version
// query gives the library's version, everything else a bare header.
void Serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> payload, blob;
  for (;;) {
    uint8_t head[56];
    if (!ReadAll(fd, head, 56)) break;
    MessageHeader h = DecodeHeader(head);
    if (h.length < 56) break;
    payload.resize(h.length - 56);
    if (!payload.empty() && !ReadAll(fd, payload.data(), payload.size())) break;
    MessageHeader r;
    const void* data = nullptr;
    size_t n = 0;
    int32_t version[5] = {0, BENCH_VERSION_MAJOR, BENCH_VERSION_MINOR, BENCH_VERSION_BUILD, 0};
    if (h.opcode == kOpVersionQuery) {
      data = version;
      n = sizeof version;
    } else if (h.opcode == kOpFindRec) {
      data = payload.data();
      n = payload.size();
    } else if (h.opcode == kOpFindBlob && h.param3 > 0) {
      if (blob.size() < static_cast<size_t>(h.param3)) blob.resize(static_cast<size_t>(h.param3), 'b');
      data = blob.data();
      n = static_cast<size_t>(h.param3);
    } else if (h.opcode == kOpNewBlob) {
      r.param3 = 1;
    }
    r.length = static_cast<uint32_t>(56 + n);
    r.payloadLength = static_cast<uint32_t>(n);
    uint8_t out[56];
    EncodeHeader(r, out);
    iovec iov[2] = {{out, 56}, {const_cast<void*>(data), n}};
    if (!WriteRuns(fd, iov, n ? 2 : 1)) break;
  }
  ::close(fd);
}

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) {
    CPU_SET(cpu, &set);
  } else {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

[[noreturn]] void ServeListener(int listener, int cpu) {
  PinTo(cpu);
  for (;;) {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) std::_Exit(0);
    std::thread(Serve, c).detach();
  }
}

std::string gSelf;  // this program's path, for the server process

// Starts a server process (this program again, with --serve) on a new
// loopback port; it is exec'd rather than forked alone, so that under
// callgrind it runs natively and only the client is counted.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  explicit ServerProcess(int cpu) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 512) != 0) std::exit(2);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    pid = ::fork();
    if (pid == 0) {
      std::string fd = std::to_string(s), c = std::to_string(cpu);
      ::execl(gSelf.c_str(), gSelf.c_str(), "--serve", fd.c_str(), c.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(s);
  }
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// ---- the raw client: what any client must do --------------------------------

int RawConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
  return s;
}

// One gathered write of header and payload from the caller's memory, a
// header read, and the reply's data read straight into its destination (or
// into a fresh block, for the download workload).
struct Raw {
  int fd = -1;
  bool Send(int32_t opcode, const void* payload, size_t n, int32_t param3 = 0) {
    MessageHeader h;
    h.length = static_cast<uint32_t>(56 + n);
    h.opcode = opcode;
    h.param3 = param3;
    h.payloadLength = static_cast<uint32_t>(n);
    uint8_t head[56];
    EncodeHeader(h, head);
    iovec iov[2] = {{head, 56}, {const_cast<void*>(payload), n}};
    return WriteRuns(fd, iov, n ? 2 : 1);
  }
  bool Call(int32_t opcode, const void* payload, size_t n, void* into, size_t capacity) {
    if (!Send(opcode, payload, n)) return false;
    uint8_t rh[56];
    if (!ReadAll(fd, rh, 56)) return false;
    size_t m = DecodeHeader(rh).length - 56;
    return m <= capacity && (m == 0 || ReadAll(fd, into, m));
  }
  // As Call, but the data lands in a staging block first and is copied to
  // its destination once complete: the least any client does that must leave
  // the destination untouched by a reply cut off part way (the in-place
  // pattern). Its time is the floor of an in-place call.
  bool CallStaged(int32_t opcode, const void* payload, size_t n, void* into, size_t capacity,
                  std::vector<uint8_t>& staging) {
    if (!Send(opcode, payload, n)) return false;
    uint8_t rh[56];
    if (!ReadAll(fd, rh, 56)) return false;
    size_t m = DecodeHeader(rh).length - 56;
    if (m > capacity) return false;
    if (staging.size() < m) staging.resize(m);
    if (m > 0 && !ReadAll(fd, staging.data(), m)) return false;
    std::memcpy(into, staging.data(), m);
    return true;
  }
  // The download into a block of the announced size, taken fresh from the
  // allocator for each call: its pages are first touched by the recv loop,
  // as the library's are.
  bool Download(size_t n) {
    if (!Send(kOpFindBlob, nullptr, 0, static_cast<int32_t>(n))) return false;
    uint8_t rh[56];
    if (!ReadAll(fd, rh, 56)) return false;
    size_t m = DecodeHeader(rh).length - 56;
    void* block = std::malloc(m ? m : 1);
    bool ok = m == 0 || ReadAll(fd, block, m);
    std::free(block);
    return ok;
  }
};

// ---- measuring ------------------------------------------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Seconds per call of fn over at least `seconds` (and at least minCalls).
double SecondsPerCall(double seconds, long minCalls, const std::function<void()>& fn) {
  long calls = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    fn();
    ++calls;
    now = Clock::now();
  } while (now < end || calls < minCalls);
  return std::chrono::duration<double>(now - start).count() / static_cast<double>(calls);
}

struct Options {
  bool shortMode = false;
  bool check = false;
  bool instructions = true;
  int rounds = 21;
  int cpu = -1;  // the CPU of the pinned runs; default the last one allowed
  long instructionCalls = 20000;
  const char* countMode = nullptr;  // --count lib|raw N (under callgrind)
  const char* only = nullptr;       // --only: the workloads whose name holds this, and nothing else
  bool threadsOnly = false;         // --threads: only the figures of threads on handlers
};

struct Figure {
  std::string name;
  double value;
  const char* unit;
  double ratio;
  const char* goal;  // "<=1.05", ">=0.90", "==0", or "" (reported only)
  bool ok;
};
std::vector<Figure> gFigures;

void Report(const std::string& name, double value, const char* unit, double ratio, const char* goal) {
  bool ok = true;
  if (goal[0] == '<') ok = ratio <= std::atof(goal + 2);
  if (goal[0] == '>') ok = ratio >= std::atof(goal + 2);
  if (goal[0] == '=') ok = value == std::atof(goal + 2);
  gFigures.push_back({name, value, unit, ratio, goal, ok});
}

// One workload: per round, the raw side and the library side each for
// roundSeconds, in alternating order; per-round ratio lib/raw of the time
// per call (or raw/lib for a throughput).
struct Workload {
  const char* name;
  const char* goal;
  bool throughput;  // the ratio is lib throughput / raw throughput
  double roundSeconds;
  long minCalls;
  double bytesPerCall;  // for the throughput figure
  std::function<void()> raw, lib;
};

void RunWorkload(const Workload& w, const Options& o, const char* placement, bool judged) {
  std::vector<double> ratios, rawTimes, libTimes;
  w.raw();  // warm both sides (connection block, page faults)
  w.lib();
  for (int round = 0; round < o.rounds; ++round) {
    double r, l;
    if (round % 2 == 0) {
      r = SecondsPerCall(w.roundSeconds, w.minCalls, w.raw);
      l = SecondsPerCall(w.roundSeconds, w.minCalls, w.lib);
    } else {
      l = SecondsPerCall(w.roundSeconds, w.minCalls, w.lib);
      r = SecondsPerCall(w.roundSeconds, w.minCalls, w.raw);
    }
    rawTimes.push_back(r);
    libTimes.push_back(l);
    ratios.push_back(w.throughput ? r / l : l / r);
  }
  const double ratio = Median(ratios);
  const std::string name = std::string(w.name) + "_" + placement;
  if (w.throughput) {
    Report(name, w.bytesPerCall / Median(libTimes) / 1e6, "MB/s", ratio, judged ? w.goal : "");
  } else {
    Report(name, Median(libTimes) * 1e6, "us", ratio, judged ? w.goal : "");
  }
  std::printf("  %-28s raw %10.2f us  lib %10.2f us  ratio %.3f\n", name.c_str(), Median(rawTimes) * 1e6,
              Median(libTimes) * 1e6, ratio);
  std::fflush(stdout);
}

// Total client instructions of `count` header-only calls, from callgrind.
long CountInstructions(const char* mode, long count) {
  char prefix[] = "/tmp/dbwire-bench-cg-XXXXXX";
  if (!::mkdtemp(prefix)) return -1;
  std::string outFile = std::string(prefix) + "/out";
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string out = "--callgrind-out-file=" + outFile, n = std::to_string(count);
    ::execlp("valgrind", "valgrind", "--tool=callgrind", out.c_str(), gSelf.c_str(), "--count", mode, n.c_str(),
             static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  long total = -1;
  if (FILE* f = std::fopen(outFile.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "summary:", 8) == 0 || std::strncmp(line, "totals:", 7) == 0)
        total = std::atol(std::strchr(line, ':') + 1);
    std::fclose(f);
  }
  std::remove(outFile.c_str());
  ::rmdir(prefix);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? total : -1;
}

int CppCountMode(const std::string& address, long n);

// --count lib|raw|cpp N: N header-only calls and nothing else (run by callgrind).
int CountMode(const char* mode, long n) {
  ServerProcess server(-1);
  if (std::strcmp(mode, "cpp") == 0) return CppCountMode(server.Address(), n);
  if (std::strcmp(mode, "raw") == 0) {
    Raw raw{RawConnect(server.port)};
    for (long i = 0; i < n; ++i) raw.Call(kOpUnlockRecords, nullptr, 0, nullptr, 0);
    return 0;
  }
  int32_t h;
  if (CreateDbHandler(&h) != 0 || Connect(h, server.Address().c_str()) != 0) return 1;
  for (long i = 0; i < n; ++i) UnlockRecords(h);
  FreeDbHandler(h);
  return 0;
}

void Instructions(const Options& o) {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("  instructions: skipped (valgrind not found)\n");
    return;
  }
  const long n1 = o.instructionCalls / 4, n2 = o.instructionCalls;
  double perCall[2];
  const char* modes[2] = {"lib", "raw"};
  for (int i = 0; i < 2; ++i) {
    long a = CountInstructions(modes[i], n1), b = CountInstructions(modes[i], n2);
    if (a < 0 || b < 0) {
      std::printf("  instructions: skipped (callgrind run failed)\n");
      return;
    }
    perCall[i] = static_cast<double>(b - a) / static_cast<double>(n2 - n1);
  }
  std::printf("  %-28s raw %10.0f      lib %10.0f      (callgrind slope, %ld to %ld calls)\n",
              "instructions_header_only", perCall[1], perCall[0], n1, n2);
  Report("instructions_header_only", perCall[0], "instr", perCall[0] / perCall[1], "");
  // The goal is the library's own count, not the ratio.
  gFigures.back().goal = "<=300";
  gFigures.back().ok = perCall[0] <= 300;
}

// --latency SECONDS: seconds per header-only call, measured in a process of
// its own, so that the trace's environment (read once per process) is its
// own too.
int LatencyMode(double seconds) {
  ServerProcess server(-1);
  int32_t h;
  if (CreateDbHandler(&h) != 0 || Connect(h, server.Address().c_str()) != 0) return 1;
  SecondsPerCall(seconds / 4, 100, [&] { UnlockRecords(h); });  // warm
  std::printf("%.12f\n", SecondsPerCall(seconds, 100, [&] { UnlockRecords(h); }));
  FreeDbHandler(h);
  return 0;
}

double LatencyWith(const char* traceTo, const char* statsTo, double seconds) {
  const std::string command = gSelf + " --latency " + std::to_string(seconds);
  if (traceTo) ::setenv("DBWIRE_TRACE", traceTo, 1);
  if (statsTo) ::setenv("DBWIRE_STATS", statsTo, 1);
  FILE* child = ::popen(command.c_str(), "r");
  ::unsetenv("DBWIRE_TRACE");
  ::unsetenv("DBWIRE_STATS");
  double value = -1;
  if (child) {
    if (std::fscanf(child, "%lf", &value) != 1) value = -1;
    ::pclose(child);
  }
  return value;
}

// The library's own trace and statistics, on, against the same calls with
// both off: per round one child of each, in alternating order.
void TraceCost(const Options& o, double scale) {
  char dir[] = "/tmp/dbwire-bench-trace-XXXXXX";
  if (!::mkdtemp(dir)) return;
  const std::string traceFile = std::string(dir) + "/trace.txt", statsFile = std::string(dir) + "/stats.txt";
  std::vector<double> traced, counted;
  const double seconds = 0.5 * scale;
  const int rounds = std::max(3, o.rounds / 3);
  for (int round = 0; round < rounds; ++round) {
    double off = LatencyWith(nullptr, nullptr, seconds);
    double withTrace = LatencyWith(traceFile.c_str(), nullptr, seconds);
    double withStats = LatencyWith(nullptr, statsFile.c_str(), seconds);
    std::remove(traceFile.c_str());
    std::remove(statsFile.c_str());
    if (off <= 0 || withTrace <= 0 || withStats <= 0) {
      std::printf("  trace cost: skipped (a measuring child failed)\n");
      ::rmdir(dir);
      return;
    }
    traced.push_back(withTrace / off);
    counted.push_back(withStats / off);
  }
  ::rmdir(dir);
  std::printf("  %-28s ratio %.3f (trace to a file) %.3f (statistics alone), %d rounds\n", "header_only_traced",
              Median(traced), Median(counted), rounds);
  Report("header_only_trace_to_file", Median(traced), "x", Median(traced), "<=1.30");
  Report("header_only_statistics", Median(counted), "x", Median(counted), "<=1.05");
}

// Allocations per call once the connection is warm.
void Allocations(const std::string& address) {
  int32_t h;
  if (CreateDbHandler(&h) != 0 || Connect(h, address.c_str()) != 0) return;
  std::vector<uint8_t> record(64, 7);
  void* buffer = record.data();
  FindRec(h, 0, 0, 64, &buffer);  // warm the receive block
  constexpr int kCalls = 1000;
  long before = gAllocations.load();
  for (int i = 0; i < kCalls; ++i) UnlockRecords(h);
  double headerOnly = static_cast<double>(gAllocations.load() - before) / kCalls;
  before = gAllocations.load();
  for (int i = 0; i < kCalls; ++i) FindRec(h, 0, 0, 64, &buffer);
  double inPlace = static_cast<double>(gAllocations.load() - before) / kCalls;
  FreeDbHandler(h);
  std::printf("  allocations per call: header only %.2f, in place (FindRec 64 B, warm) %.2f\n", headerOnly,
              inPlace);
  Report("allocations_header_only", headerOnly, "allocs", NAN, "==0");
  Report("allocations_in_place_warm", inPlace, "allocs", NAN, "==0");
}

// 256 handlers connected at once, each making header-only calls in turn.
void ManyHandlers(const std::string& address, double seconds) {
  std::vector<int32_t> handles;
  long heapBefore = gHeapBytes.load();
  std::vector<uint8_t> record(64, 7);
  void* buffer = record.data();
  for (int i = 0; i < 256; ++i) {
    int32_t h;
    if (CreateDbHandler(&h) != 0 || Connect(h, address.c_str()) != 0) break;
    FindRec(h, 0, 0, 64, &buffer);  // each with its receive block in use
    handles.push_back(h);
  }
  const double perHandler =
      static_cast<double>(gHeapBytes.load() - heapBefore) / static_cast<double>(handles.size());
  long calls = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end)
    for (int32_t h : handles) UnlockRecords(h), ++calls;
  const double perSecond =
      static_cast<double>(calls) / std::chrono::duration<double>(Clock::now() - start).count();
  for (int32_t h : handles) FreeDbHandler(h);
  std::printf("  %zu handlers: %.0f heap bytes per connected handler, %.0f calls/s in turn\n", handles.size(),
              perHandler, perSecond);
  Report("handler_heap_bytes", perHandler, "bytes", NAN, "");
  Report("calls_per_second_256_handlers", perSecond, "calls/s", NAN, "");
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// N application threads, each making header-only calls on a handler of its
// own for the given time: calls per second, and client CPU per call (user
// and system time of the whole process), which shows whether waiting threads
// sleep or spin. Zero calls when a handler could not be set up.
struct ThreadRun {
  double perSecond = 0;
  double cpuPerCall = 0;
  double wallPerCall = 0;
};

// With raw, the threads are raw clients on connections of their own: the
// machine's ceiling for the same calls.
ThreadRun RunThreads(const std::string& address, int threads, double seconds, bool raw = false,
                     std::mutex* serialise = nullptr) {
  std::vector<int32_t> handles(static_cast<size_t>(threads), -1);
  std::vector<Raw> raws(raw ? static_cast<size_t>(threads) : 0);
  ThreadRun run;
  bool ready = true;
  const uint16_t port = static_cast<uint16_t>(std::atoi(address.c_str() + address.rfind(':') + 1));
  for (auto& r : raws) r.fd = RawConnect(port);
  if (!raw)
    for (auto& h : handles) ready = ready && CreateDbHandler(&h) == 0 && Connect(h, address.c_str()) == 0;
  if (ready) {
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    double cpu0 = CpuSeconds();
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        long mine = 0;
        const size_t i = static_cast<size_t>(t);
        if (raw && serialise)
          while (!stop.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> one(*serialise);
            mine += raws[i].Call(kOpUnlockRecords, nullptr, 0, nullptr, 0);
          }
        else if (raw)
          while (!stop.load(std::memory_order_relaxed))
            mine += raws[i].Call(kOpUnlockRecords, nullptr, 0, nullptr, 0);
        else
          while (!stop.load(std::memory_order_relaxed)) mine += UnlockRecords(handles[i]) == 0;
        calls += mine;
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool) th.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double n = static_cast<double>(calls.load() > 0 ? calls.load() : 1);
    run = {static_cast<double>(calls.load()) / wall, (CpuSeconds() - cpu0) / n * 1e6, wall / n * 1e6};
  }
  for (auto h : handles)
    if (h >= 0) FreeDbHandler(h);
  for (auto& r : raws) ::close(r.fd);
  return run;
}

constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};

// One line per thread count; the ratio is against one thread's calls/s.
void ReportThreads(const std::string& prefix, const ThreadRun (&runs)[5], const char* const (&goals)[5]) {
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(kThreadCounts[i]);
    std::printf("  %2d thread(s): %.0f calls/s, client CPU %.1f us per call (wall %.1f us per call)\n",
                kThreadCounts[i], runs[i].perSecond, runs[i].cpuPerCall, runs[i].wallPerCall);
    const double ratio = runs[0].perSecond > 0 ? runs[i].perSecond / runs[0].perSecond : 0;
    Report(prefix + "calls_per_second_" + n + "_threads", runs[i].perSecond, "calls/s", ratio, goals[i]);
    Report(prefix + "client_cpu_us_per_call_" + n + "_threads", runs[i].cpuPerCall, "us", NAN, "");
  }
}

// Each thread count in turn, rounds times over (the counts interleaved, so
// that a busy moment of the machine does not fall on one count alone), the
// library's run and the raw clients' one after the other (raw first in even
// rounds); per count the round with the median calls/s of each side, and the
// median of the per-round ratios lib/raw.
struct ThreadCounts {
  ThreadRun lib[5], raw[5];
  double libVsRaw[5];
};

void RunThreadCounts(const std::string& address, double seconds, int rounds, ThreadCounts& out,
                     std::mutex* serialise) {
  std::vector<ThreadRun> libs[5], raws[5];
  std::vector<double> ratios[5];
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 5; ++i) {
      ThreadRun lib, raw;
      if (r % 2 == 0) {
        raw = RunThreads(address, kThreadCounts[i], seconds, true, serialise);
        lib = RunThreads(address, kThreadCounts[i], seconds, false, nullptr);
      } else {
        lib = RunThreads(address, kThreadCounts[i], seconds, false, nullptr);
        raw = RunThreads(address, kThreadCounts[i], seconds, true, serialise);
      }
      libs[i].push_back(lib);
      raws[i].push_back(raw);
      ratios[i].push_back(raw.perSecond > 0 ? lib.perSecond / raw.perSecond : 0);
    }
  auto median = [](std::vector<ThreadRun>& v) {
    std::sort(v.begin(), v.end(),
              [](const ThreadRun& a, const ThreadRun& b) { return a.perSecond < b.perSecond; });
    return v[v.size() / 2];
  };
  for (int i = 0; i < 5; ++i) {
    out.lib[i] = median(libs[i]);
    out.raw[i] = median(raws[i]);
    out.libVsRaw[i] = Median(ratios[i]);
  }
}

// The default, process-wide call mutex serialises the threads: the total
// stays near one thread's, and the hand-off between them must not cost more
// than a fifth of it, at 8 threads as at 16.
void Threads(const std::string& address, double seconds, int rounds) {
  ThreadCounts counts;
  std::mutex one;
  RunThreadCounts(address, seconds, rounds, counts, &one);
  std::printf("  process-wide call mutex (median of %d rounds):\n", rounds);
  ReportThreads("", counts.lib, {"", "", "", ">=0.80", ">=0.80"});
  // Raw clients serialised by one plain mutex, in the same rounds: what
  // taking turns between threads and connections costs on this machine
  // without the library (reported, not judged).
  std::printf("  raw clients taking turns under one std::mutex (median of %d rounds):\n", rounds);
  ReportThreads("raw_serialised_", counts.raw, {"", "", "", "", ""});
}

// The per-handler lock: the threads' calls overlap, each waiting only for
// its own reply (the bench server answers every connection on a thread of
// its own). Beside it, in the same rounds, the same threads as raw clients:
// how far this machine, as loaded as it is now, lets the calls scale at all.
// At 8 and 16 threads the library must make at least 85 % of their calls.
void ThreadsPerHandler(const std::string& address, double seconds, int rounds) {
  if (DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER) != 0) {
    std::printf("  per-handler lock: cannot switch (handlers live)\n");
    return;
  }
  ThreadCounts counts;
  RunThreadCounts(address, seconds, rounds, counts, nullptr);
  DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS);
  std::printf("  per-handler lock (median of %d rounds):\n", rounds);
  ReportThreads("handler_lock_", counts.lib, {"", "", "", ">=5", ">=6"});
  std::printf("  raw clients, the machine's ceiling (median of %d rounds):\n", rounds);
  ReportThreads("raw_", counts.raw, {"", "", "", "", ""});
  const char* const vsRawGoals[5] = {"", "", "", ">=0.85", ">=0.85"};
  for (int i = 0; i < 5; ++i)
    Report("handler_lock_vs_raw_" + std::to_string(kThreadCounts[i]) + "_threads", counts.lib[i].perSecond,
           "calls/s", counts.libVsRaw[i], vsRawGoals[i]);
}

// The C++ header against the C call it makes, on one handler in the same
// run: a header-only call, and a 1 MiB FindRec into the caller's buffer
// (no copy of its own: the reply lands where the C call puts it). More
// rounds than the other workloads, since the goal is a 1 % difference.
void CppHeader(const std::string& address, const Options& options, double scale) {
  dbwire::Client client;
  client.connect(address);
  const int32_t h = client.handle();
  Options o = options;
  o.rounds = std::max(o.rounds, options.shortMode ? 3 : 61);
  static std::vector<uint8_t> record(size_t{1} << 20, 'c');
  uint8_t* rec = record.data();
  const size_t n = record.size();
  const Workload workloads[] = {
      {"cpp_unlock_records_vs_c", "<=1.01", false, 0.05 * scale, 20, 0, [h] { UnlockRecords(h); },
       [&client] { client.unlock_records(); }},
      {"cpp_findrec_1m_vs_c", "<=1.01", false, 0.1 * scale, 5, 0,
       [h, rec, n] {
         void* p = rec;
         FindRec(h, 0, 0, static_cast<int32_t>(n), &p);
       },
       [&client, rec, n] {
         client.find_rec(0, 0, {rec, n});
       }},
  };
  std::printf("  C++ header (raw: the C call; lib: through dbwire::Client), %d rounds:\n", o.rounds);
  for (const Workload& w : workloads) RunWorkload(w, o, "pinned", true);

  // Allocations per call once the connection is warm, both error forms.
  constexpr int kCalls = 1000;
  std::error_code ec;
  client.find_rec(0, 0, {rec, 64});  // warm the receive block
  long before = gAllocations.load();
  for (int i = 0; i < kCalls; ++i) client.unlock_records(), client.unlock_records(ec);
  const double headerOnly = static_cast<double>(gAllocations.load() - before) / (2 * kCalls);
  before = gAllocations.load();
  for (int i = 0; i < kCalls; ++i) client.find_rec(0, 0, {rec, 64}), client.find_rec(0, 0, {rec, 64}, ec);
  const double inPlace = static_cast<double>(gAllocations.load() - before) / (2 * kCalls);
  std::printf("  C++ allocations per call: header only %.2f, in place (find_rec 64 B, warm) %.2f\n", headerOnly,
              inPlace);
  Report("cpp_allocations_header_only", headerOnly, "allocs", NAN, "==0");
  Report("cpp_allocations_in_place_warm", inPlace, "allocs", NAN, "==0");
}

// --count cpp N: N header-only calls through dbwire::Client (under callgrind).
int CppCountMode(const std::string& address, long n) {
  std::error_code ec;
  dbwire::Client client(ec);
  if (!ec) client.connect(address, ec);
  if (ec) return 1;
  for (long i = 0; i < n; ++i) client.unlock_records();
  return 0;
}

// Client instructions per header-only call through the header against the
// C call, from the same callgrind slope as the library's own count.
void CppInstructions(const Options& o) {
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("  C++ instructions: skipped (valgrind not found)\n");
    return;
  }
  const long n1 = o.instructionCalls / 4, n2 = o.instructionCalls;
  double perCall[2];
  const char* modes[2] = {"cpp", "lib"};
  for (int i = 0; i < 2; ++i) {
    const long a = CountInstructions(modes[i], n1), b = CountInstructions(modes[i], n2);
    if (a < 0 || b < 0) {
      std::printf("  C++ instructions: skipped (callgrind run failed)\n");
      return;
    }
    perCall[i] = static_cast<double>(b - a) / static_cast<double>(n2 - n1);
  }
  std::printf("  %-28s C %10.0f      C++ %8.0f      (callgrind slope, %ld to %ld calls)\n",
              "cpp_instructions_header_only", perCall[1], perCall[0], n1, n2);
  Report("cpp_instructions_header_only", perCall[0], "instr", perCall[0] / perCall[1], "<=1.01");
}

int DefaultCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int last = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) last = i;
  return last;
}

// The server's CPU in the split placement: the allowed CPU before the
// client's (-1 when the process may use one CPU only).
int SplitServerCpu(int clientCpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int i = clientCpu - 1; i >= 0; --i)
    if (CPU_ISSET(i, &set)) return i;
  for (int i = CPU_SETSIZE - 1; i > clientCpu; --i)
    if (CPU_ISSET(i, &set)) return i;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  char self[PATH_MAX];
  gSelf = ::realpath(argv[0], self) ? self : argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) ServeListener(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return CountMode(argv[2], std::atol(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "--latency") == 0) return LatencyMode(std::atof(argv[2]));

  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--short")
      o.shortMode = true;
    else if (a == "--check")
      o.check = true;
    else if (a == "--no-instructions")
      o.instructions = false;
    else if (a == "--threads")
      o.threadsOnly = true;
    else if (a == "--rounds" && i + 1 < argc)
      o.rounds = std::atoi(argv[++i]);
    else if (a == "--cpu" && i + 1 < argc)
      o.cpu = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--short] [--check] [--rounds N] [--cpu N] [--no-instructions] [--threads] [--only "
                   "WORKLOAD]\n",
                   argv[0]);
      return 2;
    }
  }
  if (o.shortMode) {
    o.rounds = 3;
    o.instructionCalls = 2000;
  }
  if (o.cpu < 0) o.cpu = DefaultCpu();
  const double scale = o.shortMode ? 0.1 : 1.0;

  constexpr size_t kBlob = size_t{64} << 20;
  std::vector<uint8_t> upload(kBlob, 'u');
  std::printf("dbwire bench: %d interleaved rounds per workload, median of per-round lib/raw ratios%s\n",
              o.rounds, o.shortMode ? " (short mode)" : "");

  if (o.threadsOnly) {
    ServerProcess server(-1);
    Threads(server.Address(), 1.0 * scale, o.shortMode ? 1 : 3);
    ThreadsPerHandler(server.Address(), 1.0 * scale, o.shortMode ? 1 : 3);
  }
  // Pinned: client and server on one CPU, the most repeatable placement.
  // Split: each on a CPU of its own, pinned, so that the client's own work
  // per byte is not hidden behind the server's; the transfers only.
  const int splitCpu = SplitServerCpu(o.cpu);
  for (const char* placement : {"pinned", "unpinned", "split"}) {
    if (o.threadsOnly) break;
    const bool pinned = std::strcmp(placement, "pinned") == 0;
    const bool split = std::strcmp(placement, "split") == 0;
    if (split && splitCpu < 0) {
      std::printf("split: skipped (one CPU only)\n");
      continue;
    }
    ServerProcess server(pinned ? o.cpu : split ? splitCpu : -1);
    PinTo(pinned || split ? o.cpu : -1);
    Raw raw{RawConnect(server.port)};
    int32_t h;
    if (CreateDbHandler(&h) != 0 || Connect(h, server.Address().c_str()) != 0) {
      std::fprintf(stderr, "cannot connect to the bench server\n");
      return 1;
    }
    const std::string where =
        pinned  ? "client and server on CPU " + std::to_string(o.cpu)
        : split ? "client on CPU " + std::to_string(o.cpu) + ", server on CPU " + std::to_string(splitCpu)
                : std::string("client and server placed by the system");
    std::printf("%s (%s):\n", placement, where.c_str());

    std::vector<Workload> workloads;
    workloads.push_back({"unlock_records", "<=1.03", false, 0.1 * scale, 20, 0,
                         [&] { raw.Call(kOpUnlockRecords, nullptr, 0, nullptr, 0); }, [&] { UnlockRecords(h); }});
    // The same call on a handler with a call limit, against the one without.
    int32_t limited = -1;
    const bool withLimit = CreateDbHandler(&limited) == 0 && Connect(limited, server.Address().c_str()) == 0 &&
                           DbwireSetTimeouts(limited, 0, 60000) == 0;
    if (withLimit)
      workloads.push_back({"unlock_records_call_limit", "<=1.05", false, 0.1 * scale, 20, 0,
                           [&] { UnlockRecords(h); }, [limited] { UnlockRecords(limited); }});
    static std::vector<uint8_t> records[3];
    const size_t sizes[3] = {64, 20 << 10, 1 << 20};
    const char* names[3] = {"findrec_64b", "findrec_20k", "findrec_1m"};
    const char* goals[3] = {"<=1.05", "<=1.05", "<=1.15"};
    for (int i = 0; i < 3; ++i) {
      records[i].assign(sizes[i], static_cast<uint8_t>('a' + i));
      uint8_t* rec = records[i].data();
      size_t n = sizes[i];
      workloads.push_back({names[i], goals[i], false, (i == 2 ? 0.2 : 0.1) * scale, 5, 0,
                           [&raw, rec, n] { raw.Call(kOpFindRec, rec, n, rec, n); },
                           [h, rec, n] {
                             void* p = rec;
                             FindRec(h, 0, 0, static_cast<int32_t>(n), &p);
                           }});
    }
    // The 1 MiB in-place call against its floor (a raw client that also
    // stages and copies): reported, not judged.
    static std::vector<uint8_t> staging;
    {
      uint8_t* rec = records[2].data();
      size_t n = sizes[2];
      workloads.push_back({"findrec_1m_vs_staged_raw", "", false, 0.2 * scale, 5, 0,
                           [&raw, rec, n] { raw.CallStaged(kOpFindRec, rec, n, rec, n, staging); },
                           [h, rec, n] {
                             void* p = rec;
                             FindRec(h, 0, 0, static_cast<int32_t>(n), &p);
                           }});
    }
    workloads.push_back({"newblob_64m", ">=0.90", true, 0.3 * scale, 2, static_cast<double>(kBlob),
                         [&] {
                           raw.Send(kOpNewBlob, upload.data(), kBlob);
                           uint8_t rh[56];
                           ReadAll(raw.fd, rh, 56);
                         },
                         [&] {
                           int32_t id;
                           NewBlob(h, &id, static_cast<int32_t>(kBlob), upload.data());
                         }});
    workloads.push_back({"findblob_64m", ">=0.95", true, 0.3 * scale, 2, static_cast<double>(kBlob),
                         [&] { raw.Download(kBlob); },
                         [&] {
                           uint32_t n;
                           void* block = nullptr;
                           if (FindBlobEx(h, DBWIRE_BLOB_DATABASE, static_cast<int32_t>(kBlob), &n, &block) == 0)
                             FreePtr(block);
                         }});
    for (const Workload& w : workloads) {
      if (o.only != nullptr && std::strstr(w.name, o.only) == nullptr) continue;
      const bool transfer = std::strcmp(w.name, "findrec_20k") == 0 || std::strcmp(w.name, "findblob_64m") == 0;
      if (split && !transfer) continue;
      RunWorkload(w, o, placement, pinned || split);
    }
    FreeDbHandler(h);
    if (limited >= 0) FreeDbHandler(limited);
    ::close(raw.fd);
    if (o.only || split) continue;

    if (pinned) {
      Allocations(server.Address());
      CppHeader(server.Address(), o, scale);
      if (o.instructions) Instructions(o), CppInstructions(o);
    } else {
      ManyHandlers(server.Address(), 1.0 * scale);
      Threads(server.Address(), 1.0 * scale, o.shortMode ? 1 : 3);
      ThreadsPerHandler(server.Address(), 1.0 * scale, o.shortMode ? 1 : 3);
      TraceCost(o, scale);
    }
  }
  PinTo(-1);

  std::printf("\n%-40s %14s %-8s %8s %8s\n", "figure", "value", "unit", "ratio", "goal");
  bool missed = false;
  for (const Figure& f : gFigures) {
    std::printf("%-40s %14.3f %-8s %8.3f %8s %s\n", f.name.c_str(), f.value, f.unit, f.ratio, f.goal,
                f.goal[0] ? (f.ok ? "ok" : "MISS") : "");
    missed |= f.goal[0] && !f.ok;
  }
  std::printf("\n");
  // A figure without a raw baseline (a count, a rate) has ratio nan.
  for (const Figure& f : gFigures)
    std::printf("bench %s %.3f %s ratio %.3f%s%s%s\n", f.name.c_str(), f.value, f.unit, f.ratio,
                f.goal[0] ? " goal " : "", f.goal, f.goal[0] ? (f.ok ? " ok" : " MISS") : "");
  return o.check && missed ? 1 : 0;
}
