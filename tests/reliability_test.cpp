// Reliability: a thread cancelled inside a call, the keep-alive timing that
// notices a dead server, many threads on many handlers, and a server that
// closes at every byte offset of a reply.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/handler_table.h"
#include "ops/databases.h"
#include "ops/records.h"
#include "support/cancelled_call.h"
#include "support/descriptors.h"
#include "support/fixture.h"
#include "transport/request.h"
#include "transport/wire.h"

namespace dbwire {
namespace {

namespace ts = dbwire::testserver;
using Clock = std::chrono::steady_clock;

// Waits (bounded) until the server has closed its side of every connection,
// so that a count of this process's descriptors sees only the client's.
bool ServerIdle(const ts::Server& server) {
  for (int i = 0; i < 500 && server.OpenConnectionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.OpenConnectionCount() == 0;
}

class ReliabilityTest : public test::ServerTest {
 protected:
  std::int32_t Connected() {
    std::int32_t h = -1;
    EXPECT_EQ(CreateDbHandler(&h), 0);
    EXPECT_EQ(Connect(h, Address().c_str()), 0);
    return h;
  }
};

// ---- cancellation ------------------------------------------------------------

using test::CancelledCall;

TEST_F(ReliabilityTest, ACancelledCallReleasesTheMutexAndClosesItsConnection) {
  std::int32_t other = Connected();
  server.ScriptOnce(ops::OpCloseDb, {.fault = ts::Fault::Silent});
  server.ClearRequests();
  CancelledCall call{handle};
  ASSERT_TRUE(test::CancelWhileItWaits(
      call, [&] { return server.WaitForRequests(1, 5000); }, [] {}));

  // The mutex was released on the way out (an abandoned one would give
  // ErrBusy once), and the cut connection is closed for good.
  void* events = nullptr;
  std::int32_t size = 0;
  EXPECT_EQ(GetEvents(other, &events, &size), 0);
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
  EXPECT_EQ(CloseDb(handle, 3), ErrNotConnected);
  // The other handlers work as before, and the cut one can still be freed.
  EXPECT_EQ(CloseDb(other, 3), 0);
  EXPECT_EQ(FreeDbHandler(handle), ErrNotConnected);
  handle = -1;
  EXPECT_EQ(FreeDbHandler(other), 0);
}

struct CancelledConnect {
  std::int32_t handle;
  const char* address;
  std::atomic<bool> returned{false};
};

void* ConnectThatWaits(void* arg) {
  auto* call = static_cast<CancelledConnect*>(arg);
  Connect(call->handle, call->address);  // the server never answers the opening message
  call->returned = true;
  return nullptr;
}

TEST_F(ReliabilityTest, AThreadCancelledWhileConnectingLeavesTheHandlerNotConnected) {
  std::int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  server.ScriptOnce(OpHello, {.fault = ts::Fault::Silent});
  server.ClearRequests();
  const std::string address = Address();
  CancelledConnect call{h, address.c_str()};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, ConnectThatWaits, &call), 0);
  ASSERT_TRUE(server.WaitForRequests(1, 5000));  // it waits for the opening reply
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* exit = nullptr;
  ASSERT_EQ(pthread_join(thread, &exit), 0);
  EXPECT_EQ(exit, PTHREAD_CANCELED);
  EXPECT_FALSE(call.returned);
  // The half-made connection went with the unwind.
  EXPECT_FALSE(State().table->slots[h].handler->Connected());
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
  EXPECT_EQ(CloseDb(h, 3), ErrNotConnected);
  EXPECT_EQ(Connect(h, address.c_str()), 0);
  EXPECT_EQ(FreeDbHandler(h), 0);
}

// ---- keep-alive -----------------------------------------------------------------

TEST_F(ReliabilityTest, ASilentPeerIsDeclaredDeadWithinAboutTwoMinutes) {
  const int fd = static_cast<int>(State().table->slots[handle].handler->socket());
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
  // Data in flight waits no longer for its acknowledgement than that.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
  // Still no receive time-out: a slow operation is waited for.
  timeval timeout{1, 1};
  socklen_t len = sizeof timeout;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &len), 0);
  EXPECT_EQ(timeout.tv_sec, 0);
  EXPECT_EQ(timeout.tv_usec, 0);
}

TEST_F(ReliabilityTest, FreeDbHandlerOnAHungServerGivesUpTheLogOffAfterTheLimit) {
  constexpr int kLimitMs = 1500;  // the two minutes, shortened
  DbHandler::SetUnacknowledgedLimitForTesting(kLimitMs);
  server.ScriptOnce(OpLogoffUser, {.fault = ts::Fault::Silent});
  const auto start = Clock::now();
  EXPECT_EQ(FreeDbHandler(handle), SocketErrorCode(platform::kWsaETIMEDOUT));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  DbHandler::SetUnacknowledgedLimitForTesting(0);
  std::printf("log-off given up after %lld ms (limit %d ms)\n", static_cast<long long>(ms), kLimitMs);
  EXPECT_LT(ms, 10 * kLimitMs);
  // The handler is freed all the same, and its connection closed.
  EXPECT_EQ(FreeDbHandler(handle), ErrBadHandle);
  handle = -1;
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
}

