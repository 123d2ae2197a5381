// Server information and parameters: each export's request on the wire and
// what it makes of the reply, GetNextId's name checks, and the two exports
// that take no lock.
#include <memory>
#include <thread>

#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

// Runs the server information and parameter exports against a scripted server and compares the
// request sent, the result and the caller's outputs. A table covers the plain exchanges, including
// non-zero statuses. The other tests take up name checks, failing allocations, calls refused
// before anything is sent, and calls made with no handler at all. Outputs are preset to
// recognisable values, so that a store that should not have happened shows up.
class ServerInfoTest : public ServerTest {};

TEST_F(ServerInfoTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  Guarded stats(DBWIRE_STATISTIC_MAX);
  std::int32_t value = -99;
  void* block = nullptr;
  std::uint32_t length = 0xDEAD;
  const std::string name30(30, 'n');
  // The zero and the 0xFF inside show that SetCode sends raw bytes by length and does not stop at
  // a zero as text would.
  const std::uint8_t code[] = {1, 0, 2, 0xFF};

  // A row holds a label, the call, the expected request (message number, three parameters, data),
  // the scripted reply, the expected result and an optional check. Members left out are zero or
  // empty, so {61, 3} also states that RaimaStatistic's 99 is not sent. The rows share their
  // output variables and some checks rely on what an earlier row left there, so keep their order.
  const Case cases[] = {
      {"RaimaStatistic",
       [&] { return RaimaStatistic(h, 3, 99, stats.data()); },
       {61, 3},
       {.payload = Bytes("stat")},
       0,
       [&] {
         // Only the four bytes that came are stored; the rest of the buffer keeps its 0xAB fill.
         auto want = std::vector<std::uint8_t>(DBWIRE_STATISTIC_MAX, 0xAB);
         std::copy_n("stat", 4, want.begin());
         EXPECT_EQ(stats.contents(), want);
       }},
      {"RaimaStatistic reply beyond the maximum",
       [&] { return RaimaStatistic(h, 0, 0, stats.data()); },
       {61},
       {.payload = std::vector<std::uint8_t>(DBWIRE_STATISTIC_MAX + 100, 0x44)},
       0,
       [&] {
         // The reply is 100 bytes longer than the buffer: the copy must stop at
         // DBWIRE_STATISTIC_MAX and leave the guard alone. The 0x44 bytes stay for the next row,
         // which expects them unchanged.
         EXPECT_EQ(stats.contents(), std::vector<std::uint8_t>(DBWIRE_STATISTIC_MAX, 0x44));
         EXPECT_TRUE(stats.GuardIntact());
       }},
      {"RaimaStatistic non-zero status copies nothing",
       [&] { return RaimaStatistic(h, 2, 0, stats.data()); },
       {61, 2},
       {.status = 6, .payload = Bytes("nope")},
       6,
       [&] { EXPECT_EQ(stats.contents(), std::vector<std::uint8_t>(DBWIRE_STATISTIC_MAX, 0x44)); }},
      {"RaimaStatistic null buffer",
       [&] { return RaimaStatistic(h, 1, 0, nullptr); },
       {61, 1},
       {.payload = Bytes("dropped")},
       0},
      {"GetDbDescription",
       [&] { return GetDbDescription(h, 12, &block, &length); },
       {65, 12},
       {.payload = Bytes("description")},
       0,
       [&] {
         // The length counts the bytes of the reply, 11 for "description", with no terminator
         // added.
         EXPECT_EQ(length, 11u);
         EXPECT_EQ(TakeBlock(block, 11), Bytes("description"));
       }},
      {"GetCompanyDataFile",
       [&] { return GetCompanyDataFile(h, &block, &length); },
       {67},
       {.payload = Bytes("co")},
       0,
       [&] {
         EXPECT_EQ(length, 2u);
         EXPECT_EQ(TakeBlock(block, 2), Bytes("co"));
       }},
      {"GetServerTime",
       [&] { return GetServerTime(h, &value); },
       {110},
       {.param1 = 1, .param3 = 500},
       0,
       [&] { EXPECT_EQ(value, 500); }},
      {"GetServerTime non-zero status",
       [&] { return GetServerTime(h, &value); },
       {110},
       {.status = 2, .param3 = 9},
       2,
       [&] { EXPECT_EQ(value, 500); }},
      {"SetCode", [&] { return SetCode(h, 4, code); }, {68, 0, 0, 0, BlockBytes(code, 4)}, {.status = 3}, 3},
      {"SetCode without data", [&] { return SetCode(h, 0, nullptr); }, {68}, {}, 0},
      {"GetServiceNames",
       [&] { return GetServiceNames(h, &block, &length, &value); },
       {86},
       {.param1 = 77, .payload = Concat({Z("svc1"), Z("svc2")})},
       0,
       [&] {
         // The number comes from the reply's param1, while the names come as its data.
         EXPECT_EQ(value, 77);
         // Two names of four characters, each with its zero: 5 + 5 = 10.
         EXPECT_EQ(length, 10u);
         EXPECT_EQ(TakeBlock(block, 10), Concat({Z("svc1"), Z("svc2")}));
       }},
      {"GetServiceNames non-zero status",
       [&] { return GetServiceNames(h, &block, &length, &value); },
       {86},
       {.status = 5, .param1 = 1, .payload = Bytes("x")},
       5,
       [&] {
         // 77 and 10 are left from the row before: a non-zero status stores neither the param1 of
         // 1 nor the new length.
         EXPECT_EQ(value, 77);
         EXPECT_EQ(length, 10u);
         EXPECT_EQ(block, nullptr);
       }},
      {"GetNextId 30 characters",
       [&] { return GetNextId(h, name30.c_str(), &value); },
       {79, 0, 0, 0, Z(name30)},
       {.param1 = 1, .param3 = 1234},
       0,
       [&] { EXPECT_EQ(value, 1234); }},
      {"GetServerParam",
       [&] { return GetServerParam(h, "port", &block); },
       {81, 0, 0, 0, Z("port")},
       {.payload = Bytes("39421")},
       0,
       [&] { EXPECT_EQ(TakeBlock(block, 5), Bytes("39421")); }},
      {"SetServerParam",
       [&] { return SetServerParam(h, "a", "xyz"); },
       {109, 0, 0, 0, {'a', 0, 'x', 'y', 'z', 0}},
       {},
       0},
      {"WriteDbLog two empty texts",
       [&] { return WriteDbLog(h, 6, -7, "", ""); },
       {118, 6, -7, 0, {0, 0}},
       {.status = 8},
       8},
  };
  RunCases(cases);
}

