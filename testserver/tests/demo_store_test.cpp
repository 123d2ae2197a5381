// The demo store from many connections at once, called as the server calls
// it (one thread per connection): what each makes is found again, counts and
// next numbers add up, and nothing is lost or given twice. Under
// ThreadSanitizer (the tsan preset) this is also the check of its locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbwire/support/opcodes.h"
#include "demo_store.h"

namespace {

namespace ts = dbwire::testserver;
using namespace dbwire::support::opcodes;

constexpr const char* kNames[] = {
#include "database_names.inc"
};

// Builds a request in memory, with no socket, so the store can be called directly. The connection
// number stands in for the calling client.
ts::Request Make(int connection, int32_t opcode, std::vector<uint8_t> payload, int32_t p1 = 0, int32_t p2 = 0,
                 int32_t p3 = 0) {
  ts::Request rq;
  rq.connection = connection;
  rq.header.opcode = opcode;
  rq.header.param1 = p1;
  rq.header.param2 = p2;
  rq.header.param3 = p3;
  // Both sizes are read before the payload is moved away below; a 7-byte record gives 63 and 7.
  rq.header.length = static_cast<uint32_t>(56 + payload.size());
  rq.header.payloadLength = static_cast<uint32_t>(payload.size());
  rq.payload = std::move(payload);
  return rq;
}

// Names travel with a closing zero byte: "shared" becomes 7 bytes.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST(DemoStoreTest, ConnectionsAtOnceLoseNothing) {
  const ts::Handler store = ts::demo::MakeHandler();
  constexpr int kThreads = 8, kRecords = 200, kIds = 100;
  // Sized before the threads start, and each thread touches just its own element, so the results
  // need no lock until join.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto call = [&](const ts::Request& rq) {
        auto r = store(rq);
        if (!r) return ts::Reply{};
        return *r;
      };
      int& bad = failures[static_cast<size_t>(t)];
      if (call(Make(t, kOpLogonBlock, {})).status != 0) ++bad;
      if (call(Make(t, kOpOpenDbExA, Text(kNames[0]), 3, 0, 1)).status != 0) ++bad;
      for (int i = 0; i < kRecords; ++i) {
        // Thread number and the two bytes of i make the first four bytes unique: t = 2, i = 199
        // gives 2, 199, 0, 0x7e.
        std::vector<uint8_t> rec = {
            static_cast<uint8_t>(t), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x7e, 1, 2, 3};
        if (call(Make(t, kOpNewRec, rec, 3, 4)).status != 0) ++bad;
        // Searches by those four bytes and expects all seven back.
        const ts::Reply found = call(Make(t, kOpFindRec, {rec.begin(), rec.begin() + 4}, 3, 4));
        if (found.status != 0 || found.payload != rec) ++bad;
        // Mixes readers in with the writers. The replies are ignored, since the count moves while
        // other threads insert.
        if (i % 20 == 0) {
          call(Make(t, kOpGetStatuses, {}));
          call(Make(t, kOpGetCount, {}, 3));
        }
      }
      for (int i = 0; i < kIds; ++i) {
        const ts::Reply r = call(Make(t, kOpGetNextId, Text("shared")));
        if (r.status != 0) ++bad;
        ids[static_cast<size_t>(t)].push_back(r.param3);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "connection " << t;
  // All threads have been joined, so the count is settled: 8 * 200 = 1600.
  const auto count = store(Make(0, kOpGetCount, {}, 3));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->param3, kThreads * kRecords);
  std::set<int32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kIds)) << "a next number given twice";
  // With 800 different numbers counted from 1, a largest of 800 means no number was skipped.
  EXPECT_EQ(*all.rbegin(), kThreads * kIds);
}

}  // namespace
