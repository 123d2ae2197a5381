// POSIX sockets, reporting errors in Windows Sockets numbering so that
// applications see the same result codes on every platform.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/posix/no_cancellation.h"

namespace dbwire::platform {

namespace {

// errno -> Windows Sockets error number of the same meaning. Values without
// a counterpart pass through as they are.
int WsaError(int e) noexcept {
  switch (e) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
#if EAGAIN != EWOULDBLOCK
    // Compiled only where the two names have different values; where they are one number, a second
    // case label for it would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case EPIPE: return 10054;  // Windows reports a write to a reset peer as a reset
    case ENOBUFS: return 10055;
    // Shares 10055 with ENOBUFS, so the mapping cannot be turned back into a single errno.
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Zero also comes through here unchanged, so a "no error" value stays 0.
    default: return e;
  }
}

// getaddrinfo's codes -> the Windows Sockets numbers its Windows counterpart
// returns.
int WsaResolverError(int code, int savedErrno) noexcept {
  switch (code) {
    case EAI_NONAME: return kWsaHOST_NOT_FOUND;
    case EAI_AGAIN: return kWsaTRY_AGAIN;
    case EAI_FAIL: return kWsaNO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNO_DATA;
#endif
    case EAI_FAMILY: return kWsaEAFNOSUPPORT;
    case EAI_MEMORY: return 8;       // WSA_NOT_ENOUGH_MEMORY
    case EAI_SERVICE: return 10109;  // WSATYPE_NOT_FOUND
    case EAI_SOCKTYPE: return 10044;
    case EAI_BADFLAGS: return kWsaEINVAL;
    // The one resolver code whose cause is in errno, hence the second parameter; the other cases
    // ignore it.
    case EAI_SYSTEM: return WsaError(savedErrno);
    default: return kWsaNO_RECOVERY;
  }
}

}  // namespace

// Reads errno at the moment of the call, so call it straight after the failed lookup, before
// anything else can overwrite errno.
int ResolverErrorNumber(int code) noexcept { return WsaResolverError(code, errno); }

