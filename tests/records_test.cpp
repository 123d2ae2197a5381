// Records: every export's request on the wire and what it hands back, and
// the two frames the family runs in.
#include <thread>

#include "api/handler_table.h"
#include "support/fixture.h"

namespace dbwire::test {
namespace {

using RecordsTest = ServerTest;

// The body only collects rows; no export is called until RunRows at the end. A new export is
// covered by pushing one more row.
TEST_F(RecordsTest, EveryExportSendsItsRowAndTakesItsReply) {
  using InPlaceFn =
      std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void* const*);
  using NewBlockFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void**);
  using SplitFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                             void**, std::int32_t*, void**);
  using ForwardFn = std::int32_t(DBWIRE_CALL*)(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                               void* const*, std::int32_t, std::int32_t);
  // A row holds a name, the reply the server gives, the request it must receive (opcode, param1 to
  // param3, payload, and where it matters payloadLength) and the call with its own checks.
  std::vector<Row> rows;

  // In place: ten bytes out, the reply's first ten bytes back into the same
  // buffer. FindRec's reply is longer than the buffer.
  struct InPlace {
    const char* name;
    InPlaceFn fn;
    std::int32_t opcode;
    std::string reply;
  };
  for (const InPlace& c :
       {InPlace{"NewRec", NewRec, 1, "ABCDEFGHIJ"}, InPlace{"DelRec", DelRec, 2, "abcdefghij"},
        InPlace{"ModRec", ModRec, 3, "KLMNOPQRST"}, InPlace{"FindRec", FindRec, 4, "klmnopqrstuvwxyz"},
        InPlace{"FindRecNext", FindRecNext, 40, "0000000000"},
        InPlace{"FindRecPrev", FindRecPrev, 41, "1111111111"}}) {
    // The lambda copies c because it runs after the loop, when the temporary list that c refers to
    // is gone.
    rows.push_back({c.name, Data(c.reply), {c.opcode, 11, 12, 0, Bytes("0123456789")}, [c](std::int32_t h) {
                      // The buffer is exactly as long as the length passed, so copying all 16
                      // bytes of FindRec's reply would overrun it and show in GuardIntact.
                      Guarded buf(10);
                      std::memcpy(buf.data(), "0123456789", 10);
                      void* var = buf.data();
                      EXPECT_EQ(c.fn(h, 11, 12, 10, &var), 0);
                      EXPECT_EQ(var, buf.data());  // the variable is read, never changed
                      // For FindRec this expects "klmnopqrst", the first 10 of 16 bytes; the other
                      // replies are 10 bytes long and come back whole.
                      EXPECT_EQ(buf.contents(), Bytes(c.reply.substr(0, 10)));
                      EXPECT_TRUE(buf.GuardIntact());
                    }});
  }

  // New block: recordLength travels in payloadLength with no payload.
  struct NewBlock {
    const char* name;
    NewBlockFn fn;
    std::int32_t opcode;
  };
  for (const NewBlock& c :
       {NewBlock{"FirstRec", FirstRec, 5}, NewBlock{"LastRec", LastRec, 6}, NewBlock{"NextRec", NextRec, 7},
        NewBlock{"PrevRec", PrevRec, 8}, NewBlock{"ReadCurrentRec", ReadCurrentRec, 49}}) {
    // Each export gets its own fill byte, so a mixed-up reply shows: FirstRec gives 'a' + 5 = 'f',
    // NextRec 'h'. ReadCurrentRec gives 97 + 49 = 146, which also covers a byte outside ASCII.
    std::string data(40, static_cast<char>('a' + c.opcode));
    // The caller states 100 but the reply carries 40 bytes: the stated length goes to the server,
    // while the data handed back follows the reply.
    rows.push_back({c.name, Data(data), {c.opcode, 21, 22, 0, {}, 100}, [c, data](std::int32_t h) {
                      void* block = nullptr;
                      EXPECT_EQ(c.fn(h, 21, 22, 100, &block), 0);
                      EXPECT_EQ(Consume(block, 40), Bytes(data));
                    }});
  }

  // Split, two blocks: 8 bytes of record, 12 of rest.
  struct Split {
    const char* name;
    SplitFn fn;
    std::int32_t opcode;
  };
  for (const Split& c : {Split{"FirstRecEx", FirstRecEx, 34}, Split{"LastRecEx", LastRecEx, 35},
                         Split{"NextRecEx", NextRecEx, 36}, Split{"PrevRecEx", PrevRecEx, 37}}) {
    // The 20-byte reply is cut at the record length the caller passed: bytes 0 to 7 become the
    // record and the remaining 20 - 8 = 12 the rest. That length also travels in payloadLength.
    rows.push_back({c.name, Data("RECORD..the-rest-12!"), {c.opcode, 31, 32, 0, {}, 8}, [c](std::int32_t h) {
                      // restLength starts at a value no successful split gives, so the 12 below
                      // must have been written by the call. n is input only and has to stay 8.
                      std::int32_t n = 8, restLength = -1;
                      void *record = nullptr, *rest = nullptr;
                      EXPECT_EQ(c.fn(h, 31, 32, &n, &record, &restLength, &rest), 0);
                      EXPECT_EQ(n, 8);
                      EXPECT_EQ(restLength, 12);
                      EXPECT_EQ(Consume(record, 8), Bytes("RECORD.."));
                      EXPECT_EQ(Consume(rest, 12), Bytes("the-rest-12!"));
                    }});
  }

  // Here the record part goes both ways through the caller's own buffer: its 8 bytes are the
  // payload, the reply's first 8 replace them, and only the other 21 - 8 = 13 bytes come in a new
  // block.
  rows.push_back(
      {"FindRecEx", Data("NEWBYTES and the rest"), {33, 41, 42, 0, Bytes("oldbytes")}, [](std::int32_t h) {
         Guarded buf(8);
         std::memcpy(buf.data(), "oldbytes", 8);
         std::int32_t restLength = 0;
         void* rest = nullptr;
         EXPECT_EQ(FindRecEx(h, 41, 42, 8, buf.data(), &restLength, &rest), 0);
         EXPECT_EQ(buf.contents(), Bytes("NEWBYTES"));
         EXPECT_TRUE(buf.GuardIntact());
         EXPECT_EQ(restLength, 13);
         EXPECT_EQ(Consume(rest, 13), Bytes(" and the rest"));
       }});

  rows.push_back({"GetAllRec", Data("seven.."), {38, 51, 52, 0, {}, 0}, [](std::int32_t h) {
                    // length works in both directions: its value on entry is sent as
                    // payloadLength, and on success it is overwritten with the number of bytes
                    // received.
                    std::uint32_t length = 0;
                    void* block = nullptr;
                    EXPECT_EQ(GetAllRec(h, 51, 52, &length, &block), 0);
                    EXPECT_EQ(length, 7u);
                    EXPECT_EQ(Consume(block, 7), Bytes("seven.."));
                  }});
  rows.push_back({"GetAllRec with a size hint", Data(""), {38, 0, 0, 0, {}, 4096}, [](std::int32_t h) {
                    std::uint32_t length = 4096;
                    void* block = nullptr;
                    EXPECT_EQ(GetAllRec(h, 0, 0, &length, &block), 0);
                    // The hint of 4096 must not survive an empty reply, or the caller would read
                    // past the end of the block.
                    EXPECT_EQ(length, 0u);
                    Consume(block, 0);
                  }});

  rows.push_back({"FindByKey", Data("found"), {43, 61, 62, 63, Bytes("key")}, [](std::int32_t h) {
                    void* block = nullptr;
                    // The key's length comes before the key, and the last number before the output
                    // travels as param3. No length is handed back, so the 5 below is known only
                    // from the scripted reply.
                    EXPECT_EQ(FindByKey(h, 61, 62, 3, "key", 63, &block), 0);
                    EXPECT_EQ(Consume(block, 5), Bytes("found"));
                  }});

  ts::Reply count;
  count.param3 = 42;
  count.param1 = 1;  // only param3 counts
  // The two 42s are unrelated: the one in the request is GetCount's opcode, the one read back is
  // the reply's param3.
  rows.push_back({"GetCount", count, {42, 71, 72}, [](std::int32_t h) {
                    std::int32_t n = -1;
                    EXPECT_EQ(GetCount(h, 71, 72, &n), 0);
                    EXPECT_EQ(n, 42);
                  }});
  rows.push_back({"GetRecSize", count, {51, 73, 74}, [](std::int32_t h) {
                    std::int32_t n = -1;
                    EXPECT_EQ(GetRecSize(h, 73, 74, &n), 0);
                    EXPECT_EQ(n, 42);
                  }});
  // The two values are joined with nothing between them: 3 bytes of "lowXX" and 3 of "highYY" make
  // the 6-byte payload "lowhig".
  rows.push_back({"GetConditionedCount", count, {47, 81, 82, 83, Bytes("lowhig")}, [](std::int32_t h) {
                    std::int32_t n = -1;
                    // Only valueLength bytes of each value are sent.
                    EXPECT_EQ(GetConditionedCount(h, 81, 82, &n, 3, "lowXX", "highYY", 83), 0);
                    EXPECT_EQ(n, 42);
                  }});
  rows.push_back({"GetConditionedCount with no values", count, {47, 1, 2, 3}, [](std::int32_t h) {
                    std::int32_t n = -1;
                    // Null values are accepted only because the length is 0; with a positive
                    // length a null value is refused before sending.
                    EXPECT_EQ(GetConditionedCount(h, 1, 2, &n, 0, nullptr, nullptr, 3), 0);
                    EXPECT_EQ(n, 42);
                  }});

  ts::Reply refused;
  refused.status = 77;
  // There is no output to fill, so the server's non-zero status comes back as the return value
  // itself.
  rows.push_back({"StepToRelative", refused, {48, 91, 92, 93}, [](std::int32_t h) {
                    EXPECT_EQ(StepToRelative(h, 91, 92, 93), 77);
                  }});

  // The seven-argument forms send exactly the row of the export they call.
  struct Forward {
    const char* name;
    ForwardFn fn;
    std::int32_t opcode;
  };
  // The opcodes are those of NewRec, ModRec and DelRec, in that order.
  for (const Forward& c : {Forward{"New", New, 1}, Forward{"Modify", Modify, 3}, Forward{"Delete", Delete, 2}}) {
    rows.push_back({c.name, Data("WXYZ"), {c.opcode, 5, 6, 0, Bytes("abcd")}, [c](std::int32_t h) {
                      Guarded buf(4);
                      std::memcpy(buf.data(), "abcd", 4);
                      void* var = buf.data();
                      std::int32_t n = 4;
                      // 123 and 456 appear nowhere in the expected request: the last two arguments
                      // are accepted but not sent.
                      EXPECT_EQ(c.fn(h, 5, 6, &n, &var, 123, 456), 0);
                      EXPECT_EQ(n, 4);
                      EXPECT_EQ(buf.contents(), Bytes("WXYZ"));
                      EXPECT_TRUE(buf.GuardIntact());
                    }});
  }

  RunRows(rows);
}

