// Time limits (DbwireSetTimeouts) and DbwireCancel: a connect that never
// completes, a call whose reply never comes or stops half way, a request the
// server stops reading, a cancel from another thread in each phase and from
// a signal handler, and what the handler is afterwards. Every bound asserted
// is generous (seconds where the limit is a fraction of one): the point is
// that a call ends long before the two-minute dead-peer watch, never how
// close to its limit it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "dbwire_result.h"
#include "support/descriptors.h"
#include "support/fixture.h"
#include "support/socket_pair.h"
#include "transport/call_state.h"
#include "transport/db_handler.h"

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#endif

namespace dbwire::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kLimitMs = 300;
// Far below the dead-peer watch's two minutes, far above any limit here.
constexpr auto kWellBefore = std::chrono::seconds(30);
// A server that never answers: long enough that only a limit or a cancel
// ends the call (Stop cuts it short).
constexpr int kForeverMs = 600000;

ts::Reply Never() {
  ts::Reply r;
  r.fault = ts::Fault::Silent;
  return r;
}
// A reply whose payload trickles in one byte a millisecond: it begins, and
// would take minutes to end.
ts::Reply Trickle() {
  ts::Reply r;
  r.payload.assign(200000, 0x5A);
  r.fault = ts::Fault::Pieces;
  r.faultBytes = 1;
  return r;
}
ts::Reply Late() {
  ts::Reply r;
  r.delayMs = kForeverMs;
  return r;
}

class TimeoutsTest : public ServerTest {
 protected:
  // After a call stopped on the wire: not connected, then Connect and a
  // call work again.
  void ExpectReconnects() {
    EXPECT_EQ(CloseDb(handle, 1), ErrNotConnected);
    ASSERT_EQ(Connect(handle, Address().c_str()), 0);
    EXPECT_EQ(CloseDb(handle, 1), 0);
  }
};

TEST(TimeoutsArguments, RefusedAndReported) {
  std::int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(DbwireSetTimeouts(h, -1, 0), ErrBadArgument);
  EXPECT_EQ(DbwireSetTimeouts(h, 0, -5), ErrBadArgument);
  EXPECT_EQ(DbwireSetTimeouts(-1, -1, -1), ErrBadArgument);
  EXPECT_EQ(DbwireSetTimeouts(h, 1000, 2000), 0);
  EXPECT_EQ(DbwireSetTimeouts(h, 0, 0), 0);
  EXPECT_EQ(DbwireSetTimeouts(-1, 0, 0), 0);
  EXPECT_EQ(DbwireSetTimeouts(h + 1, 0, 0), ErrBadHandle);
  EXPECT_EQ(DbwireSetTimeouts(256, 0, 0), ErrBadHandle);
  // No call in flight: nothing to cancel, on a live handler or a free slot.
  EXPECT_EQ(DbwireCancel(h), DBWIRE_NOTHING_TO_CANCEL);
  EXPECT_EQ(DbwireCancel(h + 1), DBWIRE_NOTHING_TO_CANCEL);
  EXPECT_EQ(DbwireCancel(-1), ErrBadHandle);
  EXPECT_EQ(DbwireCancel(256), ErrBadHandle);
  EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
  EXPECT_STREQ(DbwireResultName(ErrTimedOut), "ErrTimedOut");
  EXPECT_STREQ(DbwireResultName(ErrCancelled), "ErrCancelled");
  EXPECT_STREQ(DbwireResultName(ErrBadArgument), "ErrBadArgument");
  EXPECT_EQ(DbwireResultKind(ErrTimedOut), DbwireResultLibrary);
}

// A call limit ends a call whose reply never comes, comes late, or stops
// half way; the connection goes, and comes back with Connect.
TEST_F(TimeoutsTest, ACallLimitEndsACallThatCannotFinish) {
  const struct {
    const char* name;
    ts::Reply reply;
  } cases[] = {{"silent", Never()}, {"late", Late()}, {"mid-reply", Trickle()}};
  ASSERT_EQ(DbwireSetTimeouts(handle, 0, kLimitMs), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ScriptNext(c.reply);
    const auto start = Clock::now();
    EXPECT_EQ(CloseDb(handle, 3), ErrTimedOut);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kLimitMs - 20));
    EXPECT_LT(took, kWellBefore);
    ExpectReconnects();
  }
}

