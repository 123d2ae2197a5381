// Transactions, locks and counters: each export's request on the wire, the
// outputs it writes for a scripted reply and the ones it must leave alone.
#include <thread>

#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

// Runs the transaction, lock and counter exports against a scripted server and compares both ends:
// the request that arrived and the caller's buffers afterwards. The first test feeds a table of
// cases to RunCases, and its rows share buffers, so a row can depend on what an earlier one left
// behind. The later tests cover failures: a non-zero status, arguments refused before sending, a
// failed allocation, and a handler that is invalid, unconnected or busy. Sentinel values in the
// outputs show which of them a failing call wrote.
class TransactionsTest : public ServerTest {};

TEST_F(TransactionsTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  const std::uint8_t data[] = {'w', 'x', 'y', 'z', 0, 0xFF};
  // IncSysFld takes its result from the reply's payloadLength field, not from payload bytes, and
  // reads it as signed: 1234 stays 1234 and 0xFFFFFFFE becomes -2.
  std::int32_t value = -99;
  std::uint32_t length = 0xDEAD;
  void* block = nullptr;
  Guarded owner(DBWIRE_WHO_MADE_LOCK_MAX);
  // The IncFld rows use this record as input and output, so what one reply leaves is the next
  // request's payload: twelve 0xAB bytes, then "abcdefghijkl", then "0123456789AB", and
  // "xyz3456789AB" at the end. Reordering these rows or adding one between them changes what the
  // later ones must send.
  Guarded record(12);
  void* recordPtr = record.data();
  const auto untouched = [&](const Guarded& g) { return std::vector<std::uint8_t>(g.size(), 0xAB); };
  const std::vector<std::uint8_t> big(500, 0x5A);

  const Case cases[] = {
      {"BeginTransaction two-character name, no data",
       [&] { return BeginTransaction(h, "ab", 0, nullptr); },
       {24, 0, 0, 0, Z("ab")},
       {},
       0},
      {"BeginTransaction empty name, four bytes",
       [&] { return BeginTransaction(h, "", 4, data); },
       {24, 0, 0, 0, Concat({Z(""), Bytes("wxyz")})},
       {},
       0},
      {"BeginTransaction data with zero bytes in it",
       [&] { return BeginTransaction(h, "tx", 6, data); },
       {24, 0, 0, 0, Concat({Z("tx"), BlockBytes(data, 6)})},
       {.status = 9},
       9},
      {"AddToTransaction",
       [&] { return AddToTransaction(h, 6, data); },
       {52, 0, 0, 0, BlockBytes(data, 6)},
       {},
       0},
      {"EndTransaction", [&] { return EndTransaction(h, 77); }, {25, 77}, {.status = 3}, 3},
      {"LockRecords", [&] { return LockRecords(h, 3, data); }, {62, 0, 0, 0, Bytes("wxy")}, {}, 0},
      {"UnlockRecords", [&] { return UnlockRecords(h); }, {63}, {.payload = Bytes("dropped")}, 0},
      {"LockRecord", [&] { return LockRecord(h, 1, -2, 3); }, {27, 1, -2, 3}, {}, 0},
      {"UnlockRecord", [&] { return UnlockRecord(h, 4, 5, -6); }, {28, 4, 5, -6}, {.status = 1}, 1},
      {"isFalse", [&] { return isFalse(h); }, {32}, {.status = 1}, 1},

      {"WhoMadeLock short reply",
       [&] { return WhoMadeLock(h, 4, 5, 6, owner.data()); },
       {29, 4, 5, 6},
       {.payload = Bytes("owner")},
       0,
       [&] {
         // Five bytes are copied and no terminator is added, so the byte after "owner" must still
         // hold the 0xAB fill.
         auto want = untouched(owner);
         std::copy_n("owner", 5, want.begin());
         EXPECT_EQ(owner.contents(), want);
       }},
      {"WhoMadeLock reply beyond the maximum",
       [&] { return WhoMadeLock(h, 0, 0, 0, owner.data()); },
       {29},
       {.payload = big},
       0,
       [&] {
         EXPECT_EQ(owner.contents(), std::vector<std::uint8_t>(DBWIRE_WHO_MADE_LOCK_MAX, 0x5A));
         EXPECT_TRUE(owner.GuardIntact());
       }},
      {"WhoMadeLock null buffer",
       [&] { return WhoMadeLock(h, 1, 1, 1, nullptr); },
       {29, 1, 1, 1},
       {.payload = Bytes("x")},
       ErrNoMemory},

      {"GetRecLocks",
       [&] { return GetRecLocks(h, &length, &block); },
       {99},
       {.payload = Bytes("locks")},
       0,
       [&] {
         EXPECT_EQ(length, 5u);
         EXPECT_EQ(TakeBlock(block, length), Bytes("locks"));
       }},
      {"GetRecLocks empty reply",
       [&] { return GetRecLocks(h, &length, &block); },
       {99},
       {},
       0,
       [&] {
         EXPECT_EQ(length, 0u);
         // An empty reply is still a success that hands out a block of length zero, not a null
         // pointer.
         EXPECT_NE(block, nullptr);
         TakeBlock(block, length);
       }},

      {"IncSysFld",
       [&] { return IncSysFld(h, 7, 8, 9, &value); },
       {50, 7, 8, 9},
       WithPayloadLength(1234),
       0,
       [&] { EXPECT_EQ(value, 1234); }},
      {"IncSysFld value above 2^31",
       [&] { return IncSysFld(h, 0, 0, 0, &value); },
       {50},
       WithPayloadLength(0xFFFFFFFEu),
       0,
       [&] { EXPECT_EQ(value, -2); }},

      {"IncFld reply as long as the record",
       [&] { return IncFld(h, 1, 2, 3, 12, &recordPtr); },
       {26, 1, 2, 3, std::vector<std::uint8_t>(12, 0xAB)},
       {.payload = Bytes("abcdefghijkl")},
       0,
       [&] { EXPECT_EQ(record.contents(), Bytes("abcdefghijkl")); }},
      {"IncFld longer reply stops at recordLength",
       [&] { return IncFld(h, 0, 0, 0, 12, &recordPtr); },
       {26, 0, 0, 0, Bytes("abcdefghijkl")},
       {.payload = Bytes("0123456789ABCDEFGHIJ")},
       0,
       [&] {
         // The reply has 20 bytes and recordLength is 12, so the copy ends after 'B' and the last
         // eight bytes are dropped.
         EXPECT_EQ(record.contents(), Bytes("0123456789AB"));
         EXPECT_TRUE(record.GuardIntact());
       }},
      {"IncFld shorter reply overwrites only its bytes",
       [&] { return IncFld(h, 0, 0, 0, 12, &recordPtr); },
       {26, 0, 0, 0, Bytes("0123456789AB")},
       {.payload = Bytes("xyz")},
       0,
       [&] { EXPECT_EQ(record.contents(), Bytes("xyz3456789AB")); }},
      {"IncFld null buffer of length 0", [&] { return IncFld(h, 0, 0, 0, 0, nullptr); }, {26}, {}, ErrNoMemory},
  };
  RunCases(cases);
}

