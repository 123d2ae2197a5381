// Windows Sockets 2: TCP client sockets. Error numbers
// are the system's own (WSAGetLastError, and getaddrinfo's codes, which on
// Windows already are Windows Sockets numbers), so nothing is translated.
#include "platform/win32/win32.h"

#include <climits>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dbwire::platform {

namespace {

SOCKET Raw(Socket s) noexcept { return static_cast<SOCKET>(s); }

// A call that failed without setting an error still has to yield a non-zero
// number, or the caller would take the failure for success.
int LastSocketError() noexcept {
  int e = ::WSAGetLastError();
  return e != 0 ? e : kWsaEINVAL;
}

// The start-up record that WSAStartup fills in, kept while sockets are up.
WSADATA gStartup{};

// When these objects are linked into a program rather than into dbwire.dll
// (the static dbwire_internal that tests use), there is no DllMain to start
// Windows Sockets, so this object does the same at program start and end.
// It lives in this file because every user of the sockets links it; inside
// the DLL it sees that its module is not the program's and leaves the work
// to DllMain.
struct ProgramSocketsStart {
  bool started = false;
  ProgramSocketsStart() noexcept {
    if (win32::OwnModule() != ::GetModuleHandleW(nullptr)) return;
    if (!win32::StartSockets()) ::ExitProcess(static_cast<UINT>(-1));
    started = true;
  }
  ~ProgramSocketsStart() {
    if (started) win32::StopSockets();
  }
  ProgramSocketsStart(const ProgramSocketsStart&) = delete;
  ProgramSocketsStart& operator=(const ProgramSocketsStart&) = delete;
};

ProgramSocketsStart gProgramStart;

}  // namespace

namespace win32 {

bool StartSockets() noexcept {
  if (::WSAStartup(MAKEWORD(2, 2), &gStartup) != 0) return false;
  if (LOBYTE(gStartup.wVersion) < 2) {
    ::WSACleanup();
    return false;
  }
  return true;
}

void StopSockets() noexcept { ::WSACleanup(); }

}  // namespace win32

// getaddrinfo's EAI_* codes are Windows Sockets numbers here
// (EAI_NONAME == WSAHOST_NOT_FOUND).
int ResolverErrorNumber(int code) noexcept { return code; }