// The limit counts from each call: calls that finish in time are not
// touched by earlier ones, and no limit means none.
TEST_F(TimeoutsTest, CallsWithinTheLimitAndWithoutOneAreUntouched) {
  ASSERT_EQ(DbwireSetTimeouts(handle, 0, kLimitMs), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(CloseDb(handle, 1), 0);
  ASSERT_EQ(DbwireSetTimeouts(handle, 0, 0), 0);
  ts::Reply slower;
  slower.delayMs = kLimitMs + 200;  // past the old limit, answered all the same
  server.ScriptNext(slower);
  EXPECT_EQ(CloseDb(handle, 1), 0);
  EXPECT_EQ(CloseDb(handle, 1), 0);
}

// The defaults (handle -1) go to handlers created afterwards.
TEST_F(TimeoutsTest, DefaultsReachNewHandlers) {
  ASSERT_EQ(DbwireSetTimeouts(-1, 0, kLimitMs), 0);
  std::int32_t other = -1;
  ASSERT_EQ(CreateDbHandler(&other), 0);
  ASSERT_EQ(Connect(other, Address().c_str()), 0);
  server.ScriptNext(Never());
  EXPECT_EQ(CloseDb(other, 3), ErrTimedOut);
  EXPECT_EQ(FreeDbHandler(other), ErrNotConnected);
  EXPECT_EQ(DbwireSetTimeouts(-1, 0, 0), 0);
}

#ifndef _WIN32
TEST_F(TimeoutsTest, NoDescriptorIsLeft) {
  const int before = OpenDescriptors();
  ASSERT_EQ(DbwireSetTimeouts(handle, 0, kLimitMs), 0);
  server.ScriptNext(Never());
  EXPECT_EQ(CloseDb(handle, 3), ErrTimedOut);
  // The test server is in this process: its end goes once it sees the close.
  ASSERT_TRUE(server.WaitForClosedConnections(1, 20000));
  ASSERT_EQ(Connect(handle, Address().c_str()), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}
#endif

// A call on its own thread, cancelled from this one once the server has its
// request: it returns ErrCancelled at once, and the handler reconnects.
TEST_F(TimeoutsTest, ACancelStopsACallOnTheWire) {
  const struct {
    const char* name;
    ts::Reply reply;
  } cases[] = {{"silent", Never()}, {"mid-reply", Trickle()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    server.ScriptNext(c.reply);
    std::atomic<std::int32_t> result{-1};
    std::thread call([&] { result = CloseDb(handle, 3); });
    ASSERT_TRUE(server.WaitForRequests(1, 20000));
    const auto start = Clock::now();
    EXPECT_EQ(DbwireCancel(handle), 0);
    call.join();
    EXPECT_LT(Clock::now() - start, kWellBefore);
    EXPECT_EQ(result.load(), ErrCancelled);
    EXPECT_EQ(DbwireCancel(handle), DBWIRE_NOTHING_TO_CANCEL);
    ExpectReconnects();
  }
}

// A cancel racing calls that finish: whatever it stops, it never reaches
// the next call.
TEST_F(TimeoutsTest, ARacingCancelNeverReachesTheNextCall) {
  int cancelled = 0;
  for (int i = 0; i < 200; ++i) {
    std::atomic<std::int32_t> result{-1};
    std::thread call([&] { result = CloseDb(handle, 1); });
    const std::int32_t c = DbwireCancel(handle);
    call.join();
    ASSERT_TRUE(c == 0 || c == DBWIRE_NOTHING_TO_CANCEL) << c;
    ASSERT_TRUE(result == 0 || (result == ErrCancelled && c == 0)) << result << " after " << c;
    if (result == ErrCancelled) {
      ++cancelled;
      ASSERT_EQ(Connect(handle, Address().c_str()), 0);  // connected still, or again
    }
    ASSERT_EQ(CloseDb(handle, 1), 0);
  }
  RecordProperty("cancelled", cancelled);
}

// A connected pair of loopback TCP sockets: a shut socket wakes its own
// blocked send only where it is TCP.
bool MakeTcpPair(PeerSocket* ours, PeerSocket* peer) {
#ifdef _WIN32
  return MakeSocketPair(ours, peer);
#else
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int client = -1, server = -1;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      server = ::accept(listener, nullptr, nullptr);
  }
  ::close(listener);
  if (server < 0) {
    if (client >= 0) ::close(client);
    return false;
  }
  *ours = client;
  *peer = server;
  return true;
#endif
}

// Under Wine a blocking send that the peer's closed window holds is not
// woken by shutdown or CancelIoEx (its call limit still ends it).
#ifdef _WIN32
#define DBWIRE_SKIP_ON_WINE_STALLED_SEND() \
  GTEST_SKIP()                             \
      << "a cancel does not wake a send blocked by a closed receive window under Wine (see docs/behaviours.md)"
#else
#define DBWIRE_SKIP_ON_WINE_STALLED_SEND() static_cast<void>(0)
#endif

// The transport's own view: a call cancelled before its first byte keeps
// the connection and sends nothing; one whose request the server stops
// reading ends by its limit or by a cancel, closing it.
class TimeoutsTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeTcpPair(&ours_, &peer_));
    handler_.AdoptSocketForTesting(ours_, 1 << 16, 1 << 16);
    handler_.BindCallState(&gCallStates[kNumber]);
  }
  void TearDown() override { PeerClose(peer_); }
  // A request far larger than the two socket buffers together.
  std::int32_t SendLarge() {
    CallScope call(handler_);
    Message m = handler_.NewMessage(1);
    m.Attach(large_.data(), static_cast<std::int64_t>(large_.size()));
    Reply reply;
    return call.End(handler_.Exchange(m, reply));
  }
  // Blocks until the peer has a byte of the request: it is on the wire.
  void PeerReadsAByte() {
    char b = 0;
    ASSERT_EQ(PeerRead(peer_, &b, 1), 1);
  }

  static constexpr int kNumber = 200;
  PeerSocket ours_ = kNoPeer, peer_ = kNoPeer;
  DbHandler handler_{1};
  std::vector<std::uint8_t> large_ = std::vector<std::uint8_t>(32u << 20, 7);
};