TEST_F(TransactionsTest, NonZeroStatusLeavesOutputsUntouched) {
  // The parameters and the payload are all filled in, so an export that copied from the reply
  // before checking its status would visibly change an output.
  const ts::Reply failing{.status = 55, .param1 = 1, .param2 = 2, .param3 = 3, .payload = Bytes("data")};
  std::int32_t value = -99;
  std::uint32_t length = 0xDEAD;
  // A recognisable non-null address: both a new block and a pointer reset to null would fail the
  // comparison below.
  void* block = &value;
  Guarded owner(DBWIRE_WHO_MADE_LOCK_MAX), record(4);
  void* recordPtr = record.data();

  server.Script(29, failing);
  server.Script(99, failing);
  server.Script(50, failing);
  server.Script(26, failing);
  EXPECT_EQ(WhoMadeLock(handle, 0, 0, 0, owner.data()), 55);
  EXPECT_EQ(GetRecLocks(handle, &length, &block), 55);
  EXPECT_EQ(IncSysFld(handle, 0, 0, 0, &value), 55);
  EXPECT_EQ(IncFld(handle, 0, 0, 0, 4, &recordPtr), 55);
  EXPECT_EQ(owner.contents(), std::vector<std::uint8_t>(DBWIRE_WHO_MADE_LOCK_MAX, 0xAB));
  EXPECT_EQ(record.contents(), std::vector<std::uint8_t>(4, 0xAB));
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(block, &value);
  EXPECT_EQ(value, -99);
  EXPECT_EQ(recordPtr, record.data());
}

