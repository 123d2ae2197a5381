// Blobs and blob streams: each export's request on the wire, the outputs it
// writes for a scripted reply and the ones it must leave alone.
#include <thread>

#include "support/fixture.h"
#include "transport/db_handler.h"

namespace dbwire::test {
namespace {

class BlobsTest : public ServerTest {};

// A row holds a name, the call, the request expected, the scripted reply, the result expected and,
// where there are outputs, a check of them. In the request the opcode comes first, then up to
// three numbers and the payload; what a row leaves out is expected as zero or empty.
TEST_F(BlobsTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  const std::vector<std::uint8_t> ten = Bytes("0123456789");
  std::uint32_t length = 0xDEAD;
  void* block = nullptr;
  std::int32_t id = -1;
  // Shared by the two CreateBlobStream rows, so their order matters: the first sends 7 and stores
  // 12 from the reply, the second must then send 12 and ends with 40. The lambdas capture by
  // reference and see the value current at their turn.
  std::int32_t value = 7;

  const Case cases[] = {
      {"FindBlob uses the blob database",
       [&] { return FindBlob(h, 5, &length, &block); },
       {44, 13, 0, 5},
       {.payload = Bytes("blob")},
       0,
       [&] {
         EXPECT_EQ(length, 4u);
         EXPECT_EQ(TakeBlock(block, length), Bytes("blob"));
       }},
      {"FindBlobEx on database 13 is the same request",
       [&] { return FindBlobEx(h, 13, 5, &length, &block); },
       {44, 13, 0, 5},
       {.payload = Bytes("blob")},
       0,
       [&] { EXPECT_EQ(TakeBlock(block, length), Bytes("blob")); }},
      {"FindBlobEx empty blob",
       [&] { return FindBlobEx(h, 2, 6, &length, &block); },
       {44, 2, 0, 6},
       {},
       0,
       [&] {
         // The rows before left 4 here, so a 0 shows that an empty blob is a success that still
         // writes its length.
         EXPECT_EQ(length, 0u);
         TakeBlock(block, length);
       }},
      {"NewBlob",
       [&] { return NewBlob(h, &id, 10, ten.data()); },
       {45, 13, 0, 0, ten},
       {.param3 = 77},
       0,
       [&] { EXPECT_EQ(id, 77); }},
      {"NewBlobEx",
       [&] { return NewBlobEx(h, 4, &id, 3, "abc"); },
       {45, 4, 0, 0, Bytes("abc")},
       {.param1 = 1, .param2 = 2, .param3 = 78},
       0,
       [&] { EXPECT_EQ(id, 78); }},
      {"NewBlob without data",
       [&] { return NewBlob(h, &id, 0, nullptr); },
       {45, 13},
       {.param3 = 79},
       0,
       [&] { EXPECT_EQ(id, 79); }},
      {"DelBlob", [&] { return DelBlob(h, 9); }, {46, 13, 0, 9}, {.status = 4}, 4},
      {"DelBlobEx", [&] { return DelBlobEx(h, 2, 9); }, {46, 2, 0, 9}, {}, 0},
      {"OpenBlob", [&] { return OpenBlob(h, 6, "name"); }, {82, 6, 0, 0, Z("name")}, {}, 0},
      {"TruncateFile", [&] { return TruncateFile(h, 1, -2); }, {112, 1, -2}, {.payload = Bytes("dropped")}, 0},
      {"CreateBlobStream",
       [&] { return CreateBlobStream(h, 3, &value); },
       {113, 3, 7},
       {.param2 = 12},
       0,
       [&] { EXPECT_EQ(value, 12); }},
      {"CreateBlobStream stores param2 whatever the status",
       [&] { return CreateBlobStream(h, 0, &value); },
       {113, 0, 12},
       {.status = 5, .param2 = 40},
       5,
       [&] { EXPECT_EQ(value, 40); }},
      {"WriteBlobStream", [&] { return WriteBlobStream(h, 4, 10, ten.data()); }, {114, 4, 0, 0, ten}, {}, 0},
      {"WriteBlobStream without data", [&] { return WriteBlobStream(h, 4, 0, nullptr); }, {114, 4}, {}, 0},
      {"ReadBlobStream",
       [&] { return ReadBlobStream(h, 4, &length, &block); },
       {115, 4},
       {.payload = Bytes("piece")},
       0,
       [&] {
         EXPECT_EQ(length, 5u);
         EXPECT_EQ(TakeBlock(block, length), Bytes("piece"));
       }},
      {"ReadBlobStream empty piece",
       [&] { return ReadBlobStream(h, 4, &length, &block); },
       {115, 4},
       {},
       0,
       [&] {
         // As with an empty blob: the 5 of the row before must be replaced by 0.
         EXPECT_EQ(length, 0u);
         TakeBlock(block, length);
       }},
      {"CloseBlobStream", [&] { return CloseBlobStream(h, 4, 8); }, {116, 4, 8}, {}, 0},
      {"DestroyBlobStream", [&] { return DestroyBlobStream(h, 4); }, {117, 4}, {.status = -3}, -3},
  };
  RunCases(cases);
}

TEST_F(BlobsTest, FailuresLeaveOutputsUntouched) {
  std::uint32_t length = 0xDEAD;
  // Points at a local variable as a marker: it is not null and no reply could produce it, so a
  // write to block shows, whether of null or of a new block.
  void* block = &length;
  std::int32_t id = -1;

  server.ScriptOnce(44, {.status = 8, .payload = Bytes("x")});
  EXPECT_EQ(FindBlob(handle, 1, &length, &block), 8);
  server.ScriptOnce(115, {.status = 8, .payload = Bytes("x")});
  EXPECT_EQ(ReadBlobStream(handle, 1, &length, &block), 8);
  server.ScriptOnce(45, {.status = 8, .param3 = 99});
  // The reply carries 99 in the field that supplies the id on success, yet a status of 8 must keep
  // it out of id. CreateBlobStream differs: it stores its value whatever the status.
  EXPECT_EQ(NewBlobEx(handle, 4, &id, 1, "x"), 8);
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(block, &length);
  EXPECT_EQ(id, -1);

  // A reply announcing more data than it carries cannot become a block.
  server.ScriptOnce(44, {.payloadLength = 100, .payload = Bytes("short")});
  // The header announces 100 bytes and five follow.
  EXPECT_EQ(FindBlobEx(handle, 2, 1, &length, &block), ErrBadReply);
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(block, &length);

  // The request cannot be sent: value keeps what the caller put there.
  std::int32_t value = 7;
  DbHandler::SetSendForTesting(
      [](platform::Socket, const platform::ConstSpan*, int) -> platform::IoResult { return -10054; });
  // The send error -10054 reaches the caller moved by a further 10000, as -20054.
  EXPECT_EQ(CreateBlobStream(handle, 1, &value), -20054);
  // The hook is set on the class and not on one handler, so it is taken out before anything else
  // is sent.
  DbHandler::SetSendForTesting(nullptr);
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(server.RequestsWithOpcode(113).empty());

  // No reply at all: the same.
  server.ScriptOnce(113, {.fault = ts::Fault::CloseAtOnce});
  EXPECT_EQ(CreateBlobStream(handle, 1, &value), ErrNotConnected);
  EXPECT_EQ(value, 7);
}

TEST_F(BlobsTest, BadCountsAndNullSourcesAreRefusedBeforeSending) {
  std::int32_t id = -1;
  EXPECT_EQ(NewBlob(handle, &id, -1, "x"), ErrNoMemory);
  // A null source is refused because the count is 2; with a count of 0 the same null is accepted,
  // as the rows without data show.
  EXPECT_EQ(NewBlobEx(handle, 3, &id, 2, nullptr), ErrNoMemory);
  EXPECT_EQ(WriteBlobStream(handle, 1, -1, "x"), ErrNoMemory);
  EXPECT_EQ(WriteBlobStream(handle, 1, 4, nullptr), ErrNoMemory);
  EXPECT_EQ(OpenBlob(handle, 1, nullptr), ErrNoMemory);
  EXPECT_EQ(CreateBlobStream(handle, 1, nullptr), ErrNoMemory);
  // The refusals must come before anything is written to the connection, so the server has seen no
  // request.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(id, -1);
}

TEST_F(BlobsTest, FrameRefusalsSendNothingAndTouchNothing) {
  std::int32_t value = 7;
  // The handles -1 and 256 lie just outside the range 0 to 255.
  EXPECT_EQ(CreateBlobStream(-1, 0, &value), ErrBadHandle);
  EXPECT_EQ(CreateBlobStream(256, 0, &value), ErrBadHandle);
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  // A handler that was created but not connected is a valid handle, so the refusal is a different
  // one.
  EXPECT_EQ(CreateBlobStream(fresh, 0, &value), ErrNotConnected);
  // The connection check comes before the count check.
  EXPECT_EQ(WriteBlobStream(fresh, 0, -1, "x"), ErrNotConnected);
  FreeDbHandler(fresh);

  // Another thread holds the call mutex for longer than a call waits for it.
  server.ScriptOnce(117, {.delayMs = 6500});
  std::thread holder([&] { EXPECT_EQ(DestroyBlobStream(handle, 1), 0); });
  // Once the request has arrived, the other thread is known to hold the mutex; without this wait
  // the call below could get there first and succeed. The reply is held back 6500 ms, and a delay
  // shorter than the callers' wait would let that call through too.
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  EXPECT_EQ(CreateBlobStream(handle, 0, &value), ErrBusy);
  // The thread must be joined before its std::thread is destroyed, which would otherwise end the
  // program. After that the one request counted is the holder's own.
  holder.join();
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace dbwire::test
