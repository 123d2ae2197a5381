// Opening and closing databases, and the deployment's name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbwire.h"
#include "support/fixture.h"

namespace dbwire::test {
namespace {

// The names file the build was configured with, read the way the library
// reads it.
const char* const kNames[] = {
#include "database_names.inc"
};
// The tests below index kNames with numbers up to DBWIRE_DATABASE_COUNT - 1, so a names file of
// another size has to stop the build. A missing comma is caught too: two adjacent literals fuse
// into one, and the count falls by one.
static_assert(sizeof kNames / sizeof kNames[0] == DBWIRE_DATABASE_COUNT);

using DatabasesTest = ServerTest;

TEST_F(DatabasesTest, EveryExportSendsItsRow) {
  struct Row {
    const char* name;
    // The lambdas capture nothing, which lets them convert to plain function pointers; the
    // fixture's handle therefore comes in as an argument.
    std::int32_t (*call)(std::int32_t handle);
    Expected request;
  };
  const Row rows[] = {
      {"OpenDbExA", [](std::int32_t h) { return OpenDbExA(h, 3, "abc", 0); }, {15, 3, 0, 0, Z("abc")}},
      {"OpenDbExA passes any mode",
       [](std::int32_t h) { return OpenDbExA(h, 3, "abc", -7); },
       {15, 3, 0, -7, Z("abc")}},
      {"OpenDbEx", [](std::int32_t h) { return OpenDbEx(h, 3, "abc"); }, {15, 3, 0, 1, Z("abc")}},
      {"OpenDbEx with an empty name", [](std::int32_t h) { return OpenDbEx(h, 4, ""); }, {15, 4, 0, 1, Z("")}},
      {"OpenDb", [](std::int32_t h) { return OpenDb(h, 13); }, {15, 13, 0, 1, Z(kNames[13])}},
      {"CloseDb", [](std::int32_t h) { return CloseDb(h, 7); }, {16, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the earlier rows' requests, so that the count of one below holds for this row alone.
    server.ClearRequests();
    ts::Reply r;
    // Neither 0 nor a likely local error, so getting it back shows that the call returns the
    // server's status.
    r.status = 4242;
    r.payload = Bytes("released unread");
    server.ScriptNext(r);
    EXPECT_EQ(row.call(handle), 4242);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The four payload bytes are "abc" and its terminating zero, which leaves 56 for the header.
    ExpectRequest(sent[0], row.request);  // OpenDbEx(3, "abc"): length 60, payloadLength 4
  }
}

TEST_F(DatabasesTest, OpenDbSendsEachEntryOfTheTableAsOpenDbExWould) {
  for (std::int32_t i = 0; i < DBWIRE_DATABASE_COUNT; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(std::strlen(kNames[i]), 0u);
    server.ClearRequests();
    EXPECT_EQ(OpenDb(handle, i), 0);
    EXPECT_EQ(OpenDbEx(handle, i, kNames[i]), 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ExpectRequest(sent[0], {15, i, 0, 1, Z(kNames[i])});
    // The line above ties OpenDb's request to the table; this ties OpenDbEx's name bytes to the
    // same entry.
    EXPECT_EQ(sent[0].payload, sent[1].payload);
  }
}

// The handle is connected here, so the refusal comes from the number alone: -1 and the count
// itself lie just outside the table.
TEST_F(DatabasesTest, ANumberWithoutANameIsNotSent) {
  EXPECT_EQ(OpenDb(handle, -1), ErrNameEmpty);
  EXPECT_EQ(OpenDb(handle, DBWIRE_DATABASE_COUNT), ErrNameEmpty);
  EXPECT_EQ(OpenDb(handle, INT32_MIN), ErrNameEmpty);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DatabasesTest, BadAndUnconnectedHandlersSendNothing) {
  std::int32_t (*const calls[])(std::int32_t) = {
      [](std::int32_t h) { return OpenDbExA(h, 0, "x", 1); },
      [](std::int32_t h) { return OpenDbEx(h, 0, "x"); },
      [](std::int32_t h) { return OpenDb(h, 0); },
      [](std::int32_t h) { return CloseDb(h, 0); },
  };
  // Created but never connected, which separates ErrNotConnected from ErrBadHandle.
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  for (auto call : calls) {
    EXPECT_EQ(call(-1), ErrBadHandle);
    EXPECT_EQ(call(256), ErrBadHandle);
    EXPECT_EQ(call(fresh + 1), ErrBadHandle);  // a number no handler holds
    EXPECT_EQ(call(fresh), ErrNotConnected);
  }
  EXPECT_EQ(FreeDbHandler(fresh), ErrNotConnected);
  // Checked once, after the loop, so it covers all sixteen calls.
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace dbwire::test
