// The platform layer: everything the library needs from the operating system,
// behind one small interface so the rest of the code is the same on POSIX and
// Win32. posix/*.cpp and win32/*.cpp each implement all of it; the build picks
// one set.
//
// Socket errors are reported in Windows Sockets numbering on every platform
// (a refused connection is 10061 everywhere), so that the result codes an
// application sees, -(e + 10000), do not depend on the platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dbwire::platform {

// ---- sockets ---------------------------------------------------------------
//
// The calls that can wait on the network (connect, send, receive, resolve)
// are the points where a thread of the application may be cancelled; they
// are not noexcept, so that the cancellation can unwind through the library.

// A socket handle wide enough for both platforms; kInvalidSocket means "not
// connected". Windows SOCKET values fit in 32 bits in practice, as the wire
// model assumes, but we keep the native width.
using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

enum class Family : int { Unspecified = 0, IPv4 = 4, IPv6 = 6 };

// Windows Sockets error numbers used by the library itself.
inline constexpr int kWsaEINTR = 10004;
inline constexpr int kWsaEINVAL = 10022;
inline constexpr int kWsaEWOULDBLOCK = 10035;
inline constexpr int kWsaEAFNOSUPPORT = 10047;
inline constexpr int kWsaECONNABORTED = 10053;
inline constexpr int kWsaECONNRESET = 10054;
inline constexpr int kWsaENOTCONN = 10057;
inline constexpr int kWsaETIMEDOUT = 10060;
inline constexpr int kWsaECONNREFUSED = 10061;
inline constexpr int kWsaHOST_NOT_FOUND = 11001;
inline constexpr int kWsaTRY_AGAIN = 11002;
inline constexpr int kWsaNO_RECOVERY = 11003;
inline constexpr int kWsaNO_DATA = 11004;

// One contiguous run of bytes to send.
struct ConstSpan {
  const void* data;
  std::size_t size;
};

// The result of a socket call: a byte count (>= 0) on success, or a negative
// value -e carrying the Windows Sockets error number e.
using IoResult = std::int64_t;

// Opens a blocking TCP stream socket of the family. Returns kInvalidSocket
// and stores the error number in *error on failure.
Socket OpenTcpSocket(Family family, int* error) noexcept;

// Sets an int socket option at SOL_SOCKET (SO_REUSEADDR, SO_KEEPALIVE) or
// TCP_NODELAY; returns 0 or the error number.
enum class Option { ReuseAddress, KeepAlive, NoDelay };
int SetOption(Socket s, Option option, int value) noexcept;

// The keep-alive timing of a socket that has SO_KEEPALIVE on: the first probe
// after idleSeconds of silence, then one every intervalSeconds, the peer
// declared dead after probes unanswered ones (Windows fixes the count at 10
// and ignores probes). Returns 0 or the error number.
int SetKeepAliveTiming(Socket s, int idleSeconds, int intervalSeconds, int probes) noexcept;

// How long data handed to the kernel may stay unacknowledged before the
// connection is given up with a time-out (Linux TCP_USER_TIMEOUT, Windows
// TCP_MAXRT, which counts whole seconds: rounded up); 0 restores the system's
// own retransmission limit (Linux; a no-op on Windows, where nothing lifts
// the limit once set). Returns 0 or the error number.
int SetUnacknowledgedLimit(Socket s, int milliseconds) noexcept;

// A send or receive time-out on the socket (both directions, 0: none): a
// blocked call then gives kWsaEWOULDBLOCK (Windows: kWsaETIMEDOUT, and the
// socket is fit only to be closed), or the count taken so far. Returns 0 or
// the error number.
int SetWaitLimit(Socket s, int milliseconds) noexcept;

// The longest wait between two retransmissions or window probes (Linux
// TCP_RTO_MAX_MS, from 6.15; elsewhere refused). Returns 0 or the error
// number.
int SetRetransmitCeiling(Socket s, int milliseconds) noexcept;

// What the kernel holds of a socket's outgoing stream.
struct SendQueue {
  std::uint32_t unsentBytes;       // queued, not yet transmitted
  std::uint32_t unackedSegments;   // transmitted, not yet acknowledged
  std::uint32_t unansweredProbes;  // window probes sent since the last acknowledgement
  std::uint32_t msSinceLastAck;    // since the peer last acknowledged anything
};
// False where the system does not tell (not a TCP socket, not Linux).
bool QuerySendQueue(Socket s, SendQueue* out) noexcept;
// Only SendQueue::unsentBytes, in one call.
bool UnsentBytes(Socket s, std::uint32_t* bytes) noexcept;