// A navigation size hint is passed on as it is, also when it is negative: it
// sizes nothing in the library.
TEST_F(RecordsTest, TheSizeHintOfFirstRecIsForwardedUnchanged) {
  void* block = nullptr;
  // -1 reaches the unsigned payloadLength field with its bits unchanged, as 0xFFFFFFFF.
  EXPECT_EQ(FirstRec(handle, 1, 2, -1, &block), 0);
  Consume(block, 0);
  ExpectRequest(Last(), {5, 1, 2, 0, {}, 0xFFFFFFFFu});
}

TEST_F(RecordsTest, LockedFullAndDirectFramesRefuseBeforeSending) {
  std::uint8_t bytes[4] = {1, 2, 3, 4};
  void* var = bytes;
  std::int32_t n = 4;

  // Handles run from 0 to 255, so -1 and 256 are the nearest values outside on either side.
  EXPECT_EQ(FindRec(-1, 0, 0, 4, &var), ErrBadHandle);
  EXPECT_EQ(FindRec(256, 0, 0, 4, &var), ErrBadHandle);
  EXPECT_EQ(New(-1, 0, 0, &n, &var, 0, 0), ErrBadHandle);  // NewRec's frame decides

  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(FindRec(fresh, 0, 0, 4, &var), ErrNotConnected);
  EXPECT_EQ(New(fresh, 0, 0, &n, &var, 0, 0), ErrNotConnected);
  // The connection is checked before any byte count: a record part that
  // could never be allocated still meets ErrNotConnected first.
  std::int32_t negative = -1, restLength = 55;
  // The outputs start at recognisable values, so the checks below can tell that a refused call
  // wrote none of them.
  void *recordBlock = &var, *rest = &var;
  // On a connected handler a record part of -1 gives ErrNoMemory, so this code proves which check
  // comes first.
  EXPECT_EQ(FirstRecEx(fresh, 0, 0, &negative, &recordBlock, &restLength, &rest), ErrNotConnected);
  EXPECT_EQ(FindRecEx(fresh, 0, 0, -1, bytes, &restLength, &rest), ErrNotConnected);
  EXPECT_EQ(restLength, 55);
  EXPECT_EQ(recordBlock, &var);
  EXPECT_EQ(rest, &var);
  // The code only reports that there was no connection to log off; the slot is freed all the same.
  EXPECT_EQ(FreeDbHandler(fresh), ErrNotConnected);

  // A thread that ends holding the call mutex leaves it abandoned: the next
  // locked call gives up on it with ErrBusy, without the 5 s wait.
  // With DBWIRE_CALL_LOCK=handler it is the handler's own lock.
  platform::MutexHandle* lock = HandlerMode() ? gHandlerLocks[handle].mutex.load() : State().callMutex;
  // The join matters: until the thread has ended, the mutex is merely held, and the next call
  // would wait for it.
  auto abandon = [lock] { std::thread([lock] { platform::MutexLock(lock, 1000); }).join(); };
  abandon();
  std::int32_t count = 99;
  EXPECT_EQ(GetCount(handle, 0, 0, &count), ErrBusy);
  EXPECT_EQ(count, 99);
  // The refused call has already used up the abandoned state, so it must be set up again for the
  // second export.
  abandon();
  EXPECT_EQ(Modify(handle, 0, 0, &n, &var, 0, 0), ErrBusy);

  // This has to come before the last GetCount, which does send a request.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(std::memcmp(bytes, "\1\2\3\4", 4), 0);
  EXPECT_EQ(GetCount(handle, 0, 0, &count), 0);  // the mutex works again
}

}  // namespace
}  // namespace dbwire::test
