// Extension packages: the requests on the wire, and CallExtFnc's rule that
// its outputs say "no answer" on every path but a zero status with data.
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

// Sends the package exports to the test server and checks both the request that arrives and what
// the caller gets back. CallWith resets both members before every call, so NoAnswer can be true
// afterwards only if CallExtFnc cleared them itself (a count of 0 is the exception: there only the
// pointer tells). Calls that bypass CallWith set the members by hand or use what the call before
// left in them.
class ExtensionsTest : public ServerTest {
 protected:
  // Points at itself as a marker: it is not null, and no block the library allocates can have this
  // address.
  void* result = &result;
  std::uint32_t resultLength = 0;

  // resultLength works both ways: it carries the size of data into the call and the size of the
  // answer out of it.
  std::int32_t CallWith(std::uint32_t count, const void* data, const char* package = "pkg",
                        const char* function = "func") {
    result = &result;
    resultLength = count;
    return CallExtFnc(handle, package, function, data, &result, &resultLength);
  }
  bool NoAnswer() const { return result == nullptr && resultLength == 0; }
};

TEST_F(ExtensionsTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  const std::vector<std::uint8_t> answer(25, 0x25);

  // In the announced-data case the reply claims 9 bytes but carries 3, which must end as
  // ErrBadReply rather than as a short answer.
  const Case cases[] = {
      {"OpenExtPackage", [&] { return OpenExtPackage(handle, "stocks"); }, {87, 0, 0, 0, Z("stocks")}, {}, 0},
      {"CloseExtPackage",
       [&] { return CloseExtPackage(handle, "stocks"); },
       {88, 0, 0, 0, Z("stocks")},
       {.status = 4, .payload = Bytes("x")},
       4},
      {"CallExtFnc with data and an answer",
       [&] { return CallWith(10, data); },
       {89, 0, 0, 0, Concat({Z("pkg"), Z("func"), BlockBytes(data, 10)})},
       {.payload = answer},
       0,
       [&] {
         // Stops this check before BlockBytes would read through a null pointer. The answer
         // belongs to the caller, hence the FreePtr at the end.
         ASSERT_NE(result, nullptr);
         EXPECT_EQ(resultLength, 25u);
         EXPECT_EQ(BlockBytes(result, 25), answer);
         FreePtr(result);
       }},
      {"CallExtFnc without data never reads it",
       [&] { return CallWith(0, nullptr, "", ""); },
       {89, 0, 0, 0, {0, 0}},
       {},
       0,
       [&] { EXPECT_TRUE(NoAnswer()); }},
      {"CallExtFnc no answer with a status",
       [&] { return CallWith(0, nullptr); },
       {89, 0, 0, 0, Concat({Z("pkg"), Z("func")})},
       {.status = 31},
       31,
       [&] { EXPECT_TRUE(NoAnswer()); }},
      {"CallExtFnc a status with data",
       [&] { return CallWith(2, data); },
       {89, 0, 0, 0, Concat({Z("pkg"), Z("func"), {0, 1}})},
       {.status = 32, .payload = answer},
       32,
       [&] { EXPECT_TRUE(NoAnswer()); }},
      {"CallExtFnc announced data that never came",
       [&] { return CallWith(0, nullptr); },
       {89, 0, 0, 0, Concat({Z("pkg"), Z("func")})},
       {.payloadLength = 9, .payload = Bytes("abc")},
       ErrBadReply,
       [&] { EXPECT_TRUE(NoAnswer()); }},
  };
  RunCases(cases);
}

TEST_F(ExtensionsTest, RefusedCallsSayNoAnswer) {
  // Null data is refused only with a count: 4 fails here, while 0 with null data is sent in the
  // table above.
  EXPECT_EQ(CallWith(4, nullptr), ErrNoMemory);
  EXPECT_TRUE(NoAnswer());
  EXPECT_EQ(CallWith(0, nullptr, nullptr, "f"), ErrNoMemory);
  EXPECT_TRUE(NoAnswer());
  EXPECT_EQ(CallWith(0, nullptr, "p", nullptr), ErrNoMemory);
  EXPECT_TRUE(NoAnswer());
  // 0x80000000 is one more than a signed 32-bit length can hold. The text is only five bytes long,
  // so the refusal has to come before the data is read.
  EXPECT_EQ(CallWith(0x80000000u, "data"), ErrNoMemory);
  EXPECT_TRUE(NoAnswer());
  EXPECT_EQ(OpenExtPackage(handle, nullptr), ErrNoMemory);
  // Without somewhere to put the answer (or to read the count from) nothing is
  // sent.
  resultLength = 3;
  EXPECT_EQ(CallExtFnc(handle, "p", "f", "abc", nullptr, &resultLength), ErrNoMemory);
  EXPECT_EQ(resultLength, 3u);
  EXPECT_EQ(CallExtFnc(handle, "p", "f", "abc", &result, nullptr), ErrNoMemory);
  EXPECT_TRUE(Sent().empty());

  // The frame's refusals come before the outputs are set.
  result = &result;
  resultLength = 5;
  EXPECT_EQ(CallExtFnc(-1, "p", "f", "abc", &result, &resultLength), ErrBadHandle);
  EXPECT_EQ(result, &result);
  EXPECT_EQ(resultLength, 5u);
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  // A handler that exists but is not connected gets further than -1 did: the outputs are cleared
  // here.
  EXPECT_EQ(CallExtFnc(fresh, "p", "f", "abc", &result, &resultLength), ErrNotConnected);
  EXPECT_TRUE(NoAnswer());
  FreeDbHandler(fresh);
}

TEST_F(ExtensionsTest, TransportFailureSaysNoAnswer) {
  // The connection closes after 60 bytes, before the whole reply is out, so the call fails while
  // receiving, with its request already sent.
  server.ScriptOnce(89, {.payload = Bytes("answer"), .fault = ts::Fault::CloseAfterBytes, .faultBytes = 60});
  EXPECT_EQ(CallWith(3, "abc"), ErrPeerClosed);
  EXPECT_TRUE(NoAnswer());
}

}  // namespace
}  // namespace dbwire::test
