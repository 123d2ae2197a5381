// Database maintenance: each export's request on the wire and what it makes
// of the reply. DropDatabase's log-off walk is with the users tests.
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

// Checks the maintenance exports in one table of calls, requests and replies, then in separate
// tests for refused arguments, a failed allocation and unusable handlers. The table's cases share
// the output variables declared above it and run in order, so a later case may rely on what an
// earlier one left there. The refusal tests also check that no request reached the server, which
// shows that the arguments and the handle are tested before anything is sent.
class MaintenanceTest : public ServerTest {};

TEST_F(MaintenanceTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  std::int32_t r1 = -1, r2 = -1, r3 = -1;
  void* block = nullptr;
  // A recognisable value that no reply here produces, so a count that was never written stands
  // out.
  std::uint32_t length = 0xDEAD;
  std::vector<std::uint8_t> data(16);
  // Gives 0x00, 0x11, 0x22 and so on up to 15 * 17 = 255, so the 16 bytes all differ and none
  // overflows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 17);

  // Order matters: the GetV3FileInfo case with status 4 expects the sum 6, which is the 1 + 2 + 3
  // left by the case before it. For Restructure, a null or empty name sends -1 in param1 and no
  // name bytes, while a real name sends 0 and goes ahead of the data with its closing zero.
  const Case cases[] = {
      {"ArchiveDb", [&] { return ArchiveDb(h); }, {69}, {.status = 12, .payload = Bytes("ignored")}, 12},
      {"RestoreArchive", [&] { return RestoreArchive(h, "arch-1"); }, {70, 0, 0, 0, Z("arch-1")}, {}, 0},
      {"CreateDatabase 3, 0, 5 characters",
       [&] { return CreateDatabase(h, "abc", "", "defgh"); },
       {75, 0, 0, 0, Concat({Z("abc"), Z(""), Z("defgh")})},
       {},
       0},
      {"CreateTablespace", [&] { return CreateTablespace(h, "ts"); }, {77, 0, 0, 0, Z("ts")}, {.status = 2}, 2},
      {"Reindex", [&] { return Reindex(h, -5); }, {80, -5}, {}, 0},
      {"RestoreTimestamps",
       [&] { return RestoreTimestamps(h, "abc", "", "defgh"); },
       {101, 0, 0, 0, Concat({Z("abc"), Z(""), Z("defgh")})},
       {.status = 7},
       7},
      {"GetV3FileInfo",
       [&] { return GetV3FileInfo(h, "abcd", "efghij", &r1, &r2, &r3); },
       {102, 0, 0, 0, Concat({Z("abcd"), Z("efghij")})},
       {.param1 = 1, .param2 = 2, .param3 = 3},
       0,
       [&] {
         // The three results come from the reply's parameters, not from a payload. Null output
         // pointers are accepted, as a later case shows.
         EXPECT_EQ(r1, 1);
         EXPECT_EQ(r2, 2);
         EXPECT_EQ(r3, 3);
       }},
      {"GetV3FileInfo non-zero status",
       [&] { return GetV3FileInfo(h, "", "", &r1, &r2, &r3); },
       {102, 0, 0, 0, {0, 0}},
       {.status = 4, .param1 = 9, .param2 = 9, .param3 = 9},
       4,
       [&] { EXPECT_EQ(r1 + r2 + r3, 6); }},
      {"GetV3FileInfo null outputs",
       [&] { return GetV3FileInfo(h, "a", "b", nullptr, nullptr, nullptr); },
       {102, 0, 0, 0, Concat({Z("a"), Z("b")})},
       {.param1 = 5},
       0},
      {"GetAllBinaryDescriptor",
       [&] { return GetAllBinaryDescriptor(h, "db", &block, &length); },
       {103, 0, 0, 0, Z("db")},
       {.payload = Bytes("descriptors")},
       0,
       [&] {
         EXPECT_EQ(length, 11u);
         EXPECT_EQ(TakeBlock(block, length), Bytes("descriptors"));
       }},
      {"GetAllBinaryDescriptor empty",
       [&] { return GetAllBinaryDescriptor(h, "db", &block, &length); },
       {103, 0, 0, 0, Z("db")},
       {},
       0,
       [&] {
         // An empty reply still succeeds and still allocates a result block, which the allocation
         // test further down depends on.
         EXPECT_EQ(length, 0u);
         EXPECT_TRUE(TakeBlock(block, length).empty());
       }},
      {"GetAllBinaryDescriptor non-zero status",
       [&] {
         // Set right before the call, so finding 77 afterwards shows that a non-zero status leaves
         // the count alone.
         length = 77;
         return GetAllBinaryDescriptor(h, "", &block, &length);
       },
       {103, 0, 0, 0, Z("")},
       {.status = 3, .payload = Bytes("x")},
       3,
       [&] {
         EXPECT_EQ(block, nullptr);
         EXPECT_EQ(length, 77u);
       }},
      {"Restructure null name",
       [&] { return Restructure(h, nullptr, data.data(), 16); },
       {104, -1, 0, 0, data},
       {},
       0},
      {"Restructure empty name",
       [&] { return Restructure(h, "", data.data(), 16); },
       {104, -1, 0, 0, data},
       {},
       0},
      {"Restructure named",
       [&] { return Restructure(h, "abcd", data.data(), 16); },
       {104, 0, 0, 0, Concat({Z("abcd"), data})},
       {.status = 1},
       1},
      {"Restructure nothing at all", [&] { return Restructure(h, "", nullptr, 0); }, {104, -1}, {}, 0},
  };
  RunCases(cases);
}