// Close-on-exec is set in the same call that creates the socket, so a fork and exec in another
// thread cannot slip in between and inherit it. *error is written only on failure.
Socket OpenTcpSocket(Family family, int* error) noexcept {
  int s = ::socket(NativeFamily(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    *error = WsaError(errno);
    return kInvalidSocket;
  }
#ifdef SO_NOSIGPIPE
  // On systems with this option a write to a closed connection fails with EPIPE instead of raising
  // SIGPIPE; elsewhere the send calls pass MSG_NOSIGNAL for the same purpose.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return s;
}

// An option other than KeepAlive and NoDelay is set as SO_REUSEADDR, the initial choice, so a new
// enumerator needs its own line here.
int SetOption(Socket s, Option option, int value) noexcept {
  int level = SOL_SOCKET, name = SO_REUSEADDR;
  if (option == Option::KeepAlive) name = SO_KEEPALIVE;
  if (option == Option::NoDelay) level = IPPROTO_TCP, name = TCP_NODELAY;
  if (::setsockopt(static_cast<int>(s), level, name, &value, sizeof value) != 0) return WsaError(errno);
  return 0;
}

// The timing matters only once KeepAlive is switched on through SetOption. With 60, 10 and 5, a
// silent peer is given up after about 60 + 5 * 10 = 110 seconds. The options are set in turn and
// the first failure stops the chain, leaving the earlier ones in force.
int SetKeepAliveTiming(Socket s, int idleSeconds, int intervalSeconds, int probes) noexcept {
  const int fd = static_cast<int>(s);
#if defined(TCP_KEEPIDLE)
  const int idleName = TCP_KEEPIDLE;
#else
  const int idleName = TCP_KEEPALIVE;  // the BSD-derived name of the same option
#endif
  if (::setsockopt(fd, IPPROTO_TCP, idleName, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0)
    return WsaError(errno);
  return 0;
}

namespace {
// An int option at IPPROTO_TCP given by its number; a negative number
// (unknown to this system) is refused.
int SetTcpOption(Socket s, int name, int value) noexcept {
  // The caller gets 10042, the same answer as from a kernel that does not know the option.
  if (name < 0) return WsaError(ENOPROTOOPT);
  if (::setsockopt(static_cast<int>(s), IPPROTO_TCP, name, &value, sizeof value) != 0) return WsaError(errno);
  return 0;
}
}  // namespace

int SetUnacknowledgedLimit(Socket s, int milliseconds) noexcept {
#ifdef TCP_USER_TIMEOUT
  // Zero or less becomes 0, which tells the kernel to use its own default limit.
  return SetTcpOption(s, TCP_USER_TIMEOUT, milliseconds > 0 ? milliseconds : 0);
#else
  return SetTcpOption(s, -1, 0);
#endif
}

int SetRetransmitCeiling(Socket s, int milliseconds) noexcept {
#ifdef __linux__
  // TCP_RTO_MAX_MS of the kernel's interface; not in every header set.
  constexpr int kTcpRtoMaxMs = 44;
#else
  // Negative on purpose: SetTcpOption refuses it without a system call.
  constexpr int kTcpRtoMaxMs = -1;
#endif
  return SetTcpOption(s, kTcpRtoMaxMs, milliseconds);
}

// Bounds each blocking receive and send, not a whole exchange. 2500 ms becomes 2 s and 500000
// microseconds; 0 means no limit. A call that runs out fails with EAGAIN, which Receive and
// SendSpans return as -10035.
int SetWaitLimit(Socket s, int milliseconds) noexcept {
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int fd = static_cast<int>(s);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return WsaError(errno);
  return 0;
}

// Counts bytes still queued and not yet sent even once; bytes sent but not acknowledged are left
// out. *bytes is written only when the result is true.
bool UnsentBytes(Socket s, std::uint32_t* bytes) noexcept {
#if defined(__linux__) && defined(SIOCOUTQNSD)
  int unsent = 0;
  if (::ioctl(static_cast<int>(s), SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return false;
  *bytes = static_cast<std::uint32_t>(unsent);
  return true;
#else
  (void)s;
  (void)bytes;
  return false;
#endif
}

bool QuerySendQueue(Socket s, SendQueue* out) noexcept {
#if defined(__linux__) && defined(SIOCOUTQNSD)
  const int fd = static_cast<int>(s);
  tcp_info info{};
  socklen_t len = sizeof info;
  // A kernel that fills in less than this tcp_info is refused, since the missing fields would read
  // as zeros. UnsentBytes comes last and writes only on success, so *out is untouched whenever the
  // result is false.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info ||
      !UnsentBytes(s, &out->unsentBytes))
    return false;
  out->unackedSegments = info.tcpi_unacked;
  out->unansweredProbes = info.tcpi_probes;
  out->msSinceLastAck = info.tcpi_last_ack_recv;
  return true;
#else
  (void)s;
  (void)out;
  return false;
#endif
}

// Ends the connection but keeps the descriptor, so a thread blocked on the socket wakes up while
// the number cannot yet be reused. CloseSocket must still follow.
void ShutdownSocket(Socket s) noexcept { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

// shutdown is async-signal-safe, and wakes connect, poll, send and recv.
void InterruptSocket(Socket s) noexcept { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

// Reports what the kernel holds, which can differ from what was asked for: Linux doubles the
// requested size.
int GetBufferSize(Socket s, BufferSize which, std::uint32_t* value) noexcept {
  unsigned char room[512] = {};
  socklen_t len = sizeof room;
  int name = which == BufferSize::Receive ? SO_RCVBUF : SO_SNDBUF;
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, name, room, &len) != 0) return WsaError(errno);
  // The value is copied out as a 4-byte int, so an answer of another length is rejected.
  if (len != 4) return kWsaEINVAL;
  int v;
  std::memcpy(&v, room, 4);
  *value = static_cast<std::uint32_t>(v);
  return 0;
}

int ConnectTo(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port) {
  sockaddr_storage storage{};
  const auto size = static_cast<socklen_t>(SocketAddress(family, address, port, &storage));
  if (::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&storage), size) == 0) return 0;
  if (errno != EINTR) return WsaError(errno);
  // An interrupted connect goes on in the background: wait until it ends
  // and take its outcome from SO_ERROR.
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  // Calling connect again would report EALREADY rather than the outcome, so the code polls for
  // writability, with no time limit, and resumes after further signals.
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return WsaError(errno);
  }
  // Writability signals a failed connect as well as a successful one; only SO_ERROR tells them
  // apart, with 0 for success.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return WsaError(errno);
  return error == 0 ? 0 : WsaError(error);
}