TEST_F(TransactionsTest, BadCountsAndNullSourcesAreRefusedBeforeSending) {
  std::int32_t record = 0;
  void* recordPtr = &record;
  // &none is a valid pointer to a null record pointer, a different case from passing nullptr for
  // the outer pointer; IncFld must refuse both.
  void* none = nullptr;
  EXPECT_EQ(BeginTransaction(handle, "tx", -1, "x"), ErrNoMemory);
  // A count of 0 excuses null data, as the "ab" row of the table shows, but not a null name.
  EXPECT_EQ(BeginTransaction(handle, nullptr, 0, nullptr), ErrNoMemory);
  EXPECT_EQ(BeginTransaction(handle, "tx", 2, nullptr), ErrNoMemory);
  EXPECT_EQ(AddToTransaction(handle, -1, "x"), ErrNoMemory);
  EXPECT_EQ(AddToTransaction(handle, 3, nullptr), ErrNoMemory);
  EXPECT_EQ(LockRecords(handle, INT32_MIN, "x"), ErrNoMemory);
  EXPECT_EQ(IncFld(handle, 0, 0, 0, -4, &recordPtr), ErrNoMemory);
  EXPECT_EQ(IncFld(handle, 0, 0, 0, 4, &none), ErrNoMemory);
  EXPECT_EQ(IncFld(handle, 0, 0, 0, 4, nullptr), ErrNoMemory);
  // The error code alone does not prove an early refusal: WhoMadeLock with a null buffer, and
  // IncFld with a null one of length 0, return the same ErrNoMemory after their request has gone
  // out.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(record, 0);
}

TEST_F(TransactionsTest, ResultBlockAllocationFailureKeepsTheCount) {
  std::uint32_t length = 0xDEAD;
  void* block = &length;
  // An empty reply needs no payload block, so the next allocation is the
  // result block.
  FailAllocationAfterForTesting(0);
  EXPECT_EQ(GetRecLocks(handle, &length, &block), ErrNoMemory);
  // Turns the forced failure off again before anything else needs an allocation.
  FailAllocationAfterForTesting(-1);
  // The length is stored before the block is allocated, so it changes from 0xDEAD to 0 although
  // the call fails; the block pointer is written only on success.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block, &length);
}

TEST_F(TransactionsTest, FrameRefusalsSendNothingAndTouchNothing) {
  std::int32_t value = -99;
  EXPECT_EQ(IncSysFld(-1, 0, 0, 0, &value), ErrBadHandle);
  EXPECT_EQ(IncSysFld(256, 0, 0, 0, &value), ErrBadHandle);
  std::int32_t fresh = -1;
  // Fatal on failure, because a handle left at -1 would give ErrBadHandle below instead of
  // ErrNotConnected.
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(IncSysFld(fresh, 0, 0, 0, &value), ErrNotConnected);
  FreeDbHandler(fresh);

  // Another thread holds the call mutex for longer than a call waits for it.
  server.ScriptOnce(63, {.delayMs = 6500});
  std::thread holder([&] { EXPECT_EQ(UnlockRecords(handle), 0); });
  // Once the server has the request, the holder is inside its call and owns the mutex. Without
  // this wait the main thread could lock first and IncSysFld would go through.
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  EXPECT_EQ(IncSysFld(handle, 0, 0, 0, &value), ErrBusy);
  holder.join();
  // The one request is the holder's own; the busy call gave up without sending.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(value, -99);
}

}  // namespace
}  // namespace dbwire::test
