// Shared test support: a test server on loopback and a handler connected to
// it, helpers to script replies and check what went over the wire, and the
// runners for tables of calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dbwire.h"
#include "dbwire/testserver.h"

namespace dbwire::test {

namespace ts = dbwire::testserver;

// Whether the suite runs with DBWIRE_CALL_LOCK=handler: the tests whose
// point is the process-wide call mutex itself then skip (call_lock_test has
// the same rules for the lock of each handler).
inline bool HandlerLockFromEnvironment() {
  const char* v = std::getenv("DBWIRE_CALL_LOCK");
  return v != nullptr && std::strcmp(v, "handler") == 0;
}
#define DBWIRE_SKIP_WITH_HANDLER_LOCK()                                                              \
  if (::dbwire::test::HandlerLockFromEnvironment())                                                  \
  GTEST_SKIP() << "tests the process-wide call mutex, which DBWIRE_CALL_LOCK=handler replaces by a " \
                  "lock per handler (call_lock_test tests those)"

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

// A reply carrying these bytes as its data.
inline ts::Reply Data(const std::string& s) {
  ts::Reply r;
  r.payload = Bytes(s);
  return r;
}
// A reply that announces a value in payloadLength and carries no data.
inline ts::Reply WithPayloadLength(std::uint32_t v, std::int32_t status = 0) {
  ts::Reply r;
  r.status = status;
  r.payloadLength = v;
  return r;
}

// The bytes of a result block, which is then released.
inline std::vector<std::uint8_t> Consume(void* block, std::size_t n) {
  EXPECT_NE(block, nullptr);
  if (block == nullptr) return {};
  std::vector<std::uint8_t> bytes = BlockBytes(block, n);
  EXPECT_EQ(FreePtr(block), 0);
  return bytes;
}
// Consume for an output variable that the next call fills again: it is left
// null, so that a call that leaves it alone is seen.
inline std::vector<std::uint8_t> TakeBlock(void*& block, std::size_t n) {
  return Consume(std::exchange(block, nullptr), n);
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

// One call in a table of them: the request it must send, the reply scripted
// for that request's opcode, the result the call must give for it, and any
// further checks of its outputs.
struct Case {
  const char* name;
  std::function<std::int32_t()> call;
  Expected request;
  ts::Reply reply;
  std::int32_t result;
  std::function<void()> check = [] {};
};

// A row for a call that checks its own result and outputs: the reply goes
// to the next request, whatever its opcode.
struct Row {
  const char* name;
  ts::Reply reply;
  Expected request;
  std::function<void(std::int32_t handle)> callAndCheck;
};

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

  // Each case on its own: its reply scripted, its call's result, the one
  // request it sent, then its checks.
  void RunCases(std::span<const Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      server.ClearRequests();
      server.ScriptOnce(c.request.opcode, c.reply);
      EXPECT_EQ(c.call(), c.result);
      auto sent = Sent();
      ASSERT_EQ(sent.size(), 1u);
      ExpectRequest(sent[0], c.request);
      c.check();
    }
  }
  // Each row on its own: its reply scripted, its call and checks, then the
  // one request it sent.
  void RunRows(std::span<const Row> rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      server.ClearRequests();
      server.ScriptNext(row.reply);
      row.callAndCheck(handle);
      auto sent = Sent();
      ASSERT_EQ(sent.size(), 1u);
      ExpectRequest(sent[0], row.request);
    }
  }

  ts::Server server;
  std::int32_t handle = -1;
};

}  // namespace dbwire::test