int ConnectWithin(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port, int milliseconds,
                  StopCheck stopped, const void* context) {
  // Always the non-blocking connect: a socket shut before a blocking
  // connect enters the system would not stop it (it is not connecting yet),
  // while one shut after the connect started wakes the wait below.
  const int fd = static_cast<int>(s);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return WsaError(errno);
  // poll is a cancellation point: the flags are put back on every way out.
  struct Blocking {
    int fd, flags;
    ~Blocking() { ::fcntl(fd, F_SETFL, flags); }
  } restore{fd, flags};
  sockaddr_storage storage{};
  const auto size = static_cast<socklen_t>(SocketAddress(family, address, port, &storage));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return WsaError(errno);
  // A stop asked for before the connect started: its shutdown came too early.
  if (stopped != nullptr && stopped(context)) return kWsaECONNABORTED;
  const std::int64_t end = MonotonicNanos() + std::int64_t{milliseconds} * 1000000;
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int wait = -1;
    if (milliseconds > 0) {
      const std::int64_t left = end - MonotonicNanos();
      if (left <= 0) return kWsaEWOULDBLOCK;
      wait = static_cast<int>((left + 999999) / 1000000);
    }
    const int n = ::poll(&p, 1, wait);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return WsaError(errno);
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return WsaError(errno);
  // A socket shut while connecting (InterruptSocket) may report no error.
  if (error == 0 && (p.revents & (POLLHUP | POLLERR))) error = ECONNABORTED;
  return error == 0 ? 0 : WsaError(error);
}

namespace {
// Returns the number of bytes taken, which may be less than the total, or a negated Windows
// Sockets number. The caller has to send the rest itself.
IoResult SendWithFlags(Socket s, const ConstSpan* spans, int count, int flags) {
#ifdef MSG_NOSIGNAL
  flags |= MSG_NOSIGNAL;
  if (count == 1) {  // a header-only message: no vector to build
    for (;;) {
      ssize_t n = ::send(static_cast<int>(s), spans[0].data, spans[0].size, flags);
      if (n >= 0) return n;
      if (errno != EINTR) return -WsaError(errno);
    }
  }
#endif
  iovec iov[8];
  // Spans past the eighth are not sent in this call, and the returned count shows it: ten spans of
  // 100 bytes yield at most 800.
  if (count > 8) count = 8;
  for (int i = 0; i < count; ++i) {
    // iovec has no const form; sendmsg only reads the bytes.
    iov[i].iov_base = const_cast<void*>(spans[i].data);
    iov[i].iov_len = spans[i].size;
  }
  msghdr msg{};
  msg.msg_iov = iov;
  // The field's integer type differs between systems, so the cast takes it from the declaration.
  msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
  for (;;) {
    ssize_t n = ::sendmsg(static_cast<int>(s), &msg, flags);
    if (n >= 0) return n;
    // EINTR means nothing was sent yet, so repeating the call cannot duplicate bytes; an
    // interruption after some were taken returns their count.
    if (errno != EINTR) return -WsaError(errno);
  }
}
}  // namespace

IoResult SendSpans(Socket s, const ConstSpan* spans, int count) {
#ifdef MSG_NOSIGNAL
  if (count == 1) {  // a header-only message, the commonest there is
    for (;;) {
      ssize_t n = ::send(static_cast<int>(s), spans[0].data, spans[0].size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR) return -WsaError(errno);
    }
  }
#endif
  return SendWithFlags(s, spans, count, 0);
}

// The flag affects this call alone and the socket stays blocking for others. A full send buffer
// gives -10035 at once.
IoResult SendSpansNow(Socket s, const ConstSpan* spans, int count) {
  return SendWithFlags(s, spans, count, MSG_DONTWAIT);
}

// Returns 0 when the peer has closed its sending side, so for a nonzero size 0 means end of
// stream, not "try again".
IoResult Receive(Socket s, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return -WsaError(errno);
  }
}

// The shutdown comes first because close alone leaves the connection up while a forked child or a
// duplicate still holds the descriptor.
void CloseSocket(Socket s) noexcept {
  // close is a cancellation point, and closing runs where nothing may unwind
  // (a destructor, or a cancellation already on its way): it is made with
  // cancellation held off. It does not block on a TCP socket without linger.
  NoCancellation hold;
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

}  // namespace dbwire::platform
