// The Win32 platform layer on its own, linked statically into this program:
// the mutex, the paths and the version resource, sockets and their error
// numbers, resolution of localhost and numeric addresses only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace p = dbwire::platform;

namespace {

std::string UniqueName(const char* what) {
  char name[96];
  std::snprintf(name, sizeof name, "dbwire_test_%s_%lu", what,
                static_cast<unsigned long>(::GetCurrentProcessId()));
  return name;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A listening loopback socket on an ephemeral port, made with plain Windows
// Sockets so that the code under test is only on the client side.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  explicit Listener(int family = AF_INET) {
    s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    sockaddr_storage st{};
    int len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&st);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&st);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&st), len) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&st), &len) != 0) {
      Close();
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&st)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&st)->sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (s != INVALID_SOCKET) ::closesocket(s);
    s = INVALID_SOCKET;
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
};

const std::uint8_t kLoopback4[16] = {127, 0, 0, 1};

}  // namespace

// ---- the mutex ---------------------------------------------------------------------

TEST(WindowsPlatform, MutexAbandonedByAThreadThatEnded) {
  std::string name = UniqueName("abandon");
  p::MutexHandle* m = p::MutexOpen(name.c_str());
  ASSERT_NE(m, nullptr);
  p::LockResult inThread = p::LockResult::Busy;
  std::thread t([&] { inThread = p::MutexLock(m, 1000); });
  t.join();
  EXPECT_EQ(inThread, p::LockResult::Obtained);
  // The caller now owns it: held once, released once.
  EXPECT_EQ(p::MutexLock(m, 1000), p::LockResult::Abandoned);
  p::MutexUnlock(m);
  EXPECT_EQ(p::MutexLock(m, 1000), p::LockResult::Obtained);
  p::MutexUnlock(m);
  p::LockResult other = p::LockResult::Busy;
  std::thread t2([&] {
    other = p::MutexLock(m, 1000);
    if (other == p::LockResult::Obtained) p::MutexUnlock(m);
  });
  t2.join();
  EXPECT_EQ(other, p::LockResult::Obtained);
  p::MutexClose(m);
}