TEST_F(MaintenanceTest, NullTextsAndBadCountsAreRefusedBeforeSending) {
  std::int32_t r = 9;
  // Points at a known variable, so the test can tell an untouched pointer from one set to null.
  void* block = &r;
  std::uint32_t length = 0xDEAD;
  EXPECT_EQ(RestoreArchive(handle, nullptr), ErrNoMemory);
  EXPECT_EQ(CreateDatabase(handle, "a", nullptr, "c"), ErrNoMemory);
  EXPECT_EQ(RestoreTimestamps(handle, nullptr, "b", "c"), ErrNoMemory);
  EXPECT_EQ(CreateTablespace(handle, nullptr), ErrNoMemory);
  EXPECT_EQ(GetV3FileInfo(handle, "a", nullptr, &r, &r, &r), ErrNoMemory);
  EXPECT_EQ(GetAllBinaryDescriptor(handle, nullptr, &block, &length), ErrNoMemory);
  // A negative count is refused even with valid data. The next call has a valid count but null
  // data, which is allowed only with a count of 0.
  EXPECT_EQ(Restructure(handle, "db", "data", -1), ErrNoMemory);
  EXPECT_EQ(Restructure(handle, nullptr, nullptr, 4), ErrNoMemory);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(r, 9);
  EXPECT_EQ(block, &r);
  EXPECT_EQ(length, 0xDEADu);
}

// The count is written before the block is allocated. When that allocation fails, the length has
// already gone from 0xDEAD to the reply's 0, while the block pointer keeps its old value.
TEST_F(MaintenanceTest, DescriptorBlockAllocationFailureKeepsTheCount) {
  void* block = &block;
  std::uint32_t length = 0xDEAD;
  server.ScriptOnce(103, {});
  FailAllocationAfterForTesting(0);  // an empty reply's result block
  EXPECT_EQ(GetAllBinaryDescriptor(handle, "db", &block, &length), ErrNoMemory);
  // Switches the forced failure off again, so that it cannot reach allocations made later.
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block, &block);
}

// Takes one handler through two states: created but not connected gives ErrNotConnected, and once
// freed the same number gives ErrBadHandle. Two exports are tried because they go through
// different frames.
TEST_F(MaintenanceTest, FrameRefusals) {
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(ArchiveDb(fresh), ErrNotConnected);              // LockedFull
  EXPECT_EQ(CreateTablespace(fresh, "x"), ErrNotConnected);  // LockedInUse
  FreeDbHandler(fresh);
  EXPECT_EQ(ArchiveDb(fresh), ErrBadHandle);
  EXPECT_EQ(CreateTablespace(fresh, "x"), ErrBadHandle);
  // Slots run from 0 to 255, so 256 is the first number past the table.
  EXPECT_EQ(Reindex(256, 0), ErrBadHandle);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace dbwire::test
