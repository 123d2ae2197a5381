// Allocation torture: a whole session is run once to count the library's
// allocations, then once more for each of them with exactly that one
// failing. Every call must give 0 or ErrNoMemory, nothing may crash, and the
// sanitizer build sees no leak: every ErrNoMemory path is taken, not assumed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handler_table.h"
#include "dbwire.h"
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

std::vector<std::uint8_t> Repeat(std::uint8_t b, std::size_t n) { return std::vector<std::uint8_t>(n, b); }

class TortureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    server.Script(5, Data("0123456789"));                                // FirstRec
    server.Script(34, Data("0123456789"));                               // FirstRecEx
    server.Script(33, Data("abcdefghijkl"));                             // FindRecEx
    server.Script(106, {.payload = Repeat(0, 377)});                     // GetStatuses
    server.Script(74, {.payload = Concat({Z("text"), Bytes("data")})});  // SqlGetResult
    server.Script(89, Data("answer"));                                   // CallExtFnc
  }
  void TearDown() override { server.Stop(); }

  // One session; returns the result of every call in order.
  std::vector<std::int32_t> Session() {
    std::vector<std::int32_t> r;
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    r.push_back(RemoteParams("", address.c_str(), 0, 0, 0));
    std::int32_t h = State().defaultHandle;
    if (r.back() == 0) {
      std::int32_t logon = InitUser("user", "pw", "three", "four");
      r.push_back(logon == h ? 0 : logon);

      void* block = nullptr;
      r.push_back(FirstRec(h, 1, 2, 10, &block));
      if (r.back() == 0) FreePtr(block);

      std::int32_t n = 4, restLength = 0;
      void *record = nullptr, *rest = nullptr;
      r.push_back(FirstRecEx(h, 1, 2, &n, &record, &restLength, &rest));
      if (record) FreePtr(record);
      if (rest) FreePtr(rest);

      std::uint8_t buffer[8] = {};
      rest = nullptr;
      r.push_back(FindRecEx(h, 1, 2, 8, buffer, &restLength, &rest));
      if (rest) FreePtr(rest);

      std::uint32_t length = 0;
      block = nullptr;
      r.push_back(GetStatuses(h, &block, &length));
      if (r.back() == 0) FreePtr(block);

      void* data = nullptr;
      char* text = nullptr;
      std::int32_t dataLength = 0;
      r.push_back(SqlGetResult(h, 0, 0, &data, &dataLength, &text));
      if (data) FreePtr(data);
      if (text) FreePtr(text);

      void* answer = nullptr;
      length = 2;  // in: the data's byte count
      r.push_back(CallExtFnc(h, "pkg", "fn", "in", &answer, &length));
      if (answer) FreePtr(answer);
    }
    // Whatever failed, every handler goes again.
    for (int i = 0; i < kHandlerSlots && State().table; ++i)
      if (State().table->slots[i].inUse) FreeDbHandler(i);
    return r;
  }

  ts::Server server;
};

TEST_F(TortureTest, EveryAllocationFailureIsNoMemoryAndNothingElse) {
  FailAllocationAfterForTesting(-1);
  std::vector<std::int32_t> clean = Session();
  long allocations = FailAllocationAfterForTesting(-1);
  for (std::int32_t r : clean) ASSERT_EQ(r, 0);
  ASSERT_GT(allocations, 5);
  ASSERT_LT(allocations, 1000);

  for (long n = 0; n < allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    FailAllocationAfterForTesting(n);
    std::vector<std::int32_t> results = Session();
    FailAllocationAfterForTesting(-1);
    int failures = 0;
    for (std::int32_t r : results) {
      EXPECT_TRUE(r == 0 || r == ErrNoMemory) << r;
      failures += r == ErrNoMemory;
    }
    EXPECT_EQ(failures, 1);  // exactly the call whose allocation failed
    EXPECT_EQ(State().liveHandlerCount, 0);
  }
}

}  // namespace
}  // namespace dbwire::test