// Shuts both directions without closing: later calls on the socket fail.
void ShutdownSocket(Socket s) noexcept;

// Wakes a thread blocked on the socket in connect, send or receive, which
// then fails: shuts both directions (on Windows also cancels the socket's
// pending calls). Async-signal-safe; the socket stays open.
void InterruptSocket(Socket s) noexcept;

// The error of a send or receive whose wait limit (SetWaitLimit) passed:
// kWsaEWOULDBLOCK, and the socket may wait again; on Windows kWsaETIMEDOUT,
// after which it is fit only to be closed.
#ifdef _WIN32
inline constexpr int kWsaWaitExpired = kWsaETIMEDOUT;
inline constexpr bool kWaitResumable = false;
#else
inline constexpr int kWsaWaitExpired = kWsaEWOULDBLOCK;
inline constexpr bool kWaitResumable = true;
#endif

// Reads SO_RCVBUF / SO_SNDBUF. Fails (error number) when the call fails or
// reports a size other than 4 bytes.
enum class BufferSize { Receive, Send };
int GetBufferSize(Socket s, BufferSize which, std::uint32_t* value) noexcept;

// Connects to the 16 address bytes (IPv4: first 4, network order) at port.
int ConnectTo(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port);

// ConnectTo, waiting at most milliseconds for the connection (0: as long as
// the system does): a non-blocking connect and a wait for its outcome, the
// socket blocking again afterwards. kWsaEWOULDBLOCK when the limit passed.
// stopped(context) is asked once the connect has started (a socket shut
// before then is not connecting, so the shutdown does not end the wait),
// and on Windows, where a shut socket does not end the wait either, every
// few milliseconds while it waits: kWsaECONNABORTED once it is true.
using StopCheck = bool (*)(const void* context) noexcept;
int ConnectWithin(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port, int milliseconds,
                  StopCheck stopped, const void* context);

// Gathers the spans into one send call (sendmsg / WSASend). Never raises
// SIGPIPE; a call interrupted by a signal is retried. Returns the count the
// kernel took, 0 if the peer is gone without error, or -e.
IoResult SendSpans(Socket s, const ConstSpan* spans, int count);

// As SendSpans, but takes only what fits the send buffer now, and gives
// -kWsaEWOULDBLOCK when nothing does (where the system has no such call,
// it is SendSpans).
IoResult SendSpansNow(Socket s, const ConstSpan* spans, int count);

// One recv call of at most size bytes; retried on EINTR. Returns the count
// read (0 at end of stream) or -e.
IoResult Receive(Socket s, void* buffer, std::size_t size);

// shutdown(both) then close.
void CloseSocket(Socket s) noexcept;

// ---- name resolution --------------------------------------------------------

// getaddrinfo of name with an empty service, SOCK_STREAM / IPPROTO_TCP. On
// success returns 0, the family found and the 16 address bytes (zeroed
// first). With a family requested, only a result of that family counts. On
// failure returns the error number: the resolver's error in Windows Sockets
// numbering, or kWsaEAFNOSUPPORT when no usable address is found.
int Resolve(const char* name, Family wanted, Family* found, std::uint8_t address[16]);

// Whether the whole text is a numeric IPv6 address. Never asks a name server.
bool IsNumericIPv6(const char* text) noexcept;

// The loopback address of the family ("LOCALHOST" answered locally, as
// RFC 6761 lets us; no name service query).
void LoopbackAddress(Family family, std::uint8_t address[16]) noexcept;

// Tests replace the resolver to reach failure paths without asking a real
// name server. Null restores the platform resolver.
using ResolverFn = int (*)(const char* name, Family wanted, Family* found, std::uint8_t address[16]);
#ifdef DBWIRE_TEST_HOOKS
void SetResolverForTesting(ResolverFn fn) noexcept;
#endif

// ---- process services ------------------------------------------------------

std::uint32_t ProcessId() noexcept;

// Gives the processor to another thread for a moment.
void YieldThread() noexcept;

// Runs fn in the child after every fork (POSIX; nothing on Windows).
// Registered once per fn's caller, which keeps its own once-guard.
void AtForkChild(void (*fn)()) noexcept;

