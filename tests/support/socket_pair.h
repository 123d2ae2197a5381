// A connected pair of stream sockets for tests that play the server's side
// by hand: socketpair() where there is one; on Windows, which has none, a
// loopback TCP connection made through a listener on an ephemeral port.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// No window manager API: its SendMessage macro would rename
// DbHandler::SendMessage in every test that includes this.
#ifndef NOUSER
#define NOUSER
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace dbwire::test {

using PeerSocket = std::intptr_t;
inline constexpr PeerSocket kNoPeer = -1;

#ifdef _WIN32
inline bool MakeSocketPair(PeerSocket* ours, PeerSocket* peer) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client != INVALID_SOCKET && ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      server = ::accept(listener, nullptr, nullptr);
    }
  }
  ::closesocket(listener);
  if (server == INVALID_SOCKET) {
    if (client != INVALID_SOCKET) ::closesocket(client);
    return false;
  }
  // Small writes must leave at once, as they do on a socketpair.
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  *ours = static_cast<PeerSocket>(client);
  *peer = static_cast<PeerSocket>(server);
  return true;
}
inline long PeerRead(PeerSocket s, void* p, std::size_t n) {
  return ::recv(static_cast<SOCKET>(s), static_cast<char*>(p), static_cast<int>(n), 0);
}
inline long PeerWrite(PeerSocket s, const void* p, std::size_t n) {
  return ::send(static_cast<SOCKET>(s), static_cast<const char*>(p), static_cast<int>(n), 0);
}
inline void PeerClose(PeerSocket s) { ::closesocket(static_cast<SOCKET>(s)); }
#else
inline bool MakeSocketPair(PeerSocket* ours, PeerSocket* peer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  *ours = fds[0];
  *peer = fds[1];
  return true;
}
inline long PeerRead(PeerSocket s, void* p, std::size_t n) { return ::read(static_cast<int>(s), p, n); }
inline long PeerWrite(PeerSocket s, const void* p, std::size_t n) { return ::write(static_cast<int>(s), p, n); }
inline void PeerClose(PeerSocket s) { ::close(static_cast<int>(s)); }
#endif

}  // namespace dbwire::test
