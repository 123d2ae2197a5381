// Key searches and lists: every export's request on the wire and what it
// hands back, including the odd argument orders and the signed byte.
#include "support/fixture.h"

namespace dbwire::test {
namespace {

using KeysTest = ServerTest;

// Collects rows and hands them to RunRows at the end. A row pairs a scripted reply and the
// expected request with a lambda that makes the call and checks its outputs. The expected request
// lists opcode, param1, param2, param3 and payload, then a payload length where that differs from
// the payload's own size. The lambdas run after the loops that built them, so they capture loop
// variables by value.
TEST_F(KeysTest, EveryExportSendsItsRowAndTakesItsReply) {
  using SearchFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::uint32_t*, void* const*, void**, std::int32_t,
                                              std::int32_t, std::int32_t);
  std::vector<Row> rows;

  // The searches send the key whose address the variable holds, and give the
  // list's size back in the key length variable. FindListOr and Find are
  // FindList under other names: the same opcode.
  struct Search {
    const char* name;
    SearchFn fn;
    std::int32_t opcode;
  };
  for (const Search& c :
       {Search{"FindList", FindList, 9}, Search{"FindListOr", FindListOr, 9}, Search{"Find", Find, 9},
        Search{"FindGreater", FindGreater, 10}, Search{"FindLess", FindLess, 11}}) {
    // The length of 6 cuts "key-06" out of the longer text. The same variable then returns 12, the
    // size of "list of nine".
    rows.push_back({c.name, Data("list of nine"), {c.opcode, 1, 2, 3, Bytes("key-06")}, [c](std::int32_t h) {
                      char key[] = "key-06 and more";
                      void* var = key;
                      std::uint32_t length = 6;
                      void* block = nullptr;
                      EXPECT_EQ(c.fn(h, &length, &var, &block, 1, 2, 3), 0);
                      // The key variable is input only: it still points at the caller's text after
                      // the call.
                      EXPECT_EQ(var, key);
                      EXPECT_EQ(length, 12u);
                      EXPECT_EQ(Consume(block, 12), Bytes("list of nine"));
                    }});
  }
  // An empty list is a success, not an error: the length goes from 1 to 0.
  rows.push_back({"FindList with an empty list", Data(""), {9, 0, 0, 0, Bytes("k")}, [](std::int32_t h) {
                    const char* key = "k";
                    void* var = const_cast<char*>(key);
                    std::uint32_t length = 1;
                    void* block = nullptr;
                    EXPECT_EQ(FindList(h, &length, &var, &block, 0, 0, 0), 0);
                    EXPECT_EQ(length, 0u);
                    Consume(block, 0);
                  }});

  // One length serves both keys: 4 takes "from" and "untl", which travel back to back with no
  // separator. The 13 stands after the block in the call but goes out as param3, and the length
  // returns as 7.
  rows.push_back({"FindBetween", Data("between"), {111, 11, 12, 13, Bytes("fromuntl")}, [](std::int32_t h) {
                    std::uint32_t length = 4;
                    void* block = nullptr;
                    EXPECT_EQ(FindBetween(h, 11, 12, "from....", "untl....", &block, 13, &length), 0);
                    EXPECT_EQ(length, 7u);
                    EXPECT_EQ(Consume(block, 7), Bytes("between"));
                  }});

  rows.push_back({"GetList", Data("abc"), {31, 21, 22}, [](std::int32_t h) {
                    std::uint32_t length = 1000;  // not sent: only an output here
                    void* block = nullptr;
                    EXPECT_EQ(GetList(h, 21, 22, &length, &block), 0);
                    EXPECT_EQ(length, 3u);
                    EXPECT_EQ(Consume(block, 3), Bytes("abc"));
                  }});

  // Used as it is for DefineKey, and again below for a refused WriteData once param3 has been
  // added.
  ts::Reply refused;
  refused.status = 5;
  rows.push_back(
      {"DefineKey", refused, {12, 31, 32, 33}, [](std::int32_t h) { EXPECT_EQ(DefineKey(h, 31, 32, 33), 5); }});