// The process-wide call mutex: re-entrant, with a timed wait. On Windows a
// named mutex shared by every copy of the library in the process; on POSIX
// private to this copy (the name is not used: nothing another process can
// reach).
struct MutexHandle;
// Creates or opens the mutex of this name; null on failure. A null name
// makes a mutex of its own, with the same rules (each handler's lock in the
// per-handler mode).
MutexHandle* MutexOpen(const char* name) noexcept;
enum class LockResult { Obtained, Busy, Abandoned };
// Abandoned: the caller now owns the mutex (a thread died holding it).
LockResult MutexLock(MutexHandle* m, std::uint32_t timeoutMs) noexcept;
void MutexUnlock(MutexHandle* m) noexcept;
void MutexClose(MutexHandle* m) noexcept;

// The handler table's own lock in the per-handler mode: plain, not
// re-entrant, and held only for a few loads and stores (never across a wait
// on the network), so it needs no timeout. It exists from load and is never
// destroyed; on POSIX a fork waits for it, so a child never inherits it held.
void TableLock() noexcept;
void TableUnlock() noexcept;

// The full path of the library's own file, found from an address inside the
// library. Returns 0 when the path was written (zero-terminated, at most
// capacity bytes with the zero), a positive platform error code when the
// module cannot be queried, and -1 when the module is known but its file name
// cannot be read.
int ModuleFilePath(char* buffer, std::size_t capacity) noexcept;

// The full path of the program that the process runs; false when unknown.
bool ProgramFilePath(char* buffer, std::size_t capacity) noexcept;

// The file version stored in the library file at path: the most and least
// significant 32 bits of its fixed file version. False when the file carries
// no version resource.
bool ReadFileVersion(const char* path, std::uint32_t* versionMs, std::uint32_t* versionLs) noexcept;

// ---- the trace's output and clocks ------------------------------------------
//
// Used only when the application switches the trace or the statistics on
// through the environment.

// The value of an environment variable (zero-terminated, at most capacity
// bytes with the zero). Unset when it is not set or empty, and for every
// variable while the process runs with elevated rights (on Linux secure
// execution, AT_SECURE: a set-user-ID or set-group-ID program, or one given
// file capabilities), so that whoever starts such a program cannot steer
// where it writes. TooLong: set, but longer than the buffer holds.
enum class EnvValue { Unset, Set, TooLong };
EnvValue GetEnvironment(const char* name, char* buffer, std::size_t capacity) noexcept;

// A file the trace appends to. "stderr" is the process's standard error
// (never closed). Any other path must name a regular file, or nothing: it is
// opened for appending without following a symbolic link and without waiting
// (a FIFO or a device is refused, never opened for writing); a new file is
// created readable by its owner only, an existing one is taken only when it
// belongs to the user and is then made owner-only. Null on failure, with a
// line of reason in why (zero-terminated). Standard error is refused when it
// is closed or a network socket (a descriptor left free there may be one of
// the library's own connections).
struct TraceFile;
TraceFile* TraceFileOpen(const char* path, char* why, std::size_t whyCapacity) noexcept;
// Puts the file at path in the place of the one the trace had (a forked
// child's own file); standard error stays as it is. On failure the old one
// is closed all the same and nothing more is written through it.
bool TraceFileReopen(TraceFile* file, const char* path, char* why, std::size_t whyCapacity) noexcept;
// Writes all the bytes, in as many writes as the system needs: the caller
// holds the trace's lock, so that no other line comes between them. Never
// raises SIGPIPE (a pipe whose reader is gone is a failed write), and writes
// to standard error only while it is open and not a network socket, checked
// at each write. False when not all of them were written.
bool TraceFileWrite(TraceFile* file, const char* data, std::size_t size) noexcept;
void TraceFileClose(TraceFile* file) noexcept;

// One line on standard error ("dbwire: what: detail", or "dbwire: what"
// without a detail), cut to fit, a control character shown as '?', and always
// ended with a newline; nothing where standard error is closed or a network
// socket. Every diagnostic of the library is one of these; the caller keeps
// the trace's other lines from coming between (trace::Complain).
void Complain(const char* what, const char* detail) noexcept;

// The calling thread's id as the system shows it (Linux: the tid).
std::uint64_t ThreadId() noexcept;
// Wall-clock time in microseconds since 1970-01-01 UTC.
std::int64_t WallClockMicros() noexcept;
// A monotonic clock in nanoseconds, for durations.
std::int64_t MonotonicNanos() noexcept;

}  // namespace dbwire::platform