TEST_F(TimeoutsTransport, ACancelBeforeTheFirstByteKeepsTheConnection) {
  CallScope call(handler_);
  EXPECT_EQ(DbwireCancel(kNumber), 0);
  Reply first;
  EXPECT_EQ(call.End(handler_.Exchange(handler_.NewMessage(1), first)), ErrCancelled);
  EXPECT_TRUE(handler_.Connected());
  EXPECT_EQ(DbwireCancel(kNumber), DBWIRE_NOTHING_TO_CANCEL);
  // Nothing was sent: the next call's request is the first thing the peer
  // reads.
  std::thread reply([&] {
    std::uint8_t head[56];
    std::size_t got = 0;
    while (got < sizeof head) {
      const long n = PeerRead(peer_, head + got, sizeof head - got);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    PeerWrite(peer_, head, sizeof head);  // a header-only reply
  });
  Reply second;
  CallScope next(handler_);
  EXPECT_EQ(next.End(handler_.Exchange(handler_.NewMessage(1), second)), 0);
  reply.join();
  EXPECT_EQ(second.header.opcode, 1);
}

TEST_F(TimeoutsTransport, AStalledRequestEndsByItsLimit) {
  handler_.SetLimits(0, kLimitMs);
  std::thread reader([&] { PeerReadsAByte(); });  // then stops reading
  const auto start = Clock::now();
  EXPECT_EQ(SendLarge(), ErrTimedOut);
  EXPECT_LT(Clock::now() - start, kWellBefore);
  reader.join();
  EXPECT_FALSE(handler_.Connected());
}

TEST_F(TimeoutsTransport, ACancelStopsAStalledRequest) {
  DBWIRE_SKIP_ON_WINE_STALLED_SEND();
  std::atomic<std::int32_t> result{-1};
  std::thread call([&] { result = SendLarge(); });
  PeerReadsAByte();
  EXPECT_EQ(DbwireCancel(kNumber), 0);
  call.join();
  EXPECT_EQ(result.load(), ErrCancelled);
  EXPECT_FALSE(handler_.Connected());
}

// A listener whose backlog is full and that never accepts: a connect to it
// never completes, or its opening message is never answered.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Fill the queue: connections the listener never takes. Their connects
    // go on in the background; a few are enough whatever the system's
    // rounding of the backlog.
    for (int i = 0; i < 8; ++i) {
      PeerSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#ifdef _WIN32
      u_long on = 1;
      ::ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &on);
#else
      ::fcntl(static_cast<int>(s), F_SETFL, O_NONBLOCK);
#endif
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(s);
    }
  }
  ~FullBacklog() {
    for (PeerSocket s : fillers_) PeerClose(s);
    PeerClose(listener_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return port_ != 0; }

 private:
  PeerSocket listener_ = kNoPeer;
  std::uint16_t port_ = 0;
  std::vector<PeerSocket> fillers_;
};