// ---- memory bounded by what the caller asked for ------------------------------

// The peak resident memory of this process, in kB (VmHWM).
long PeakResidentKb() {
  long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

bool WriteAll(int fd, const void* p, std::size_t n) {
  auto* b = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Plays the server on its end of a socket pair: reads each request whole
// and answers it with `payload` bytes of a counting pattern (byte i is
// i % 251), sent from one small buffer. False when the client goes away.
bool AnswerWith(int fd, std::uint64_t payload) {
  HeaderBytes head;
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t r = ::recv(fd, head.data() + got, head.size() - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  std::vector<std::uint8_t> rest(DecodeHeader(head.data()).length - kHeaderSize);
  for (std::size_t have = 0; have < rest.size();) {
    ssize_t r = ::recv(fd, rest.data() + have, rest.size() - have, 0);
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  MessageHeader reply;
  reply.length = static_cast<std::uint32_t>(kHeaderSize + payload);
  reply.payloadLength = reply.length - kHeaderSize;
  EncodeHeader(reply, head.data());
  if (!WriteAll(fd, head.data(), head.size())) return false;
  std::vector<std::uint8_t> piece(251 * 4096);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i % 251);
  for (std::uint64_t sent = 0; sent < payload;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), payload - sent));
    if (!WriteAll(fd, piece.data(), n)) return false;
    sent += n;
  }
  return true;
}

TEST(BoundedMemory, AHugeReplyToASmallBufferKeepsOnlyWhatTheCallerCanTake) {
  // 1 GiB and a page, sent in full; the caller can take 16 bytes (in place)
  // or none (status only). Each case runs in a child process of its own, so
  // that its peak resident memory is its own; the child reports through its
  // exit status.
  constexpr std::uint64_t kHuge = (std::uint64_t{1} << 30) + 4096;
  constexpr long kAllowedKb = 64 * 1024;
  struct Case {
    const char* name;
    bool inPlace;
  };
  for (const Case c : {Case{"in place, 16 bytes", true}, Case{"status only", false}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[1]);
      DbHandler h(1);
      h.AdoptSocketForTesting(fds[0], 1 << 16, 1 << 16);
      const long before = PeakResidentKb();
      char buffer[16] = {};
      void* p = buffer;
      std::int32_t r = c.inPlace ? CallInPlace(h, Op(h, ops::OpFindRec).Attach(buffer, sizeof buffer), p, 16)
                                 : Call(h, Op(h, ops::OpCloseDb, 3));
      const long grew = PeakResidentKb() - before;
      std::printf("%s: peak resident memory grew by %ld kB for a reply of %llu bytes\n", c.name, grew,
                  static_cast<unsigned long long>(kHuge));
      std::fflush(stdout);
      int code = 0;
      if (r != 0) code |= 1;
      for (int i = 0; c.inPlace && i < 16; ++i)
        if (buffer[i] != static_cast<char>(i)) code |= 2;
      if (before < 0 || grew >= kAllowedKb) code |= 4;
      // The whole reply was read: the next exchange meets its own reply.
      if (Call(h, Op(h, ops::OpCloseDb, 3)) != 0) code |= 8;
      std::_Exit(code);
    }
    ::close(fds[0]);
    EXPECT_TRUE(AnswerWith(fds[1], kHuge));
    EXPECT_TRUE(AnswerWith(fds[1], 3));
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: the call failed; 2: the buffer is wrong; 4: memory grew; 8: the
    // stream is out of step.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// ---- load and isolation --------------------------------------------------------

TEST_F(ReliabilityTest, SixteenThreadsOnSixteenHandlersEachLoseAndCrossNothing) {
  constexpr int kThreads = 16, kHandlersEach = 16, kRounds = 20;
  constexpr auto kTimeLimit = std::chrono::seconds(90);
  FreeDbHandler(handle);  // all 256 slots for the threads
  handle = -1;
  // The server answers every FindRec with the record it was sent, each byte
  // plus one, and the marker in param1: a reply that reached the wrong call,
  // or a corrupted one, shows.
  server.SetHandler([](const ts::Request& r) -> std::optional<ts::Reply> {
    if (r.header.opcode != ops::OpFindRec) return std::nullopt;
    ts::Reply reply;
    reply.param1 = r.header.param1;
    reply.payload = r.payload;
    for (auto& b : reply.payload) ++b;
    return reply;
  });
  std::vector<std::int32_t> handles(kThreads * kHandlersEach);
  for (auto& h : handles) {
    ASSERT_EQ(CreateDbHandler(&h), 0);
    ASSERT_EQ(Connect(h, Address().c_str()), 0);
  }
  server.ClearRequests();
  const auto deadline = Clock::now() + kTimeLimit;
  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && Clock::now() < deadline; ++round) {
        for (int k = 0; k < kHandlersEach; ++k) {
          const std::int32_t h = handles[t * kHandlersEach + k];
          const std::int32_t marker = (t << 16) | (k << 8) | round;
          char record[24];
          std::snprintf(record, sizeof record, "m%08x-%010d", static_cast<unsigned>(marker), h);
          std::string expected(record, sizeof record);
          for (auto& c : expected) ++c;
          void* buffer = record;
          std::int32_t r = FindRec(h, marker, 0, sizeof record, &buffer);
          (r == 0 && std::string(record, sizeof record) == expected ? good : bad)++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kHandlersEach * kRounds);
  // Each request went out once, with its own marker.
  auto requests = server.RequestsWithOpcode(ops::OpFindRec);
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kHandlersEach * kRounds));
  for (auto h : handles) EXPECT_EQ(FreeDbHandler(h), 0);
}

