// Users and statuses: each export's request on the wire and what it makes of
// the reply, DropDatabase's log-off of the user's other connections, and the
// exports the library does not provide.
#include <thread>

#include "api/handler_table.h"
#include "ops/logon.h"
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire::test {
namespace {

using ops::CopyText;

// Exercises the user and status exports against a scripted server, using whole UserInfoRecord
// images as payloads. A table covers the single-request exports; the DropDatabase tests then
// follow a sequence: query the status list (106), send a log-off (107) for each matching entry,
// and send the drop (76). Matching compares the list with the user name and client number held for
// the handler, so those tests write the name into its slot first. The remaining tests check
// refusals, failed allocation and the release of the call mutex.
constexpr std::size_t kEntry = sizeof(UserInfoRecord);

// A status-list entry as the server sends it.
std::vector<std::uint8_t> Entry(const char* user, std::int32_t clientId, std::uint8_t keepFlag = 0) {
  UserInfoRecord e;
  // The record goes out as raw bytes, so zeroing it first gives padding and unset fields a fixed
  // value and leaves short names terminated.
  std::memset(&e, 0, sizeof e);
  std::strncpy(e.logonText1, "name", sizeof e.logonText1);
  // This is the name DropDatabase compares with the logonText4 in the handler's slot, ignoring
  // letter case.
  std::strncpy(e.logonText4, user, sizeof e.logonText4);
  e.clientId = clientId;
  // A non-zero value marks a connection that DropDatabase must leave logged on.
  e.keepFlag = keepFlag;
  std::strncpy(e.programName, "app.exe", sizeof e.programName);
  return BlockBytes(&e, sizeof e);
}

class UsersTest : public ServerTest {
 protected:
  // Returns a reference into the library's own table, so a test can change the slot as well as
  // read it. It needs the table to exist and the handle to be a valid index.
  HandlerSlot& Slot() { return State().table->slots[handle]; }
  std::int32_t OwnClientId() { return Slot().handler->headerTemplate().clientId; }
};

TEST_F(UsersTest, EachExportSendsItsRowAndTakesItsReply) {
  const std::int32_t h = handle;
  // Shared by the GetUserInfo rows: the non-zero status row expects the 0x11 bytes that the
  // oversized reply before it left here, so their order matters.
  Guarded info(DBWIRE_USER_INFO_MAX);
  void* block = nullptr;
  std::uint32_t length = 0xDEAD;
  const auto statuses = Concat({Entry("a", 1), Entry("b", 2), Entry("c", 3)});

  UserInfoRecord record;
  // A fill that differs from the stamped values, so a byte changed outside the stamped range shows
  // up in the comparison.
  std::memset(&record, 0x5C, sizeof record);
  std::vector<std::uint8_t> stamped = BlockBytes(&record, sizeof record);
  // Covers offsets 96 to 116: five 32-bit values take 20 bytes and are filled in below, and the
  // byte at 116 is expected to be zero. Everything outside this range must keep the 0x5C fill. The
  // export must put the same image in the caller's record, even when the server answers with
  // status 4.
  const std::uint8_t fields[21] = {0};
  std::memcpy(stamped.data() + 96, fields, sizeof fields);
  PutI32(stamped.data() + 96, ErrBadHandle);  // connected, never logged on
  PutU32(stamped.data() + 100, Slot().handler->headerTemplate().clientTag);
  PutI32(stamped.data() + 104, OwnClientId());
  PutI32(stamped.data() + 108, 1);
  PutI32(stamped.data() + 112, 1);

  UserInfoRecord killed;
  // Only the client number may reach the wire. With 0xFF everywhere else, a byte taken from
  // another field would spoil the expected 7, 0, 0, 0.
  std::memset(&killed, 0xFF, sizeof killed);
  killed.clientId = 7;

  const Case cases[] = {
      {"GetUserInfo short reply",
       [&] { return GetUserInfo(h, info.data()); },
       {54},
       {.payload = Bytes("me")},
       0,
       [&] {
         // Two bytes arrive and two are written; nothing is terminated or cleared behind them.
         auto want = std::vector<std::uint8_t>(DBWIRE_USER_INFO_MAX, 0xAB);
         want[0] = 'm', want[1] = 'e';
         EXPECT_EQ(info.contents(), want);
       }},
      {"GetUserInfo reply beyond one record",
       [&] { return GetUserInfo(h, info.data()); },
       {54},
       {.payload = std::vector<std::uint8_t>(600, 0x11)},
       0,
       [&] {
         EXPECT_EQ(info.contents(), std::vector<std::uint8_t>(DBWIRE_USER_INFO_MAX, 0x11));
         EXPECT_TRUE(info.GuardIntact());
       }},
      {"GetUserInfo non-zero status copies nothing",
       [&] { return GetUserInfo(h, info.data()); },
       {54},
       {.status = 9, .payload = Bytes("zz")},
       9,
       [&] { EXPECT_EQ(info.contents(), std::vector<std::uint8_t>(DBWIRE_USER_INFO_MAX, 0x11)); }},
      {"GetUserInfo null buffer",
       [&] { return GetUserInfo(h, nullptr); },
       {54},
       {.payload = Bytes("x")},
       ErrNoMemory},
      {"SetUserInfo stamps five fields",
       [&] { return SetUserInfo(h, &record); },
       {108, 0, 0, 0, stamped},
       {.status = 4},
       4,
       [&] { EXPECT_EQ(BlockBytes(&record, sizeof record), stamped); }},
      {"GetMaxuser status is the answer", [&] { return GetMaxuser(h); }, {56}, {.status = 25, .param1 = 9}, 25},
      {"GetMaxuser zero", [&] { return GetMaxuser(h); }, {56}, {}, 0},
      {"GetStatuses three entries",
       [&] { return GetStatuses(h, &block, &length); },
       {106},
       {.payload = statuses},
       0,
       [&] {
         // Fatal, since the comparison below reads through the pointer. The block belongs to the
         // caller, who releases it with FreePtr.
         ASSERT_NE(block, nullptr);
         EXPECT_EQ(length, 3 * kEntry);
         EXPECT_EQ(BlockBytes(block, length), statuses);
         FreePtr(block);
       }},
      {"KillUser sends the client number with payloadLength 0",
       [&] { return KillUser(h, &killed); },
       {107, 0, 0, 0, {7, 0, 0, 0}, 0},
       {.status = 3},
       3},
  };
  RunCases(cases);
  // Ties the record's size to the public constant, which callers use to size the GetUserInfo
  // buffer.
  EXPECT_EQ(sizeof(UserInfoRecord), static_cast<std::size_t>(DBWIRE_USER_INFO_MAX));
}

TEST_F(UsersTest, RefusalsLeaveOutputsAndRecordAlone) {
  std::uint32_t length = 0xDEAD;
  void* block = &length;
  server.Script(106, {.status = 8, .payload = Bytes("list")});
  EXPECT_EQ(GetStatuses(handle, &block, &length), 8);
  EXPECT_EQ(block, &length);
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(SetUserInfo(handle, nullptr), ErrNoMemory);
  EXPECT_EQ(KillUser(handle, nullptr), ErrNoMemory);
  // The one request is the GetStatuses query; both null records were refused before sending.
  EXPECT_EQ(Sent().size(), 1u);

  // A handler with no connection sends nothing and leaves the record as it
  // was filled.
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  UserInfoRecord record;
  std::memset(&record, 0x5C, sizeof record);
  EXPECT_EQ(SetUserInfo(fresh, &record), ErrNotConnected);
  // The connection is checked before the stamping, so the caller's record keeps its fill.
  EXPECT_EQ(BlockBytes(&record, sizeof record), std::vector<std::uint8_t>(kEntry, 0x5C));
  EXPECT_EQ(GetMaxuser(fresh), ErrNotConnected);                    // LockedInUse
  EXPECT_EQ(GetStatuses(fresh, &block, &length), ErrNotConnected);  // LockedFull
  FreeDbHandler(fresh);
  // The same handle number gave ErrNotConnected while the handler existed; once freed, it is no
  // longer a valid handle.
  EXPECT_EQ(GetMaxuser(fresh), ErrBadHandle);
  EXPECT_EQ(GetStatuses(-1, &block, &length), ErrBadHandle);
  EXPECT_EQ(block, &length);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(UsersTest, UnsupportedExportsTakeTheLockAndSendNothing) {
  EXPECT_EQ(GetUserStatus(handle, 1), ErrNotSupported);
  EXPECT_EQ(GetUserCount(), ErrNotSupported);
  EXPECT_EQ(RefreshUser(1), ErrNotSupported);
  // Each released the mutex: another thread gets it at once.
  std::int32_t fromThread = -1;
  // The call has to come from another thread: one on this thread could succeed even while this
  // thread still held the mutex.
  std::thread([&] { fromThread = GetUserCount(); }).join();
  EXPECT_EQ(fromThread, ErrNotSupported);
  EXPECT_TRUE(Sent().empty());
}

// A plain TEST, so the ServerTest set-up does not run. The lock step comes before the unsupported
// answer, which is why the result here is ErrBusy and not ErrNotSupported.
TEST(UsersNoTable, UnsupportedExportsAreBusyWithoutTheMutex) {
  EXPECT_EQ(GetUserCount(), ErrBusy);
  EXPECT_EQ(GetUserStatus(0, 0), ErrBusy);
  EXPECT_EQ(RefreshUser(0), ErrBusy);
}

TEST_F(UsersTest, DropDatabaseLogsOffTheUsersOtherConnectionsFirst) {
  // The fixture connects without logging on, so the user name that the list is matched against has
  // to be put in the slot by hand.
  CopyText(Slot().logon.logonText4, sizeof Slot().logon.logonText4, "Clerk");
  const std::int32_t own = OwnClientId();
  // The only entry logged off is the first: the same user but for letter
  // case. Skipped: this connection, a kept one, another user. The 23 bytes
  // left over are no entry.
  const auto list = Concat({Entry("cLERK", own + 1), Entry("Clerk", own), Entry("clerk", own + 2, 1),
                            Entry("Clerks", own + 3), std::vector<std::uint8_t>(23, 0)});
  server.ScriptOnce(106, {.payload = list});
  server.ScriptOnce(107, {.status = 66});  // a refused log-off stops nothing
  server.ScriptOnce(76, {.status = 5});
  // The caller gets the drop's own status, 5, and not the 66 of the refused log-off.
  EXPECT_EQ(DropDatabase(handle, "stock"), 5);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  ExpectRequest(sent[0], {106});
  std::uint8_t id[4];
  PutI32(id, own + 1);
  // The log-off carries the four-byte client number while its header announces a payload length of
  // 0, as KillUser does.
  ExpectRequest(sent[1], {107, 0, 0, 0, BlockBytes(id, 4), 0});
  ExpectRequest(sent[2], {76, 0, 0, 0, Z("stock")});

  // No other connection: the status query, then the drop.
  server.ClearRequests();
  server.ScriptOnce(106, {.payload = Entry("clerk", own)});
  EXPECT_EQ(DropDatabase(handle, "x"), 0);
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header.opcode, 76);
}

TEST_F(UsersTest, LogOffWalksTheWholeEntriesOfTheAnnouncedList) {
  CopyText(Slot().logon.logonText4, sizeof Slot().logon.logonText4, "clerk");
  const std::int32_t own = OwnClientId();
  const auto two = Concat({Entry("clerk", own + 1), Entry("clerk", own + 2)});  // 754 bytes
  server.ScriptOnce(106, {.payload = two});
  EXPECT_EQ(DropDatabase(handle, "d"), 0);
  EXPECT_EQ(server.RequestsWithOpcode(107).size(), 2u);

  // The same bytes, but the list is 400 of them: one entry and 23 bytes that
  // are none.
  server.ClearRequests();
  // The announced length bounds the walk, not the 754 bytes received: 400 holds one entry of 377
  // bytes, so the second matching entry must not be logged off.
  server.ScriptOnce(106, {.payloadLength = 400, .payload = two});
  EXPECT_EQ(DropDatabase(handle, "d"), 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  std::uint8_t id[4];
  PutI32(id, own + 1);
  ExpectRequest(sent[1], {107, 0, 0, 0, BlockBytes(id, 4), 0});
  EXPECT_EQ(sent[2].header.opcode, 76);
}

TEST_F(UsersTest, DropDatabaseSendsNoDropWhenTheStatusQueryFails) {
  // The failing reply still carries an entry, to show that a list arriving with a non-zero status
  // is not walked.
  server.ScriptOnce(106, {.status = 42, .payload = Entry("x", 1)});
  EXPECT_EQ(DropDatabase(handle, "stock"), 42);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.opcode, 106);

  server.ClearRequests();
  // A null name is refused before the status query, so no connection is logged off for a drop that
  // cannot follow.
  EXPECT_EQ(DropDatabase(handle, nullptr), ErrNoMemory);
  std::int32_t fresh = -1;
  ASSERT_EQ(CreateDbHandler(&fresh), 0);
  EXPECT_EQ(DropDatabase(fresh, "stock"), ErrNotConnected);
  FreeDbHandler(fresh);
  EXPECT_TRUE(Sent().empty());
  // The nested calls released what they took: another thread is not kept out.
  std::int32_t fromThread = -1;
  std::thread([&] { fromThread = GetMaxuser(handle); }).join();
  EXPECT_EQ(fromThread, 0);
}

TEST_F(UsersTest, StatusListAllocationFailureIsNoMemory) {
  std::uint32_t length = 0xDEAD;
  void* block = &length;
  FailAllocationAfterForTesting(0);  // an empty list's result block
  EXPECT_EQ(GetStatuses(handle, &block, &length), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  // The length is written before the allocation is tried, so it becomes 0 even though the call
  // fails, while the block pointer keeps its old value.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block, &length);
}

}  // namespace
}  // namespace dbwire::test