TEST(TimeoutsConnect, AConnectLimitEndsAConnectThatNeverCompletes) {
  FullBacklog backlog;
  ASSERT_TRUE(backlog.ok());
  std::int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_EQ(DbwireSetTimeouts(h, kLimitMs, 0), 0);
  const auto start = Clock::now();
  EXPECT_EQ(Connect(h, backlog.Address().c_str()), ErrTimedOut);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(kLimitMs - 20));
  EXPECT_LT(took, kWellBefore);
  EXPECT_EQ(CloseDb(h, 1), ErrNotConnected);
  EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
}

// A cancel before the connect starts, and one while it waits: with no
// connect limit (a blocking connect) and with one (a non-blocking connect
// and its wait).
TEST(TimeoutsConnect, ACancelStopsAConnect) {
  FullBacklog backlog;
  ASSERT_TRUE(backlog.ok());
  const struct {
    const char* name;
    std::int32_t connectMs;
    bool onWire;
  } cases[] = {{"first", 0, false}, {"blocking", 0, true}, {"limited", 60000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t h = -1;
    ASSERT_EQ(CreateDbHandler(&h), 0);
    ASSERT_EQ(DbwireSetTimeouts(h, c.connectMs, 0), 0);
    std::atomic<std::int32_t> result{-1};
    std::thread call([&] { result = Connect(h, backlog.Address().c_str()); });
    const auto start = Clock::now();
    if (c.onWire)
      while (!gCallStates[h].OnWire() && Clock::now() - start < kWellBefore) std::this_thread::yield();
    while (DbwireCancel(h) != 0 && Clock::now() - start < kWellBefore) std::this_thread::yield();
    call.join();
    EXPECT_EQ(result.load(), ErrCancelled);
    EXPECT_LT(Clock::now() - start, kWellBefore);
    EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
  }
}

#ifndef _WIN32
std::atomic<std::int32_t> gSignalled{-1};
extern "C" void CancelFromSignal(int) { DbwireCancel(gSignalled.load()); }

TEST_F(TimeoutsTest, ACancelFromASignalHandler) {
  struct sigaction action {};
  action.sa_handler = CancelFromSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  gSignalled = handle;
  server.ScriptNext(Never());
  std::atomic<std::int32_t> result{-1};
  std::thread call([&] { result = CloseDb(handle, 3); });
  ASSERT_TRUE(server.WaitForRequests(1, 20000));
  ASSERT_EQ(pthread_kill(call.native_handle(), SIGUSR1), 0);
  call.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result.load(), ErrCancelled);
  ExpectReconnects();
}

TEST(TimeoutsEnvironment, TheCallLimitComesFromTheEnvironment) {
  ::setenv("DBWIRE_CALL_TIMEOUT_MS", "300", 1);
  ::setenv("DBWIRE_CONNECT_TIMEOUT_MS", "soon", 1);
  ts::Server server;
  ASSERT_TRUE(server.Start());
  testing::internal::CaptureStderr();
  std::int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  const std::string complaint = testing::internal::GetCapturedStderr();
  EXPECT_NE(complaint.find("DBWIRE_CONNECT_TIMEOUT_MS=soon ignored"), std::string::npos) << complaint;
  ASSERT_EQ(Connect(h, ("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
  server.ScriptNext(Never());
  EXPECT_EQ(CloseDb(h, 3), ErrTimedOut);
  FreeDbHandler(h);
  ::unsetenv("DBWIRE_CALL_TIMEOUT_MS");
  ::unsetenv("DBWIRE_CONNECT_TIMEOUT_MS");
}
#endif

}  // namespace
}  // namespace dbwire::test
