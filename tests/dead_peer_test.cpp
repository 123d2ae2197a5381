// A dead peer while data is in flight, and a live one that merely stops
// reading. The client and a small server of the test's own sit in two
// network namespaces that the test creates, joined by a veth pair; a
// blackhole route in the server's namespace drops everything it sends, so
// the client's bytes are never acknowledged. The limit on unacknowledged
// data is shortened through the test seam so each case takes seconds.
// Needs root (or CAP_SYS_ADMIN and CAP_NET_ADMIN) and the ip tool; skips
// with the reason otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ops/databases.h"
#include "ops/records.h"
#include "platform/platform.h"
#include "transport/db_handler.h"
#include "transport/request.h"
#include "transport/wire.h"

namespace dbwire {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLimitMs = 1500;  // the shortened limit
constexpr const char* kClientIp = "10.213.0.1";
constexpr const char* kServerIp = "10.213.0.2";
constexpr std::uint16_t kPort = 39421;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two namespaces, "client" and "server", joined by a veth pair.
class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(getpid());
    client_ = "dbwire-c-" + id;
    server_ = "dbwire-s-" + id;
    const std::string cIf = "dbwc" + id, sIf = "dbws" + id;
    if (Run("ip -V") != 0) {
      why_ = "the ip tool (iproute2) is missing";
      return;
    }
    // Left behind by a run of this pid that was killed: start afresh.
    Run("ip netns del " + client_);
    Run("ip netns del " + server_);
    if (Run("ip netns add " + client_) != 0 || Run("ip netns add " + server_) != 0) {
      why_ = "cannot create network namespaces (needs root)";
      return;
    }
    made_ = true;
    const bool up = Run("ip link add " + cIf + " netns " + client_ + " type veth peer name " + sIf + " netns " +
                        server_) == 0 &&
                    Run("ip -n " + client_ + " addr add " + kClientIp + "/30 dev " + cIf) == 0 &&
                    Run("ip -n " + server_ + " addr add " + kServerIp + "/30 dev " + sIf) == 0 &&
                    Run("ip -n " + client_ + " link set " + cIf + " up") == 0 &&
                    Run("ip -n " + server_ + " link set " + sIf + " up") == 0;
    if (!up) why_ = "cannot join the namespaces with a veth pair";
  }
  ~Namespaces() {
    if (!made_) return;
    Run("ip netns del " + client_);
    Run("ip netns del " + server_);
  }
  const std::string& why() const { return why_; }
  // Moves the calling thread into the namespace; false on failure.
  bool Enter(bool server) const {
    int fd = open(("/run/netns/" + (server ? server_ : client_)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
  }
  // From now on nothing the server sends reaches the client.
  bool BlackHole(bool on = true) const {
    return Run("ip -n " + server_ + " route " + (on ? "add" : "del") + " blackhole " + kClientIp + "/32") == 0;
  }

 private:
  std::string client_, server_, why_;
  bool made_ = false;
};

// Reads exactly n bytes within the deadline; false on end, error or time-out.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    pollfd w{fd, POLLIN, 0};
    if (Clock::now() >= deadline || poll(&w, 1, 100) < 0) return false;
    if (!(w.revents & POLLIN)) continue;
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool ReplyOk(int fd) {
  MessageHeader h;
  h.length = kHeaderSize;
  HeaderBytes bytes;
  EncodeHeader(h, bytes.data());
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The test's server, in the server namespace: answers the opening message,
// then waits readDelay before it reads one request whole and answers it
// with status 0. Until then it reads nothing, though its kernel goes on
// acknowledging what fits its receive buffer.
class Server {
 public:
  Server(const Namespaces& ns, std::chrono::milliseconds readDelay) {
    std::atomic<int> state{0};
    thread_ = std::thread([&, readDelay] {
      int listener = -1;
      if (ns.Enter(true)) listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      inet_pton(AF_INET, kServerIp, &a.sin_addr);
      int one = 1;
      if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
          bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        state = -1;
        if (listener >= 0) close(listener);
        return;
      }
      state = 1;
      Serve(listener, readDelay);
      close(listener);
    });
    for (int i = 0; i < 500 && state == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ready_ = state == 1;
  }
  ~Server() {
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }
  bool readRequest() const { return readRequest_; }

 private:
  void Serve(int listener, std::chrono::milliseconds readDelay) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    pollfd w{listener, POLLIN, 0};
    while (!stop_ && Clock::now() < deadline && poll(&w, 1, 100) == 0) {
    }
    if (stop_ || !(w.revents & POLLIN)) return;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    HeaderBytes head;
    if (ReadAll(fd, head.data(), head.size(), deadline) && ReplyOk(fd)) {
      const auto readAt = Clock::now() + readDelay;
      while (!stop_ && Clock::now() < readAt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!stop_ && ReadAll(fd, head.data(), head.size(), deadline)) {
        const MessageHeader request = DecodeHeader(head.data());
        std::vector<std::uint8_t> payload(request.length - kHeaderSize);
        // Marked before the reply goes out, which the client may see first.
        if (ReadAll(fd, payload.data(), payload.size(), deadline)) {
          readRequest_ = true;
          ReplyOk(fd);
        }
      }
    }
    // Held open until the test is done: the peer stays alive.
    while (!stop_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(fd);
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> readRequest_{false};
  bool ready_ = false;
};

class DeadPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns_.why().empty()) GTEST_SKIP() << "skipped: " << ns_.why();
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    ASSERT_TRUE(ns_.Enter(false));
    DbHandler::SetUnacknowledgedLimitForTesting(kLimitMs);
  }
  void TearDown() override {
    DbHandler::SetUnacknowledgedLimitForTesting(0);
    if (home_ >= 0) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
      close(home_);
    }
  }
  std::string Address() const { return std::string(kServerIp) + ":" + std::to_string(kPort); }

  Namespaces ns_;
  int home_ = -1;
};