// The limit is 30 characters: the table above sends a name of 30, and 31 is refused here. An empty
// name and a null one give the same result.
TEST_F(ServerInfoTest, GetNextIdRejectsBadNamesAndReleasesTheMutex) {
  std::int32_t nextId = -99;
  const std::string name31(31, 'n');
  // 31 bytes with no zero among them: nothing beyond them may be read.
  auto unterminated = std::make_unique<char[]>(31);
  std::memset(unterminated.get(), 'u', 31);
  EXPECT_EQ(GetNextId(handle, nullptr, &nextId), ErrNameEmpty);
  EXPECT_EQ(GetNextId(handle, "", &nextId), ErrNameEmpty);
  EXPECT_EQ(GetNextId(handle, name31.c_str(), &nextId), ErrNameTooLong);
  EXPECT_EQ(GetNextId(handle, unterminated.get(), &nextId), ErrNameTooLong);
  EXPECT_EQ(nextId, -99);
  EXPECT_TRUE(Sent().empty());
  // A rejection that kept the mutex would keep this thread out.
  std::int32_t fromThread = -1;
  // The reply's param3 is what GetServerTime stores, so 31 in nextId proves that the second
  // thread's call went all the way through. The join comes before both variables are read.
  server.ScriptOnce(110, {.param3 = 31});
  std::thread([&] { fromThread = GetServerTime(handle, &nextId); }).join();
  EXPECT_EQ(fromThread, 0);
  EXPECT_EQ(nextId, 31);
}

