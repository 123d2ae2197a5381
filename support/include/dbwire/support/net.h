// The few socket calls the tools need, with the Windows and POSIX
// differences kept in this one place. Sockets are used
// non-blocking and every wait goes through Poll with a time-out, so that no
// thread can hang forever and a stop request is always seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // WSAPoll, inet_ntop
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace dbwire::support::net {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kInvalid = INVALID_SOCKET;
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kSendFlags = 0;
inline bool Startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline void Cleanup() { WSACleanup(); }
inline void Close(Socket s) { closesocket(s); }
inline int LastError() { return WSAGetLastError(); }
inline bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR; }
inline int Poll(pollfd* fds, size_t n, int ms) { return WSAPoll(fds, static_cast<ULONG>(n), ms); }
inline bool SetNonBlocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
inline std::string ErrorText(int e) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(e), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = text ? text : "error " + std::to_string(e);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}
// Windows' SO_REUSEADDR would let another socket steal a port in use; the
// exclusive option gives the POSIX meaning (no stealing) instead.
inline void AllowQuickRebind(Socket s) {
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
}
#else
using Socket = int;
inline constexpr Socket kInvalid = -1;
inline constexpr int kShutWrite = SHUT_WR;
#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;  // a vanished peer must not raise SIGPIPE
#else
inline constexpr int kSendFlags = 0;
#endif
inline bool Startup() { return true; }
inline void Cleanup() {}
inline void Close(Socket s) { ::close(s); }
inline int LastError() { return errno; }
inline bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
inline int Poll(pollfd* fds, size_t n, int ms) { return ::poll(fds, static_cast<nfds_t>(n), ms); }
inline bool SetNonBlocking(Socket s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline std::string ErrorText(int e) { return std::strerror(e); }
// Lets a restarted server bind its old port while old connections linger in
// TIME_WAIT.
inline void AllowQuickRebind(Socket s) {
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}
#endif

inline void SetIntOption(Socket s, int level, int name, int value) {
  setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

inline void NoDelay(Socket s) {
  SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
#if defined(SO_NOSIGPIPE)
  SetIntOption(s, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

// Returns the count sent, 0 when the call would block, -1 on a real error.
inline long SendSome(Socket s, const uint8_t* data, size_t n) {
  int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  auto r = ::send(s, reinterpret_cast<const char*>(data), chunk, kSendFlags);
  if (r >= 0) return static_cast<long>(r);
  return WouldBlock(LastError()) ? 0 : -1;
}

// Returns the count read, 0 when the peer closed, -1 on an error, -2 when the
// call would block.
inline long RecvSome(Socket s, uint8_t* data, size_t n) {
  int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  auto r = ::recv(s, reinterpret_cast<char*>(data), chunk, 0);
  if (r >= 0) return static_cast<long>(r);
  return WouldBlock(LastError()) ? -2 : -1;
}

// Loopback socket addresses, filled without any name lookup.
inline sockaddr_in Loopback4(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
inline sockaddr_in6 Loopback6(uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  std::memset(&a.sin6_addr, 0, sizeof a.sin6_addr);
  reinterpret_cast<uint8_t*>(&a.sin6_addr)[15] = 1;
  return a;
}

}  // namespace dbwire::support::net