struct Case {
  const char* name;
  std::size_t payloadBytes;
};
// A header-only request, short ones that the peer's kernel takes whole, and
// one long enough to fill every buffer on the way (the sender's, the
// receiver's) so that the peer's window closes.
const Case kCases[] = {{"header only", 0}, {"1 KiB", 1024}, {"256 KiB", 256u << 10}, {"32 MiB", 32u << 20}};

Message Request(const DbHandler& h, const std::vector<std::uint8_t>& payload) {
  return payload.empty() ? Op(h, ops::OpCloseDb, 3)
                         : Op(h, ops::OpNewRec, 1).Attach(payload.data(), payload.size());
}

TEST_F(DeadPeerTest, ADeadPeerWithDataInFlightIsGivenUpWithinTheLimit) {
  struct DeadCase {
    Case request;
    int deadAfterMs;  // the peer dies this long after the request starts
  };
  // The last case: the server stops reading, its window closes, and only
  // then does it die, leaving the client's window probes unanswered.
  const DeadCase cases[] = {
      {kCases[0], 0}, {kCases[1], 0}, {kCases[2], 0}, {kCases[3], 0}, {kCases[3], 2 * kLimitMs}};
  for (const DeadCase& c : cases) {
    SCOPED_TRACE(std::string(c.request.name) + ", dead after " + std::to_string(c.deadAfterMs) + " ms");
    Server server(ns_, std::chrono::hours(1));
    ASSERT_TRUE(server.ready());
    DbHandler h(platform::ProcessId());
    ASSERT_EQ(h.Connect(Address().c_str()), 0);
    std::thread killer;
    if (c.deadAfterMs == 0) {
      ASSERT_TRUE(ns_.BlackHole());
    } else {
      killer = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.deadAfterMs));
        EXPECT_TRUE(ns_.BlackHole());
      });
    }
    std::vector<std::uint8_t> payload(c.request.payloadBytes, 'p');
    const auto start = Clock::now();
    EXPECT_EQ(Call(h, Request(h, payload)), SocketErrorCode(platform::kWsaETIMEDOUT));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (killer.joinable()) killer.join();
    std::printf("%s, dead after %d ms: given up after %lld ms (limit %d ms)\n", c.request.name, c.deadAfterMs,
                static_cast<long long>(ms), kLimitMs);
    // Not the kernel's retransmission limit (minutes): about the limit.
    EXPECT_LT(ms - c.deadAfterMs, 10 * kLimitMs);
    // The connection is done with: the next call fails at once.
    EXPECT_NE(Call(h, Op(h, ops::OpCloseDb, 3)), 0);
    ASSERT_TRUE(ns_.BlackHole(false));  // the next case starts without it
  }
}

TEST_F(DeadPeerTest, ALiveServerThatStopsReadingLongerThanTheLimitIsWaitedFor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Server server(ns_, std::chrono::milliseconds(3 * kLimitMs));
    ASSERT_TRUE(server.ready());
    DbHandler h(platform::ProcessId());
    ASSERT_EQ(h.Connect(Address().c_str()), 0);
    std::vector<std::uint8_t> payload(c.payloadBytes, 'p');
    EXPECT_EQ(Call(h, Request(h, payload)), 0);
    EXPECT_TRUE(server.readRequest());
  }
}

}  // namespace
}  // namespace dbwire