TEST(WindowsPlatform, MutexSharedByNameAndReentrant) {
  // Two opens of one name stand for two copies of the library in a process.
  std::string name = UniqueName("shared");
  p::MutexHandle* a = p::MutexOpen(name.c_str());
  p::MutexHandle* b = p::MutexOpen(name.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(p::MutexLock(a, 1000), p::LockResult::Obtained);
  EXPECT_EQ(p::MutexLock(b, 0), p::LockResult::Obtained);  // same thread: re-entrant
  p::LockResult other = p::LockResult::Obtained;
  std::thread t([&] { other = p::MutexLock(b, 50); });
  t.join();
  EXPECT_EQ(other, p::LockResult::Busy);
  p::MutexUnlock(b);
  p::MutexUnlock(a);
  std::thread t2([&] {
    other = p::MutexLock(a, 1000);
    if (other == p::LockResult::Obtained) p::MutexUnlock(a);
  });
  t2.join();
  EXPECT_EQ(other, p::LockResult::Obtained);
  p::MutexClose(b);
  p::MutexClose(a);
}

TEST(WindowsPlatform, ProcessIdIsTheSystemOne) {
  EXPECT_EQ(p::ProcessId(), static_cast<std::uint32_t>(::GetCurrentProcessId()));
}

// ---- paths and the version resource ---------------------------------------------------

TEST(WindowsPlatform, ModuleAndProgramAreThisProgramWhenLinkedStatically) {
  char module[300] = {}, program[300] = {};
  ASSERT_EQ(p::ModuleFilePath(module, sizeof module), 0);
  ASSERT_TRUE(p::ProgramFilePath(program, sizeof program));
  EXPECT_STREQ(module, program);
  std::string lower = Lower(program);
  EXPECT_NE(lower.find("windows_platform_test.exe"), std::string::npos) << program;
  // Too small a buffer is a name that cannot be read, not a cut name.
  char tiny[8];
  EXPECT_EQ(p::ModuleFilePath(tiny, sizeof tiny), -1);
  EXPECT_FALSE(p::ProgramFilePath(tiny, sizeof tiny));
}

TEST(WindowsPlatform, VersionResourceReadBackAsTheBuildSetIt) {
  char module[300] = {};
  ASSERT_EQ(p::ModuleFilePath(module, sizeof module), 0);
  std::uint32_t ms = 0, ls = 0;
  ASSERT_TRUE(p::ReadFileVersion(module, &ms, &ls));
  EXPECT_EQ(ms, (std::uint32_t{DBWIRE_TEST_SERVER_VERSION_MAJOR} << 16) | DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(ls, (std::uint32_t{DBWIRE_TEST_SERVER_VERSION_BUILD} << 16) | DBWIRE_TEST_SERVER_VERSION_REVISION);
}

TEST(WindowsPlatform, NoVersionWithoutAResource) {
  std::uint32_t ms = 7, ls = 7;
  EXPECT_FALSE(p::ReadFileVersion("", &ms, &ls));
  EXPECT_FALSE(p::ReadFileVersion("no-such-file-dbwire.dll", &ms, &ls));
  // A file that exists but is no module.
  char dir[MAX_PATH + 1] = {}, file[MAX_PATH + 1] = {};
  ASSERT_GT(::GetTempPathA(sizeof dir, dir), 0u);
  ASSERT_NE(::GetTempFileNameA(dir, "dbw", 0, file), 0u);
  HANDLE h = ::CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(h, "not a module", 12, &written, nullptr);
  ::CloseHandle(h);
  EXPECT_FALSE(p::ReadFileVersion(file, &ms, &ls));
  ::DeleteFileA(file);
  EXPECT_EQ(ms, 7u);
  EXPECT_EQ(ls, 7u);
}

// ---- sockets ---------------------------------------------------------------------------

TEST(WindowsPlatform, SocketOptionsAndBufferSizes) {
  int error = 0;
  p::Socket s = p::OpenTcpSocket(p::Family::IPv4, &error);
  ASSERT_NE(s, p::kInvalidSocket) << error;
  EXPECT_EQ(p::SetOption(s, p::Option::ReuseAddress, 1), 0);
  EXPECT_EQ(p::SetOption(s, p::Option::KeepAlive, 1), 0);
  std::uint32_t rcv = 0, snd = 0;
  EXPECT_EQ(p::GetBufferSize(s, p::BufferSize::Receive, &rcv), 0);
  EXPECT_EQ(p::GetBufferSize(s, p::BufferSize::Send, &snd), 0);
  // Whatever the system says (Wine reports 16384 for the send side, Windows
  // 64 KiB); only that it is a usable size.
  EXPECT_GT(rcv, 0u);
  EXPECT_GT(snd, 0u);
  p::CloseSocket(s);
}

TEST(WindowsPlatform, RefusedConnectIsWsaEconnrefused) {
  std::uint16_t port;
  {
    Listener l;
    ASSERT_NE(l.s, INVALID_SOCKET);
    port = l.port;
  }
  int error = 0;
  p::Socket s = p::OpenTcpSocket(p::Family::IPv4, &error);
  ASSERT_NE(s, p::kInvalidSocket);
  EXPECT_EQ(p::ConnectTo(s, p::Family::IPv4, kLoopback4, port), p::kWsaECONNREFUSED);
  p::CloseSocket(s);
}

TEST(WindowsPlatform, SendSpansAndReceiveOverLoopback) {
  Listener l;
  ASSERT_NE(l.s, INVALID_SOCKET);
  int error = 0;
  p::Socket s = p::OpenTcpSocket(p::Family::IPv4, &error);
  ASSERT_NE(s, p::kInvalidSocket);
  ASSERT_EQ(p::ConnectTo(s, p::Family::IPv4, kLoopback4, l.port), 0);
  SOCKET peer = ::accept(l.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);

  const char a[] = "head", b[] = "-middle-", c[] = "tail";
  p::ConstSpan spans[3] = {{a, 4}, {b, 8}, {c, 4}};
  EXPECT_EQ(p::SendSpans(s, spans, 3), 16);
  char got[32] = {};
  int have = 0;
  for (int i = 0; i < 100 && have < 16; ++i) {
    int n = ::recv(peer, got + have, 16 - have, 0);
    if (n <= 0) break;
    have += n;
  }
  EXPECT_EQ(have, 16);
  EXPECT_EQ(std::string(got, 16), "head-middle-tail");

  ASSERT_EQ(::send(peer, "reply", 5, 0), 5);
  char back[8] = {};
  std::int64_t total = 0;
  for (int i = 0; i < 100 && total < 5; ++i) {
    p::IoResult n = p::Receive(s, back + total, sizeof back - static_cast<std::size_t>(total));
    if (n <= 0) break;
    total += n;
  }
  EXPECT_EQ(total, 5);
  EXPECT_EQ(std::string(back, 5), "reply");

  // An orderly close reads as the end of the stream.
  ::shutdown(peer, SD_SEND);
  EXPECT_EQ(p::Receive(s, back, sizeof back), 0);
  ::closesocket(peer);
  p::CloseSocket(s);
}

TEST(WindowsPlatform, ResetByPeerIsWsaEconnreset) {
  Listener l;
  ASSERT_NE(l.s, INVALID_SOCKET);
  int error = 0;
  p::Socket s = p::OpenTcpSocket(p::Family::IPv4, &error);
  ASSERT_NE(s, p::kInvalidSocket);
  ASSERT_EQ(p::ConnectTo(s, p::Family::IPv4, kLoopback4, l.port), 0);
  SOCKET peer = ::accept(l.s, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  // A peer that closes with bytes of ours still unread resets the connection.
  // Windows reports the reset at the next receive; under Wine that receive
  // sometimes sees an end of stream first, and the reset comes with the next
  // send or receive. Either way the error is the Windows Sockets number of a
  // reset.
  const char unread[] = "unread";
  p::ConstSpan span{unread, sizeof unread};
  ASSERT_EQ(p::SendSpans(s, &span, 1), static_cast<p::IoResult>(sizeof unread));
  ::Sleep(50);  // let the bytes arrive in the peer's receive queue
  ::closesocket(peer);
  p::IoResult failure = 0;
  for (int i = 0; i < 50 && failure >= 0; ++i) {
    char buf[8];
    p::IoResult n = p::Receive(s, buf, sizeof buf);
    if (n < 0) {
      failure = n;
      break;
    }
    n = p::SendSpans(s, &span, 1);
    if (n < 0) failure = n;
    ::Sleep(10);
  }
  EXPECT_EQ(failure, -static_cast<p::IoResult>(p::kWsaECONNRESET));
  p::CloseSocket(s);
}

TEST(WindowsPlatform, IPv6Loopback) {
  Listener l(AF_INET6);
  if (l.s == INVALID_SOCKET) GTEST_SKIP() << "no IPv6 loopback on this machine";
  int error = 0;
  p::Socket s = p::OpenTcpSocket(p::Family::IPv6, &error);
  ASSERT_NE(s, p::kInvalidSocket) << error;
  std::uint8_t loop6[16];
  p::LoopbackAddress(p::Family::IPv6, loop6);
  EXPECT_EQ(p::ConnectTo(s, p::Family::IPv6, loop6, l.port), 0);
  p::CloseSocket(s);
}

// ---- resolution (localhost and numeric addresses only) ------------------------------------

TEST(WindowsPlatform, ResolvesNumericAndLocalhost) {
  p::Family found = p::Family::Unspecified;
  std::uint8_t addr[16];
  ASSERT_EQ(p::Resolve("127.0.0.1", p::Family::Unspecified, &found, addr), 0);
  EXPECT_EQ(found, p::Family::IPv4);
  EXPECT_EQ(std::memcmp(addr, kLoopback4, 16), 0);

  ASSERT_EQ(p::Resolve("localhost", p::Family::IPv4, &found, addr), 0);
  EXPECT_EQ(found, p::Family::IPv4);
  EXPECT_EQ(addr[0], 127);

  if (p::Resolve("::1", p::Family::IPv6, &found, addr) == 0) {
    std::uint8_t loop6[16];
    p::LoopbackAddress(p::Family::IPv6, loop6);
    EXPECT_EQ(found, p::Family::IPv6);
    EXPECT_EQ(std::memcmp(addr, loop6, 16), 0);
  }
  // A numeric address of the other family is no result of the wanted one.
  EXPECT_NE(p::Resolve("127.0.0.1", p::Family::IPv6, &found, addr), 0);
}

TEST(WindowsPlatform, NumericIPv6IsParsedLocally) {
  EXPECT_TRUE(p::IsNumericIPv6("::1"));
  EXPECT_TRUE(p::IsNumericIPv6("fe80::1"));
  EXPECT_FALSE(p::IsNumericIPv6("127.0.0.1"));
  EXPECT_FALSE(p::IsNumericIPv6("localhost"));
  EXPECT_FALSE(p::IsNumericIPv6(""));
  EXPECT_FALSE(p::IsNumericIPv6(nullptr));
}

TEST(WindowsPlatform, ReplaceableResolver) {
  p::SetResolverForTesting([](const char*, p::Family, p::Family*, std::uint8_t*) { return p::kWsaTRY_AGAIN; });
  p::Family found;
  std::uint8_t addr[16];
  EXPECT_EQ(p::Resolve("localhost", p::Family::IPv4, &found, addr), p::kWsaTRY_AGAIN);
  p::SetResolverForTesting(nullptr);
  EXPECT_EQ(p::Resolve("localhost", p::Family::IPv4, &found, addr), 0);
}