  // FindData: outputs, then payloadLength, param3, param1, and param2 as a
  // signed byte; the size travels with no payload behind it.
  struct Signed {
    std::int32_t given, sent;
  };
  // 200 is 0xC8, which as a signed byte is 200 - 256 = -56. 0x1C8 loses its upper bits and gives
  // the same -56, while 0x7F is the largest value that goes through unchanged.
  for (const Signed& s : {Signed{-1, -1}, Signed{200, -56}, Signed{0x1C8, -56}, Signed{0x7F, 127}}) {
    // The call passes 33, 43, 41 and the byte in that order. They arrive as payload length 33,
    // param3 43, param1 41 and param2.
    rows.push_back({"FindData", Data("data"), {58, 41, s.sent, 43, {}, 33}, [s](std::int32_t h) {
                      std::uint32_t length = 0;
                      void* block = nullptr;
                      EXPECT_EQ(FindData(h, &length, &block, 33, 43, 41, s.given), 0);
                      EXPECT_EQ(length, 4u);
                      EXPECT_EQ(Consume(block, 4), Bytes("data"));
                    }});
  }
  rows.push_back(
      {"FindData with a negative size hint", Data(""), {58, 0, 0, 0, {}, 0xFFFFFFFFu}, [](std::int32_t h) {
         std::uint32_t length = 9;
         void* block = nullptr;
         EXPECT_EQ(FindData(h, &length, &block, -1, 0, 0, 0), 0);
         EXPECT_EQ(length, 0u);
         Consume(block, 0);
       }});

  // WriteData takes its result from param3 of the reply. The payload is there to show that it is
  // not handed back.
  ts::Reply answer = Data("ignored");
  answer.param3 = 11;
  // The length of 5 sends "hello" and leaves the rest of the text behind. The last argument is
  // narrowed like FindData's, so 200 goes out as -56.
  rows.push_back({"WriteData", answer, {59, 51, -56, 0, Bytes("hello")}, [](std::int32_t h) {
                    char data[] = "hello, world";
                    void* var = data;
                    std::int32_t value = 0;
                    EXPECT_EQ(WriteData(h, 5, &var, &value, 51, 200), 0);
                    EXPECT_EQ(value, 11);
                    EXPECT_EQ(var, data);
                  }});
  refused.param3 = 11;
  rows.push_back({"WriteData refused", refused, {59, 0, 0, 0, Bytes("x")}, [](std::int32_t h) {
                    const char* data = "x";
                    void* var = const_cast<char*>(data);
                    std::int32_t value = 99;
                    EXPECT_EQ(WriteData(h, 1, &var, &value, 0, 0), 5);
                    // The refusal carried 11 in param3, yet the caller's 99 stays: the output is
                    // written only on a zero status.
                    EXPECT_EQ(value, 99);
                  }});

  RunRows(rows);
}

TEST_F(KeysTest, OutputsKeepTheirValuesWhenTheSearchIsRefused) {
  char key[] = "abcd";
  void* var = key;
  std::uint32_t length = 4;
  // Its own address serves as a marker that a written block pointer, or a null, would replace.
  void* block = &block;
  ts::Reply refused;
  refused.status = 321;
  // The refusal brings a list along, so there is something the search could wrongly hand out.
  refused.payload = Bytes("list");
  server.ScriptNext(refused);
  EXPECT_EQ(FindGreater(handle, &length, &var, &block, 0, 0, 0), 321);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(block, &block);
}

TEST_F(KeysTest, TheFramesRefuseBeforeSending) {
  char key[] = "abcd";
  void* var = key;
  std::uint32_t length = 4;
  void* block = nullptr;
  EXPECT_EQ(FindLess(-1, &length, &var, &block, 0, 0, 0), ErrBadHandle);
  EXPECT_EQ(Find(300, &length, &var, &block, 0, 0, 0), ErrBadHandle);  // FindList's frame decides
  // This number passes the slot check, so the refusal comes from the missing connection and not
  // from the handle.
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(FindListOr(fresh, &length, &var, &block, 0, 0, 0), ErrNotConnected);
  EXPECT_EQ(FreeDbHandler(fresh), ErrNotConnected);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace dbwire::test
