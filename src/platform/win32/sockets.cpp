// Windows Sockets 2: TCP client sockets and name resolution. Error numbers
// are the system's own (WSAGetLastError, and getaddrinfo's codes, which on
// Windows already are Windows Sockets numbers), so nothing is translated.
#include "platform/win32/win32.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace dbwire::platform {

namespace {

int Native(Family f) noexcept {
  switch (f) {
    case Family::IPv4: return AF_INET;
    case Family::IPv6: return AF_INET6;
    default: return AF_UNSPEC;
  }
}

SOCKET Raw(Socket s) noexcept { return static_cast<SOCKET>(s); }

// A call that failed without setting an error still has to yield a non-zero
// number, or the caller would take the failure for success.
int LastSocketError() noexcept {
  int e = ::WSAGetLastError();
  return e != 0 ? e : kWsaEINVAL;
}

int SystemResolve(const char* name, Family wanted, Family* found, std::uint8_t address[16]) {
  addrinfo hints{};
  hints.ai_family = Native(wanted);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) return rc;  // EAI_* are WSA numbers here (EAI_NONAME == WSAHOST_NOT_FOUND)
  int result = kWsaEAFNOSUPPORT;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (wanted != Family::Unspecified && ai->ai_family != Native(wanted)) continue;
    if (ai->ai_family == AF_INET6) {
      std::memcpy(address, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      *found = Family::IPv6;
      result = 0;
    } else if (ai->ai_family == AF_INET) {
      std::memcpy(address, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      *found = Family::IPv4;
      result = 0;
    }
    break;  // the first result (of the wanted family) decides
  }
  ::freeaddrinfo(list);
  return result;
}

ResolverFn gResolver = nullptr;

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

void SetResolverForTesting(ResolverFn fn) noexcept { gResolver = fn; }

Socket OpenTcpSocket(Family family, int* error) noexcept {
  // Not inherited: a child process that the application starts must not keep
  // our connection to the server alive after we close it.
  SOCKET s = ::WSASocketW(Native(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 do not know the no-inherit flag.
    s = ::WSASocketW(Native(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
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

int ConnectTo(Socket s, Family family, const std::uint8_t address[16], std::uint16_t port) noexcept {
  sockaddr_storage storage{};
  int size;
  if (family == Family::IPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = ::htons(port);
    std::memcpy(&a->sin6_addr, address, 16);
    size = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = ::htons(port);
    std::memcpy(&a->sin_addr, address, 4);
    size = sizeof(sockaddr_in);
  }
  if (::connect(Raw(s), reinterpret_cast<sockaddr*>(&storage), size) == 0) return 0;
  return LastSocketError();
}

IoResult SendSpans(Socket s, const ConstSpan* spans, int count) noexcept {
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

IoResult Receive(Socket s, void* buffer, std::size_t size) noexcept {
  int len = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  int n = ::recv(Raw(s), static_cast<char*>(buffer), len, 0);
  if (n == SOCKET_ERROR) return -static_cast<IoResult>(LastSocketError());
  return n;
}

void CloseSocket(Socket s) noexcept {
  ::shutdown(Raw(s), SD_BOTH);
  ::closesocket(Raw(s));
}

int Resolve(const char* name, Family wanted, Family* found, std::uint8_t address[16]) noexcept {
  std::memset(address, 0, 16);
  try {
    return gResolver ? gResolver(name, wanted, found, address) : SystemResolve(name, wanted, found, address);
  } catch (...) {
    return kWsaNO_RECOVERY;
  }
}

bool IsNumericIPv6(const char* text) noexcept {
  if (text == nullptr) return false;
  // Windows' getaddrinfo also takes "[::1]" and even "[::1]:80" as numeric;
  // brackets belong to our address grammar around the address, so a text
  // with them is never the bare address asked about here.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '[' || *c == ']') return false;
  }
  // AI_NUMERICHOST: parsed locally (scope ids included), never sent to a
  // name server.
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &list) != 0) return false;
  ::freeaddrinfo(list);
  return true;
}

void LoopbackAddress(Family family, std::uint8_t address[16]) noexcept {
  std::memset(address, 0, 16);
  if (family == Family::IPv6) {
    address[15] = 1;
  } else {
    address[0] = 127;
    address[3] = 1;
  }
}

}  // namespace dbwire::platform
