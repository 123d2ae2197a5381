// A plain socket client of the test server for its own tests, and a
// message builder: what they send is exactly the bytes given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "dbwire/support/net.h"
#include "dbwire/testserver.h"

namespace dbwire::testserver::test {

namespace ts = dbwire::testserver;
namespace net = dbwire::support::net;
using Clock = std::chrono::steady_clock;

class WinsockEnv : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(net::Startup()); }
  void TearDown() override { net::Cleanup(); }
};
inline const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WinsockEnv);

// A blocking client socket; every read waits at most `timeoutMs`.
class Client {
 public:
  explicit Client(uint16_t port, bool v6 = false) {
    s_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == net::kInvalid) return;
    int rc;
    if (v6) {
      sockaddr_in6 a = net::Loopback6(port);
      rc = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a = net::Loopback4(port);
      rc = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      net::Close(s_);
      s_ = net::kInvalid;
      return;
    }
    net::NoDelay(s_);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return s_ != net::kInvalid; }
  void Close() {
    if (s_ != net::kInvalid) net::Close(s_);
    s_ = net::kInvalid;
  }

  bool Send(const std::vector<uint8_t>& b, size_t from = 0, size_t n = SIZE_MAX) {
    n = std::min(n, b.size() - from);
    while (n > 0) {
      long r = net::SendSome(s_, b.data() + from, n);
      if (r <= 0) return false;
      from += static_cast<size_t>(r);
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // One recv of at most n bytes: >0 count, 0 peer closed, -1 error or time-out.
  long ReadOnce(uint8_t* out, size_t n, int timeoutMs = 5000) {
    pollfd p{s_, POLLIN, 0};
    if (net::Poll(&p, 1, timeoutMs) <= 0) return -1;
    long r = net::RecvSome(s_, out, n);
    return r < 0 ? -1 : r;
  }

  // Reads until `want` bytes are there, the peer closes or the time is up;
  // the sizes of the individual reads go to `reads`.
  std::vector<uint8_t> Read(size_t want, std::vector<size_t>* reads = nullptr, bool* closed = nullptr,
                            int timeoutMs = 5000) {
    std::vector<uint8_t> out;
    uint8_t tmp[65536];
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want && Clock::now() < end) {
      long r = ReadOnce(tmp, std::min(sizeof tmp, want - out.size()), 100);
      if (r == 0) {
        if (closed) *closed = true;
        break;
      }
      if (r < 0) continue;
      out.insert(out.end(), tmp, tmp + r);
      if (reads) reads->push_back(static_cast<size_t>(r));
    }
    return out;
  }

  // Reads one whole reply.
  ts::MessageHeader Reply(std::vector<uint8_t>* payload = nullptr) {
    auto head = Read(56);
    EXPECT_EQ(head.size(), 56u);
    if (head.size() != 56) return {};
    ts::MessageHeader h = ts::DecodeHeader(head.data());
    auto body = Read(h.length - 56);
    EXPECT_EQ(body.size(), h.length - 56);
    if (payload) *payload = body;
    return h;
  }

  // True when the peer has closed (a read returns 0) within the time.
  bool SeesClose(int timeoutMs = 3000) {
    bool closed = false;
    Read(SIZE_MAX, nullptr, &closed, timeoutMs);
    return closed;
  }

 private:
  net::Socket s_ = net::kInvalid;
};

inline std::vector<uint8_t> Message(int32_t opcode, const std::vector<uint8_t>& payload = {}, int32_t param1 = 0,
                                    uint32_t tag = 0) {
  ts::MessageHeader h;
  h.length = static_cast<uint32_t>(56 + payload.size());
  h.opcode = opcode;
  h.param1 = param1;
  h.clientTag = tag;
  h.payloadLength = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> out(56);
  ts::EncodeHeader(h, out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace dbwire::testserver::test
