// SQL, cursors and bookmarks: each export's request on the wire and what it
// makes of the reply, and the splitting of SqlGetResult's reply into text
// and data.
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

// Runs the SQL, cursor and bookmark exports against a scripted server. A table checks the plain
// exchanges; the tests after it concentrate on SqlGetResult, which splits one reply at its first
// zero byte into a text block and a data block, each with its own way to fail. The fixture holds
// that call's three outputs, and Fetch scripts a reply and makes the call in one step. The presets
// are set once per test, so Untouched holds only until a call stores something.
class SqlTest : public ServerTest {
 protected:
  // SqlGetResult's outputs, preset so that an untouched one is seen.
  void* result = &result;
  std::int32_t resultLength = -7;
  char* text = reinterpret_cast<char*>(&text);

  std::int32_t Fetch(const ts::Reply& reply) {
    server.ScriptOnce(74, reply);
    return SqlGetResult(handle, 11, 22, &result, &resultLength, &text);
  }
  bool Untouched() { return result == &result && resultLength == -7 && text == reinterpret_cast<char*>(&text); }
};

TEST_F(SqlTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  std::int32_t value = -99;
  void* block = nullptr;
  const std::string statement = "select * from stock;";  // 20 characters
  const std::vector<std::uint8_t> thirty(30, 0x33);

  // CursorCreate and BookmarkCreate take their value from the reply's payloadLength, not from a
  // parameter: 0x80000000 arrives as INT32_MIN. CursorOperation uses the same field in its
  // request, where -1 goes out as 0xFFFFFFFF with no data behind it. The rows after a non-zero
  // status expect the value of the row before, so their order matters.
  const Case cases[] = {
      {"SqlOperation", [&] { return SqlOperation(h, statement.c_str(), 0); }, {71, 0, 0, 0, Z(statement)}, {}, 0},
      {"SqlOperation param1 and status",
       [&] { return SqlOperation(h, "", -3); },
       {71, -3, 0, 0, Z("")},
       {.status = 900},
       900},
      {"SqlGetResult sends no argument",
       [&] { return SqlGetResult(h, 5, 6, &result, &resultLength, &text); },
       {74},
       {.payload = Concat({Z("hello"), Bytes("0123456789")})},
       0,
       [&] {
         // An ASSERT inside the lambda leaves only the lambda; it keeps the null pointer from the
         // comparison and the frees below.
         ASSERT_NE(text, nullptr);
         EXPECT_STREQ(text, "hello");
         // The reply is 16 bytes: "hello" and its zero go to the text, and only the 10 bytes after
         // them count as data.
         EXPECT_EQ(resultLength, 10);
         EXPECT_EQ(BlockBytes(result, 10), Bytes("0123456789"));
         // Text and data are separate blocks, and the caller frees each of them.
         FreePtr(text);
         FreePtr(result);
       }},
      {"SqlGetResultText",
       [&] { return SqlGetResultText(h, &block); },
       {78},
       {.payload = thirty},
       0,
       [&] { EXPECT_EQ(TakeBlock(block, 30), thirty); }},
      {"CursorCreate",
       [&] { return CursorCreate(h, 1, 2, 3, &value); },
       {90, 1, 2, 3},
       WithPayloadLength(4711),
       0,
       [&] { EXPECT_EQ(value, 4711); }},
      {"CursorCreate non-zero status",
       [&] { return CursorCreate(h, 0, 0, 0, &value); },
       {90},
       WithPayloadLength(1, 13),
       13,
       [&] { EXPECT_EQ(value, 4711); }},
      {"CursorDrop", [&] { return CursorDrop(h, 44); }, {91, 44}, {.status = 2}, 2},
      {"CursorOperation sends dataLength in payloadLength only",
       [&] { return CursorOperation(h, 44, 8, 100, &block); },
       {92, 44, 8, 0, {}, 100},
       {.payload = Bytes("rows")},
       0,
       [&] { EXPECT_EQ(TakeBlock(block, 4), Bytes("rows")); }},
      {"CursorOperation non-zero status",
       [&] { return CursorOperation(h, 1, 2, -1, &block); },
       {92, 1, 2, 0, {}, 0xFFFFFFFFu},
       {.status = 6, .payload = Bytes("x")},
       6,
       [&] { EXPECT_EQ(block, nullptr); }},
      {"BookmarkCreate",
       [&] { return BookmarkCreate(h, 7, 8, &value); },
       {93, 7, 8},
       WithPayloadLength(0x80000000u),
       0,
       [&] { EXPECT_EQ(value, INT32_MIN); }},
      {"BookmarkCreate non-zero status",
       [&] { return BookmarkCreate(h, 0, 0, &value); },
       {93},
       WithPayloadLength(5, 14),
       14,
       [&] { EXPECT_EQ(value, INT32_MIN); }},
      {"BookmarkDrop", [&] { return BookmarkDrop(h, 9); }, {94, 9}, {}, 0},
      {"BookmarkOperation", [&] { return BookmarkOperation(h, 9, -1); }, {95, 9, -1}, {.status = 1}, 1},
  };
  RunCases(cases);
}

