// Shared test support: a test server on loopback and a handler connected to
// it, plus helpers to check what went over the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbwire.h"
#include "dbwire/testserver.h"

namespace dbwire::test {

namespace ts = dbwire::testserver;

inline std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// The text with its zero byte.
inline std::vector<std::uint8_t> Z(const std::string& s) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::vector<std::uint8_t> BlockBytes(const void* p, std::size_t n) {
  auto* b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}

// What a test expects of one request on the wire. Fields left at their
// defaults are still checked: the template keeps unset fields at 0.
struct Expected {
  std::int32_t opcode;
  std::int32_t param1 = 0, param2 = 0, param3 = 0;
  std::vector<std::uint8_t> payload = {};
  std::int64_t payloadLength = -1;  // -1: the payload's size
};

inline void ExpectRequest(const ts::Request& r, const Expected& e) {
  EXPECT_EQ(r.header.opcode, e.opcode);
  EXPECT_EQ(r.header.param1, e.param1);
  EXPECT_EQ(r.header.param2, e.param2);
  EXPECT_EQ(r.header.param3, e.param3);
  EXPECT_EQ(r.header.length, 56u + e.payload.size());
  EXPECT_EQ(r.header.payloadLength,
            e.payloadLength < 0 ? e.payload.size() : static_cast<std::uint32_t>(e.payloadLength));
  EXPECT_EQ(r.payload, e.payload);
  EXPECT_EQ(r.header.status, 0);
  EXPECT_EQ(r.header.reserved, 0u);
}

// A caller buffer with guard bytes behind it, to catch any write past the
// capacity that a call was given.
class Guarded {
 public:
  explicit Guarded(std::size_t size, std::uint8_t fill = 0xAB) : size_(size), bytes_(size + 16, fill) {
    std::memset(bytes_.data() + size, kGuard, 16);
  }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return size_; }
  bool GuardIntact() const {
    for (std::size_t i = size_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuard) return false;
    return true;
  }
  std::vector<std::uint8_t> contents() const { return {bytes_.begin(), bytes_.begin() + size_}; }

 private:
  static constexpr std::uint8_t kGuard = 0xEE;
  std::size_t size_;
  std::vector<std::uint8_t> bytes_;
};

// A running test server and one handler connected to it (version checked),
// with the requests of the connect cleared.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(CreateDbHandler(&handle), 0);
    ASSERT_EQ(Connect(handle, Address().c_str()), 0);
    server.ClearRequests();
  }
  void TearDown() override {
    if (handle >= 0) FreeDbHandler(handle);
    server.Stop();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // The requests recorded since SetUp (or the last ClearRequests), without
  // the final log-off.
  std::vector<ts::Request> Sent() const { return server.Requests(); }
  ts::Request Last() const {
    auto all = server.Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? ts::Request{} : all.back();
  }

  ts::Server server;
  std::int32_t handle = -1;
};

}  // namespace dbwire::test