Socket OpenTcpSocket(Family family, int* error) noexcept {
  // Not inherited: a child process that the application starts must not keep
  // our connection to the server alive after we close it.
  SOCKET s = ::WSASocketW(NativeFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 do not know the no-inherit flag.
    s = ::WSASocketW(NativeFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  }
  if (s == INVALID_SOCKET) {
    *error = LastSocketError();
    return kInvalidSocket;
  }
  return static_cast<Socket>(s);
}

int SetOption(Socket s, Option option, int value) noexcept {
  int level = SOL_SOCKET, name = SO_REUSEADDR;
  if (option == Option::KeepAlive) name = SO_KEEPALIVE;
  if (option == Option::NoDelay) level = IPPROTO_TCP, name = TCP_NODELAY;
  if (::setsockopt(Raw(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return LastSocketError();
  }
  return 0;
}

namespace {

// SIO_KEEPALIVE_VALS and its argument, as Windows Sockets documents them
// (not every MinGW-w64 header set declares them): on/off, then the idle time
// and the probe interval in milliseconds.
constexpr DWORD kSioKeepAliveVals = 0x98000004u;  // _WSAIOW(IOC_VENDOR, 4)
struct KeepAliveValues {
  ULONG onOff;
  ULONG idleMs;
  ULONG intervalMs;
};

}  // namespace

int SetKeepAliveTiming(Socket s, int idleSeconds, int intervalSeconds, int /*probes*/) noexcept {
  KeepAliveValues values{1, static_cast<ULONG>(idleSeconds) * 1000u, static_cast<ULONG>(intervalSeconds) * 1000u};
  DWORD returned = 0;
  if (::WSAIoctl(Raw(s), kSioKeepAliveVals, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0)
    return LastSocketError();
  return 0;
}

namespace {
// TCP_MAXRT, as Windows Sockets documents it (older MinGW-w64 headers lack
// it): the longest time, in whole seconds, that a segment may go
// unacknowledged before the connection is dropped.
constexpr int kTcpMaxRt = 5;
}  // namespace

int SetUnacknowledgedLimit(Socket s, int milliseconds) noexcept {
  // Only ever set, never restored here (the watch that lifts the limit for
  // a while is not used on Windows), so 0 is left as the system's.
  if (milliseconds <= 0) return 0;
  const DWORD seconds = static_cast<DWORD>((milliseconds + 999) / 1000);
  if (::setsockopt(Raw(s), IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&seconds), sizeof seconds) != 0)
    return LastSocketError();
  return 0;
}

// A blocking socket whose call timed out is in an undefined state on
// Windows, so the limit is only used for the log-off, after which the
// socket is closed; and the send queue cannot be read, so the stalled-send
// watch is not used here.
int SetWaitLimit(Socket s, int milliseconds) noexcept {
  const DWORD limit = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
  const char* value = reinterpret_cast<const char*>(&limit);
  if (::setsockopt(Raw(s), SOL_SOCKET, SO_RCVTIMEO, value, sizeof limit) != 0 ||
      ::setsockopt(Raw(s), SOL_SOCKET, SO_SNDTIMEO, value, sizeof limit) != 0)
    return LastSocketError();
  return 0;
}
int SetRetransmitCeiling(Socket, int) noexcept { return kWsaEINVAL; }
bool QuerySendQueue(Socket, SendQueue*) noexcept { return false; }
bool UnsentBytes(Socket, std::uint32_t*) noexcept { return false; }

void ShutdownSocket(Socket s) noexcept { ::shutdown(Raw(s), SD_BOTH); }

// A blocking call on a socket is an overlapped one that the system waits
// for: CancelIoEx ends it, whichever thread made it; shutdown alone does not
// wake a receive everywhere.
void InterruptSocket(Socket s) noexcept {
  ::shutdown(Raw(s), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(Raw(s)), nullptr);
}

int GetBufferSize(Socket s, BufferSize which, std::uint32_t* value) noexcept {
  char room[512] = {};
  int len = sizeof room;
  int name = which == BufferSize::Receive ? SO_RCVBUF : SO_SNDBUF;
  if (::getsockopt(Raw(s), SOL_SOCKET, name, room, &len) != 0) return LastSocketError();
  if (len != 4) return kWsaEINVAL;
  int v;
  std::memcpy(&v, room, 4);
  *value = static_cast<std::uint32_t>(v);
  return 0;
}

int ConnectTo(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port) {
  sockaddr_storage storage{};
  const int size = SocketAddress(family, address, port, &storage);
  if (::connect(Raw(s), reinterpret_cast<sockaddr*>(&storage), size) == 0) return 0;
  return LastSocketError();
}

int ConnectWithin(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port, int milliseconds,
                  StopCheck stopped, const void* context) {
  // Always the non-blocking connect, as on POSIX: a stop asked for before
  // the connect started is seen below.
  u_long on = 1, off = 0;
  if (::ioctlsocket(Raw(s), FIONBIO, &on) != 0) return LastSocketError();
  sockaddr_storage storage{};
  const int size = SocketAddress(family, address, port, &storage);
  int result = 0;
  if (::connect(Raw(s), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    result = LastSocketError();
    if (result == WSAEWOULDBLOCK) {
      const std::int64_t end = MonotonicNanos() + std::int64_t{milliseconds} * 1000000;
      result = kWsaEWOULDBLOCK;
      for (;;) {
        if (stopped != nullptr && stopped(context)) {
          result = kWsaECONNABORTED;
          break;
        }
        const std::int64_t left = milliseconds > 0 ? end - MonotonicNanos() : std::int64_t{20000000};
        if (left <= 0) break;
        // Slices, so that a socket shut by another thread is seen soon
        // whatever the select of the system does with it.
        const std::int64_t slice = left < 20000000 ? left : 20000000;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(Raw(s), &writable);
        FD_SET(Raw(s), &failed);
        timeval wait{0, static_cast<long>((slice + 999) / 1000)};
        const int n = ::select(0, nullptr, &writable, &failed, &wait);
        if (n == SOCKET_ERROR) {
          result = LastSocketError();
          break;
        }
        if (n > 0) {
          int error = 0;
          int len = sizeof error;
          if (::getsockopt(Raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
            error = LastSocketError();
          if (error == 0 && FD_ISSET(Raw(s), &failed)) error = WSAECONNREFUSED;
          result = error;
          break;
        }
      }
    }
  }
  if (::ioctlsocket(Raw(s), FIONBIO, &off) != 0 && result == 0) result = LastSocketError();
  return result;
}

IoResult SendSpans(Socket s, const ConstSpan* spans, int count) {
  WSABUF bufs[8];
  if (count > 8) count = 8;
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    // WSABUF lengths are 32-bit; a larger span goes out over several calls,
    // as any partial send would.
    bufs[i].len = spans[i].size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(spans[i].size);
    bufs[i].buf = static_cast<CHAR*>(const_cast<void*>(spans[i].data));
  }
  DWORD sent = 0;
  // Windows has no SIGPIPE and no EINTR for this call: one attempt decides.
  if (::WSASend(Raw(s), bufs, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0) {
    return -static_cast<IoResult>(LastSocketError());
  }
  return static_cast<IoResult>(sent);
}

// The socket is blocking, and Windows Sockets has no per-call flag that
// would not wait: this is SendSpans (the stalled-send watch that uses it is
// not used here).
IoResult SendSpansNow(Socket s, const ConstSpan* spans, int count) { return SendSpans(s, spans, count); }

IoResult Receive(Socket s, void* buffer, std::size_t size) {
  int len = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  int n = ::recv(Raw(s), static_cast<char*>(buffer), len, 0);
  if (n == SOCKET_ERROR) return -static_cast<IoResult>(LastSocketError());
  return n;
}

void CloseSocket(Socket s) noexcept {
  ::shutdown(Raw(s), SD_BOTH);
  ::closesocket(Raw(s));
}

}  // namespace dbwire::platform