TEST_F(ServerInfoTest, ServiceNamesKeepTheValueWhenTheBlockFails) {
  // The variable holds its own address, a value no allocation can return, so an untouched output
  // can be told from both null and a new block.
  void* block = &block;
  std::uint32_t length = 0xDEAD;
  std::int32_t value = -99;
  server.ScriptOnce(86, {.param1 = 42});
  // 0 makes the very next allocation fail; -1 below switches the failure off again.
  FailAllocationAfterForTesting(0);  // an empty reply's result block
  EXPECT_EQ(GetServiceNames(handle, &block, &length, &value), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(value, 42);
  // The preset 0xDEAD is replaced by the empty reply's length, although no block could be made.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block, &block);
}

TEST_F(ServerInfoTest, BlockFailuresStillReportLengthAndValue) {
  // A reply with data whose block cannot be made: the length and the value
  // are stored all the same, the result is ErrNoMemory, the caller's block
  // variable keeps its value, and the connection stays in step.
  void* block = &block;
  std::uint32_t length = 0xDEAD;
  std::int32_t value = -99;
  server.ScriptOnce(86, {.param1 = 42, .payload = Concat({Z("alpha"), Bytes("beta")})});
  FailAllocationAfterForTesting(0);
  EXPECT_EQ(GetServiceNames(handle, &block, &length, &value), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(value, 42);
  // "alpha" with its zero is 6 bytes and "beta" 4, so the length is 10.
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(block, &block);

  server.ScriptOnce(65, {.payload = Bytes("description")});
  FailAllocationAfterForTesting(0);
  EXPECT_EQ(GetDbDescription(handle, 3, &block, &length), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(block, &block);

  // A refusal is still the refusal's status, not the length.
  server.ScriptOnce(65, {.status = 8, .payload = Bytes("why")});
  length = 0xDEAD;
  FailAllocationAfterForTesting(0);
  // With status 8 and a failed allocation together, the call returns ErrNoMemory. Unlike the
  // successful reply above, the length keeps its preset.
  EXPECT_EQ(GetDbDescription(handle, 3, &block, &length), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(length, 0xDEADu);

  server.ScriptOnce(65, {.payload = Bytes("ok")});
  // An ordinary exchange on the same connection: bytes left unread from the failed calls would be
  // taken for the start of this reply.
  ASSERT_EQ(GetDbDescription(handle, 3, &block, &length), 0);
  EXPECT_EQ(TakeBlock(block, length), Bytes("ok"));
}

TEST_F(ServerInfoTest, RefusalsBeforeSending) {
  void* block = &block;
  std::uint32_t length = 0xDEAD;
  // A negative length and missing input pointers are all reported as ErrNoMemory, before any
  // request goes out.
  EXPECT_EQ(SetCode(handle, -1, "x"), ErrNoMemory);
  EXPECT_EQ(SetCode(handle, 2, nullptr), ErrNoMemory);
  EXPECT_EQ(GetServerParam(handle, nullptr, &block), ErrNoMemory);
  EXPECT_EQ(SetServerParam(handle, "a", nullptr), ErrNoMemory);
  EXPECT_EQ(WriteDbLog(handle, 0, 0, nullptr, ""), ErrNoMemory);

  std::int32_t fresh = -1;
  // This handler is created but never connected, which separates ErrNotConnected from
  // ErrBadHandle: the same GetServiceNames call gives the first now and the second once the
  // handler is freed.
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(GetNextId(fresh, "id", nullptr), ErrNotConnected);                   // LockedFull
  EXPECT_EQ(GetDbDescription(fresh, 1, &block, &length), ErrNotConnected);       // LockedInUse
  EXPECT_EQ(GetServiceNames(fresh, &block, &length, nullptr), ErrNotConnected);  // UnlockedFull
  FreeDbHandler(fresh);
  EXPECT_EQ(GetServiceNames(fresh, &block, &length, nullptr), ErrBadHandle);
  EXPECT_EQ(RaimaStatistic(-1, 0, 0, nullptr), ErrBadHandle);
  EXPECT_EQ(GetNextId(256, "id", nullptr), ErrBadHandle);
  EXPECT_EQ(block, &block);
  EXPECT_EQ(length, 0xDEADu);
  // The server has seen no request from any of the calls above.
  EXPECT_TRUE(Sent().empty());
}

// A plain TEST, because the fixture would create a handler and with it the mutex this test needs
// to be absent.
TEST(ServerInfoNoTable, UnlockedExportsNeedNoMutex) {
  // With no handler there is no mutex: locked exports are busy, the unlocked
  // ones fail their slot check.
  std::int32_t value = 0;
  // ErrBusy comes before any look at the slot: handle 0 is just as unused here as in the two calls
  // below, which report ErrBadHandle.
  EXPECT_EQ(GetServerTime(0, &value), ErrBusy);
  EXPECT_EQ(RaimaStatistic(0, 0, 0, nullptr), ErrBadHandle);
  EXPECT_EQ(GetServiceNames(0, nullptr, nullptr, nullptr), ErrBadHandle);
}

}  // namespace
}  // namespace dbwire::test