TEST_F(ReliabilityTest, AThousandConnectAndFreeCyclesLeaveNoDescriptorBehind) {
  constexpr int kCycles = 1000;
  ASSERT_TRUE(ServerIdle(server) || server.OpenConnectionCount() == 1);
  const int before = test::OpenDescriptors();
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  int done = 0;
  for (; done < kCycles && Clock::now() < deadline; ++done) {
    std::int32_t h;
    ASSERT_EQ(CreateDbHandler(&h), 0);
    ASSERT_EQ(Connect(h, Address().c_str()), 0);
    ASSERT_EQ(FreeDbHandler(h), 0);
  }
  EXPECT_EQ(done, kCycles);
  EXPECT_TRUE(server.WaitForClosedConnections(kCycles, 10000));
  // Only the fixture's own connection is left on the server's side.
  for (int i = 0; i < 500 && server.OpenConnectionCount() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::OpenDescriptors(), before);
}

// ---- fault sweep -------------------------------------------------------------------

// A representative call of each reply pattern, with the reply it is given
// and a check that its outputs were left as they were.
struct Pattern {
  const char* name;
  std::int32_t opcode;
  std::function<std::int32_t(std::int32_t handle)> call;
  std::function<bool()> outputsUntouched;
  std::function<void()> reset;
};

TEST_F(ReliabilityTest, AServerThatClosesAfterEachByteOfTheReplyGivesTheStatedCode) {
  const std::vector<std::uint8_t> data = {'r', 'e', 'c', 'o', 'r', 'd', '-', '1', 'x', 'y'};
  char inPlace[8];
  void* block = nullptr;
  void* record = nullptr;
  void* rest = nullptr;
  std::int32_t restLength = -7;
  const std::int32_t recordPart = 8;
  const char kSent[8] = {'s', 'e', 'n', 't', 'b', 'u', 'f', '!'};
  void* const sentinel = &block;  // any recognisable address
  const std::vector<Pattern> patterns = {
      {"status only", ops::OpCloseDb, [](std::int32_t h) { return CloseDb(h, 3); }, [] { return true; }, [] {}},
      {"in place", ops::OpFindRec,
       [&](std::int32_t h) {
         void* p = inPlace;
         return FindRec(h, 1, 2, sizeof inPlace, &p);
       },
       [&] { return std::memcmp(inPlace, kSent, sizeof inPlace) == 0; },
       [&] { std::memcpy(inPlace, kSent, sizeof inPlace); }},
      {"new block", ops::OpFirstRec, [&](std::int32_t h) { return FirstRec(h, 1, 2, 8, &block); },
       [&] { return block == sentinel; }, [&] { block = sentinel; }},
      {"split", ops::OpFirstRecEx,
       [&](std::int32_t h) { return FirstRecEx(h, 1, 2, &recordPart, &record, &restLength, &rest); },
       [&] { return record == sentinel && rest == sentinel && restLength == -7; },
       [&] {
         record = rest = sentinel;
         restLength = -7;
       }},
  };
  const std::size_t replyBytes = 56 + data.size();
  const int descriptors = test::OpenDescriptors();
  int cases = 0;
  for (const Pattern& p : patterns) {
    for (std::size_t cut = 0; cut < replyBytes; ++cut) {
      SCOPED_TRACE(std::string(p.name) + ", closed after " + std::to_string(cut) + " bytes");
      std::int32_t h = Connected();
      server.ScriptOnce(p.opcode, {.payload = data, .fault = ts::Fault::CloseAfterBytes, .faultBytes = cut});
      p.reset();
      const std::int32_t expected = cut == 0 ? ErrNotConnected : cut < 56 ? ErrBadReply : ErrPeerClosed;
      EXPECT_EQ(p.call(h), expected);
      EXPECT_TRUE(p.outputsUntouched());
      FreeDbHandler(h);  // its log-off meets a closed peer: some transport code
      ++cases;
    }
  }
  EXPECT_EQ(cases, 4 * static_cast<int>(replyBytes));
  for (int i = 0; i < 500 && test::OpenDescriptors() > descriptors; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace dbwire
