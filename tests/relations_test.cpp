// Relation groups: each export's request on the wire and its result.
#include "support/fixture.h"
#include "transport/wire.h"

namespace dbwire::test {
namespace {

class RelationsTest : public ServerTest {};

// Seven values as the 28-byte little-endian link payload.
std::vector<std::uint8_t> Link(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out(4 * values.size());
  std::size_t i = 0;
  for (std::int32_t v : values) PutI32(out.data() + 4 * i++, v);
  return out;
}

TEST_F(RelationsTest, EachExportSendsItsRowAndReturnsTheStatus) {
  const std::int32_t h = handle;
  const Case cases[] = {
      {"NewRelationGroup", [&] { return NewRelationGroup(h, 11, -12); }, {19, 11, -12}, {}, 0},
      {"AddRelationGroup", [&] { return AddRelationGroup(h, 3, 4); }, {20, 3, 4}, {.status = 321}, 321},
      // The link never touches param1..param3; only the opcode tells parent from child.
      {"AddParent",
       [&] { return AddParent(h, 1, 2, 3, 4, 5, 6, 7); },
       {21, 0, 0, 0, Link({1, 2, 3, 4, 5, 6, 7})},
       {},
       0},
      {"AddChild",
       [&] { return AddChild(h, -1, 0x01020304, 3, 4, 5, 6, 7); },
       {22, 0, 0, 0, Link({-1, 0x01020304, 3, 4, 5, 6, 7})},
       {.status = -5},
       -5},
      // Reply data, if any, is dropped unread.
      {"SetRelationGroup",
       [&] { return SetRelationGroup(h, 5, 6, 7); },
       {23, 5, 6, 7},
       {.payload = Bytes("ignored")},
       0},
  };
  RunCases(cases);
  // The documented shape of a parent link: an 84-byte message, 1 in the
  // first word, 7 in the last.
  AddParent(h, 1, 2, 3, 4, 5, 6, 7);
  ts::Request r = Last();
  EXPECT_EQ(r.header.length, 84u);
  ASSERT_EQ(r.payload.size(), 28u);
  EXPECT_EQ(r.payload[0], 1);
  EXPECT_EQ(r.payload[24], 7);
}

TEST_F(RelationsTest, BadOrUnconnectedHandlerSendsNothing) {
  EXPECT_EQ(AddParent(-1, 1, 2, 3, 4, 5, 6, 7), ErrBadHandle);
  EXPECT_EQ(AddParent(256, 1, 2, 3, 4, 5, 6, 7), ErrBadHandle);
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(AddChild(fresh, 1, 2, 3, 4, 5, 6, 7), ErrNotConnected);
  EXPECT_EQ(FreeDbHandler(fresh), ErrNotConnected);
  EXPECT_EQ(AddChild(fresh, 1, 2, 3, 4, 5, 6, 7), ErrBadHandle);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace dbwire::test
