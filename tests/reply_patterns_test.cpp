// The shared reply patterns at their edges, through exports that use them:
// replies longer or shorter than the caller expects, empty replies, refused
// requests, failing allocations, and byte counts that must never be sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbwire.h"
#include "support/fixture.h"
#include "transport/alloc.h"
#include "transport/db_handler.h"

namespace dbwire::test {
namespace {

class PatternsTest : public ServerTest {
 protected:
  void TearDown() override {
    FailAllocationAfterForTesting(-1);
    ServerTest::TearDown();
  }
  void Reply(const std::string& data, std::int32_t status = 0) {
    ts::Reply r;
    r.payload = Bytes(data);
    r.status = status;
    server.ScriptNext(r);
  }
};

// Something the library must never hand out or overwrite.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

// ---- in place -----------------------------------------------------------------

TEST_F(PatternsTest, InPlaceCopiesNoMoreThanTheReplyAndTheCapacity) {
  Guarded buf(6);
  void* var = buf.data();
  Reply("xyz");  // shorter than the buffer: the rest of it stays
  EXPECT_EQ(FindRec(handle, 0, 0, 6, &var), 0);
  EXPECT_EQ(buf.contents(), Bytes("xyz\xAB\xAB\xAB"));
  Reply("0123456789");  // longer: cut at the capacity
  EXPECT_EQ(FindRec(handle, 0, 0, 6, &var), 0);
  EXPECT_EQ(buf.contents(), Bytes("012345"));
  EXPECT_TRUE(buf.GuardIntact());
  Reply("");
  EXPECT_EQ(FindRec(handle, 0, 0, 6, &var), 0);
  EXPECT_EQ(buf.contents(), Bytes("012345"));
}

TEST_F(PatternsTest, InPlaceWithANonZeroStatusLeavesTheBufferAlone) {
  Guarded buf(4);
  void* var = buf.data();
  Reply("data", 3001);
  EXPECT_EQ(ModRec(handle, 0, 0, 4, &var), 3001);
  EXPECT_EQ(buf.contents(), std::vector<std::uint8_t>(4, 0xAB));
}

TEST_F(PatternsTest, InPlaceWithoutABufferIsSentThenHasNoDestination) {
  void* var = nullptr;
  Reply("data");
  EXPECT_EQ(DelRec(handle, 1, 2, 0, &var), ErrNoMemory);
  ExpectRequest(Last(), {2, 1, 2});  // the server has carried it out
}

// ---- new block ------------------------------------------------------------------

TEST_F(PatternsTest, NewBlockEdges) {
  void* block = kUntouched;
  Reply("");
  EXPECT_EQ(NextRec(handle, 0, 0, 10, &block), 0);
  ASSERT_NE(block, kUntouched);  // a zero-length block, still a block
  EXPECT_EQ(FreePtr(block), 0);

  block = kUntouched;
  std::uint32_t length = 5;
  Reply("abc", 9);
  EXPECT_EQ(GetList(handle, 0, 0, &length, &block), 9);
  EXPECT_EQ(block, kUntouched);
  EXPECT_EQ(length, 5u);

  // More announced than the reply carries: no block is made of it.
  ts::Reply lying;
  lying.payload = Bytes("abc");
  lying.payloadLength = 300;
  server.ScriptNext(lying);
  EXPECT_EQ(GetList(handle, 0, 0, &length, &block), ErrBadReply);
  EXPECT_EQ(block, kUntouched);
  EXPECT_EQ(length, 5u);

  Reply("abc");
  EXPECT_EQ(FirstRec(handle, 0, 0, 3, nullptr), ErrNoMemory);  // nowhere to put it

  // No block to hand over. (The reply's own block failing is the transport's
  // case: its bytes stay unread in the stream.)
  Reply("");
  FailAllocationAfterForTesting(0);  // the zero-length result block
  EXPECT_EQ(GetList(handle, 0, 0, &length, &block), ErrNoMemory);
  EXPECT_EQ(block, kUntouched);
  EXPECT_EQ(length, 0u);  // the length was stored before the block failed
}

// Every result block has a zero byte behind its data, so a block handed out
// without its length (GetServerParam) reads as a text that ends inside it,
// whatever the server sent; the big reply goes through the growing receive.
TEST_F(PatternsTest, EveryResultBlockEndsWithAZeroBehindItsData) {
  const std::string big(3 * 1024 * 1024 + 7, 'b');
  for (const std::string& data : {std::string(""), std::string("39421"), big}) {
    SCOPED_TRACE(data.size());
    void* block = nullptr;
    Reply(data);
    ASSERT_EQ(GetServerParam(handle, "port", &block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::strlen(static_cast<const char*>(block)), data.size());
    EXPECT_EQ(FreePtr(block), 0);
  }

  std::uint32_t length = 0;
  void* block = nullptr;
  Reply("abc");
  ASSERT_EQ(GetList(handle, 0, 0, &length, &block), 0);
  EXPECT_EQ(static_cast<const char*>(block)[3], 0);
  FreePtr(block);

  // Split blocks, and the data block of an SQL result (moved to the front of
  // the reply's block behind its text).
  std::int32_t n = 4, restLength = -1;
  void *record = nullptr, *rest = nullptr;
  Reply("1234567");
  ASSERT_EQ(FirstRecEx(handle, 0, 0, &n, &record, &restLength, &rest), 0);
  EXPECT_EQ(static_cast<const char*>(record)[4], 0);
  EXPECT_EQ(static_cast<const char*>(rest)[3], 0);
  FreePtr(record);
  FreePtr(rest);

  char* text = nullptr;
  std::int32_t dataLength = -1;
  Reply(std::string("ok\0", 3) + "datadata");
  ASSERT_EQ(SqlGetResult(handle, 0, 0, &block, &dataLength, &text), 0);
  ASSERT_EQ(dataLength, 8);
  EXPECT_EQ(static_cast<const char*>(block)[8], 0);
  FreePtr(text);
  FreePtr(block);
}

// ---- split, two blocks --------------------------------------------------------------

TEST_F(PatternsTest, SplitBlocksWithAnExactReplyHasAnEmptyRest) {
  std::int32_t n = 8, restLength = -1;
  void *record = nullptr, *rest = nullptr;
  Reply("12345678");
  EXPECT_EQ(FirstRecEx(handle, 0, 0, &n, &record, &restLength, &rest), 0);
  EXPECT_EQ(restLength, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(BlockBytes(record, 8), Bytes("12345678"));
  FreePtr(record);
  FreePtr(rest);
}

TEST_F(PatternsTest, SplitBlocksWithAShortReplyHandsOutNothing) {
  std::int32_t n = 8, restLength = 0;
  void *record = kUntouched, *rest = kUntouched;
  Reply("12345");
  EXPECT_EQ(NextRecEx(handle, 0, 0, &n, &record, &restLength, &rest), ErrNoMemory);
  EXPECT_EQ(restLength, -3);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(rest, nullptr);
}

TEST_F(PatternsTest, SplitBlocksWhenEitherBlockFailsHandsOutNothing) {
  // The reply's block, then the rest, then the record part.
  for (long fail : {1L, 2L}) {
    SCOPED_TRACE(fail);
    std::int32_t n = 4, restLength = 0;
    void *record = kUntouched, *rest = kUntouched;
    Reply("abcdefgh");
    FailAllocationAfterForTesting(fail);
    EXPECT_EQ(PrevRecEx(handle, 0, 0, &n, &record, &restLength, &rest), ErrNoMemory);
    FailAllocationAfterForTesting(-1);
    EXPECT_EQ(restLength, 4);
    EXPECT_EQ(record, nullptr);  // and the block that was made is not leaked
    EXPECT_EQ(rest, nullptr);
  }
}

TEST_F(PatternsTest, SplitBlocksWithARefusedOrOverstatedReplyTouchNothing) {
  std::int32_t n = 4, restLength = 55;
  void *record = kUntouched, *rest = kUntouched;
  Reply("abcdefgh", 404);
  EXPECT_EQ(LastRecEx(handle, 0, 0, &n, &record, &restLength, &rest), 404);
  ts::Reply lying;
  lying.payload = Bytes("abcdefgh");
  lying.payloadLength = 9;  // one byte more than it carries
  server.ScriptNext(lying);
  EXPECT_EQ(LastRecEx(handle, 0, 0, &n, &record, &restLength, &rest), ErrBadReply);
  EXPECT_EQ(restLength, 55);
  EXPECT_EQ(record, kUntouched);
  EXPECT_EQ(rest, kUntouched);
}

TEST_F(PatternsTest, SplitBlocksRefuseANegativeRecordPartBeforeSending) {
  std::int32_t n = -1, restLength = 55;
  void *record = kUntouched, *rest = kUntouched;
  EXPECT_EQ(FirstRecEx(handle, 0, 0, &n, &record, &restLength, &rest), ErrNoMemory);
  EXPECT_EQ(FirstRecEx(handle, 0, 0, nullptr, &record, &restLength, &rest), ErrNoMemory);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(restLength, 55);
  EXPECT_EQ(record, kUntouched);
}

// ---- split, in place ------------------------------------------------------------------

TEST_F(PatternsTest, SplitInPlaceEdges) {
  Guarded buf(8);
  std::memcpy(buf.data(), "original", 8);
  std::int32_t restLength = 0;
  void* rest = kUntouched;

  Reply("short");
  EXPECT_EQ(FindRecEx(handle, 0, 0, 8, buf.data(), &restLength, &rest), ErrNoMemory);
  EXPECT_EQ(restLength, -3);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(buf.contents(), Bytes("original"));

  rest = kUntouched;
  Reply("replaced and more");
  FailAllocationAfterForTesting(1);  // the rest block, after the reply's
  EXPECT_EQ(FindRecEx(handle, 0, 0, 8, buf.data(), &restLength, &rest), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(restLength, 9);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(buf.contents(), Bytes("original"));

  rest = kUntouched;
  Reply("replaced", 12);
  EXPECT_EQ(FindRecEx(handle, 0, 0, 8, buf.data(), &restLength, &rest), 12);
  EXPECT_EQ(rest, kUntouched);
  EXPECT_EQ(buf.contents(), Bytes("original"));

  Reply("replaced");
  EXPECT_EQ(FindRecEx(handle, 0, 0, 8, buf.data(), &restLength, &rest), 0);
  EXPECT_EQ(restLength, 0);
  EXPECT_EQ(buf.contents(), Bytes("replaced"));
  EXPECT_TRUE(buf.GuardIntact());
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(FreePtr(rest), 0);
}

// ---- integer -----------------------------------------------------------------------

TEST_F(PatternsTest, IntegerOutputsOnRefusalAndOnAFailedExchange) {
  std::int32_t count = 99;
  ts::Reply refused;
  refused.status = 5;
  refused.param3 = 42;
  server.ScriptNext(refused);
  EXPECT_EQ(GetCount(handle, 0, 0, &count), 5);
  EXPECT_EQ(count, 99);

  // The conditioned count reports 0 for a refused request...
  server.ScriptNext(refused);
  EXPECT_EQ(GetConditionedCount(handle, 0, 0, &count, 1, "a", "b", 0), 5);
  EXPECT_EQ(count, 0);

  // ...but nothing when no reply came at all.
  count = 99;
  ts::Reply cut;
  cut.fault = ts::Fault::CloseAtOnce;
  server.ScriptNext(cut);
  EXPECT_EQ(GetConditionedCount(handle, 0, 0, &count, 1, "a", "b", 0), ErrNotConnected);
  EXPECT_EQ(count, 99);
}

TEST_F(PatternsTest, AnIntegerOutputOfNullIsSkipped) {
  ts::Reply r;
  r.param3 = 42;
  server.ScriptNext(r);
  EXPECT_EQ(GetRecSize(handle, 0, 0, nullptr), 0);
}

// ---- byte counts the library must never send -------------------------------------------

TEST_F(PatternsTest, NegativeCountsAndNullSourcesAreRefusedBeforeSending) {
  std::uint8_t bytes[8] = {};
  void* var = bytes;
  void* none = nullptr;
  void* block = kUntouched;
  std::int32_t rest = 0, count = 99, value = 99;
  std::uint32_t keyLength = 0x80000000u;  // a negative int in the unsigned variable

  EXPECT_EQ(NewRec(handle, 0, 0, -1, &var), ErrNoMemory);
  EXPECT_EQ(NewRec(handle, 0, 0, 4, &none), ErrNoMemory);
  EXPECT_EQ(NewRec(handle, 0, 0, 4, nullptr), ErrNoMemory);
  EXPECT_EQ(FindRecEx(handle, 0, 0, -1, bytes, &rest, &block), ErrNoMemory);
  EXPECT_EQ(FindRecEx(handle, 0, 0, 4, nullptr, &rest, &block), ErrNoMemory);
  EXPECT_EQ(FindByKey(handle, 0, 0, -1, bytes, 0, &block), ErrNoMemory);
  EXPECT_EQ(GetConditionedCount(handle, 0, 0, &count, -1, bytes, bytes, 0), ErrNoMemory);
  EXPECT_EQ(GetConditionedCount(handle, 0, 0, &count, 2, bytes, nullptr, 0), ErrNoMemory);
  EXPECT_EQ(GetAllRec(handle, 0, 0, nullptr, &block), ErrNoMemory);
  EXPECT_EQ(FindList(handle, &keyLength, &var, &block, 0, 0, 0), ErrNoMemory);
  EXPECT_EQ(FindList(handle, nullptr, &var, &block, 0, 0, 0), ErrNoMemory);
  EXPECT_EQ(FindBetween(handle, 0, 0, bytes, bytes, &block, 0, &keyLength), ErrNoMemory);
  EXPECT_EQ(WriteData(handle, -1, &var, &value, 0, 0), ErrNoMemory);
  EXPECT_EQ(WriteData(handle, 3, &none, &value, 0, 0), ErrNoMemory);
  EXPECT_EQ(OpenDbExA(handle, 0, nullptr, 1), ErrNoMemory);

  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(block, kUntouched);
  EXPECT_EQ(count, 99);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(keyLength, 0x80000000u);
}

// In-place replies are received into the connection's receive block and
// copied out: once the block has grown, a call allocates nothing; a reply
// cut off inside its data leaves the caller's buffer as it was, also when
// the block already holds an earlier reply's bytes; a reply beyond the
// block's bound still arrives whole, in a block of its own.
TEST_F(PatternsTest, InPlaceRepliesReuseTheConnectionsReceiveBlock) {
  std::vector<std::uint8_t> record(64, 'r');
  void* p = record.data();
  Reply(std::string(64, 'a'));
  ASSERT_EQ(FindRec(handle, 0, 0, 64, &p), 0);  // the block grows here
  EXPECT_EQ(record, std::vector<std::uint8_t>(64, 'a'));

  FailAllocationAfterForTesting(-1);
  Reply(std::string(64, 'b'));
  ASSERT_EQ(FindRec(handle, 0, 0, 64, &p), 0);
  EXPECT_EQ(FailAllocationAfterForTesting(-1), 0);  // warm: no allocation
  EXPECT_EQ(record, std::vector<std::uint8_t>(64, 'b'));

  const std::size_t big = kReceiveBlockBytes + 10;
  std::vector<std::uint8_t> large(big, 'x');
  void* q = large.data();
  Reply(std::string(big, 'y'));
  ASSERT_EQ(FindRec(handle, 0, 0, static_cast<std::int32_t>(big), &q), 0);
  EXPECT_EQ(large, std::vector<std::uint8_t>(big, 'y'));

  server.ScriptNext({.payload = std::vector<std::uint8_t>(64, 'c'),
                     .fault = ts::Fault::CloseAfterBytes,
                     .faultBytes = 56 + 32});
  EXPECT_EQ(FindRec(handle, 0, 0, 64, &p), ErrPeerClosed);
  EXPECT_EQ(record, std::vector<std::uint8_t>(64, 'b'));
}

}  // namespace
}  // namespace dbwire::test