TEST_F(SqlTest, ResultWithOnlyTheTextsZeroGivesEmptyBlocks) {
  ASSERT_EQ(Fetch({.payload = {0}}), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(resultLength, 0);
  // Even with no data there is a real block, which the caller must free like any other.
  EXPECT_NE(result, nullptr);
  FreePtr(text);
  FreePtr(result);
}

TEST_F(SqlTest, ResultWithoutTextIsBadReplyAndTouchesNothing) {
  EXPECT_EQ(Fetch({}), ErrBadReply);  // no data at all
  EXPECT_EQ(Fetch({.payload = Bytes("no zero byte")}), ErrBadReply);
  // The zero lies beyond what payloadLength announces: not part of the data.
  EXPECT_EQ(Fetch({.payloadLength = 3, .payload = Concat({Bytes("abc"), Z("d")})}), ErrBadReply);
  // payloadLength announces more than came.
  EXPECT_EQ(Fetch({.payloadLength = 40, .payload = Z("abc")}), ErrBadReply);
  EXPECT_TRUE(Untouched());
  // The data would split properly, but a non-zero status is returned as it is and nothing is
  // stored.
  EXPECT_EQ(Fetch({.status = 17, .payload = Z("abc")}), 17);
  EXPECT_TRUE(Untouched());
  // Each of the five calls reached the server, so a bad reply does not stop the calls after it.
  EXPECT_EQ(Sent().size(), 5u);
}

TEST_F(SqlTest, ResultAllocationFailureAndMissingOutputs) {
  // The reply block is the first allocation, the text block the second.
  FailAllocationAfterForTesting(1);
  // The argument 1 above lets the reply block through and fails the text block. By then the length
  // of "data", 4, is stored and the text set to null, while result still has its preset.
  EXPECT_EQ(Fetch({.payload = Concat({Z("hi"), Bytes("data")})}), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(resultLength, 4);
  EXPECT_EQ(result, &result);

  server.ScriptOnce(74, {.payload = Z("hi")});
  // A missing output is noticed only after the request has gone out, which is why a reply is
  // scripted for it.
  EXPECT_EQ(SqlGetResult(handle, 0, 0, nullptr, &resultLength, &text), ErrNoMemory);
  server.ScriptOnce(74, {.payload = Z("hi")});
  EXPECT_EQ(SqlGetResult(handle, 0, 0, &result, &resultLength, nullptr), ErrNoMemory);
  // "hi" with its zero leaves no data, so a store would have made this 0; the 4 is still from the
  // first call.
  EXPECT_EQ(resultLength, 4);
  EXPECT_EQ(result, &result);
  EXPECT_EQ(SqlOperation(handle, nullptr, 0), ErrNoMemory);
  // The three SqlGetResult calls were sent; SqlOperation with a null statement was not.
  EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(SqlTest, FrameRefusals) {
  std::int32_t value = -99;
  std::int32_t fresh = -1;
  // Never connected, so the first two calls pass the handle check and fail for want of a
  // connection; after the free the same handle is a bad one.
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(SqlOperation(fresh, "x", 0), ErrNotConnected);           // LockedFull
  EXPECT_EQ(CursorCreate(fresh, 0, 0, 0, &value), ErrNotConnected);  // LockedInUse
  FreeDbHandler(fresh);
  EXPECT_EQ(SqlOperation(fresh, "x", 0), ErrBadHandle);
  EXPECT_EQ(CursorCreate(-1, 0, 0, 0, &value), ErrBadHandle);
  EXPECT_EQ(value, -99);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace dbwire::test
