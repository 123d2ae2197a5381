// Connecting, the version check and the logon flows against the test server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/handler_table.h"
#include "dbwire.h"
#include "ops/logon.h"
#include "support/fixture.h"

namespace dbwire {
namespace {

using test::Concat;
using test::Z;
namespace ts = dbwire::testserver;
using ops::OpInitUser;
using ops::OpLogonBlock;
using ops::OpSetOpenMode;
using ops::OpSetUserInfo;

// Runs connects and logons against a server started afresh for each test, then compares the
// recorded requests with the handler's state. RemoteParams creates a handler, connects it and
// makes it the default one; InitUser and SetOpenMode then work on that default. The mode text
// passed to RemoteParams decides whether a logon sends the whole LogonBlock or four separate
// texts. Most tests clear the request log after connecting, so that indexes into it count from the
// logon.
class LogonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  void TearDown() override {
    // Freeing the last handler removes the table itself, so the table is looked up again on each
    // round. The server stops only afterwards, because freeing a connected handler sends a
    // log-off.
    for (int i = 0; i < 256 && State().table; ++i)
      if (State().table->slots[i].inUse) FreeDbHandler(i);
    server.Stop();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // The reference points into the table and is valid only while some handler keeps the table
  // alive.
  LogonBlock& Block(std::int32_t h) { return State().table->slots[h].logon; }
  DbHandler& Handler(std::int32_t h) { return *State().table->slots[h].handler; }
  static UserInfoRecord AsUserInfo(const ts::Request& r) {
    UserInfoRecord u{};
    EXPECT_EQ(r.payload.size(), sizeof u);
    // The size check above does not stop the test, so the copy is limited to the bytes that
    // arrived. The rest of the record stays zero.
    std::memcpy(&u, r.payload.data(), std::min(r.payload.size(), sizeof u));
    return u;
  }

  ts::Server server;
};

TEST_F(LogonTest, RemoteParamsInitExThenInitUserSendsTheBlock) {
  // The exact text "init_ex" switches the block logon on. The open mode "s" and the two flags
  // checked below come from this call, not from the test.
  ASSERT_EQ(RemoteParams("init_ex", Address().c_str(), 0, 0, 0), 0);
  std::int32_t h = State().defaultHandle;
  EXPECT_EQ(h, 0);
  // Starts as all zeros because memcmp covers the unused bytes too: stray bytes after a text's end
  // would fail the comparison.
  LogonBlock expected{};
  std::strcpy(expected.serverAddress, Address().c_str());
  std::strcpy(expected.openModeText, "s");
  expected.openFlag1 = 1;
  expected.openFlag2 = 1;
  EXPECT_EQ(std::memcmp(&Block(h), &expected, sizeof expected), 0);

  server.ClearRequests();
  EXPECT_EQ(InitUser("alice", "pw", "three", "four"), h);
  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header.opcode, OpSetUserInfo);
  EXPECT_EQ(sent[1].header.opcode, OpLogonBlock);
  EXPECT_EQ(sent[2].header.opcode, OpSetUserInfo);
  // InitUser fills in size and version along with the texts. Before the logon both were still
  // zero, as the first comparison shows.
  expected.blockSize = 251;
  expected.blockVersion = 4;
  std::strcpy(expected.logonText1, "alice");
  std::strcpy(expected.logonText2, "pw");
  std::strcpy(expected.logonText3, "three");
  std::strcpy(expected.logonText4, "four");
  // Must stop the test on a wrong size, since the memcmp below reads 251 bytes.
  ASSERT_EQ(sent[1].payload.size(), 251u);
  EXPECT_EQ(std::memcmp(sent[1].payload.data(), &expected, 251), 0);
}

TEST_F(LogonTest, PlainLogonSendsTheFourTextsAndTwoUserInfos) {
  ASSERT_EQ(RemoteParams("INIT_EX", Address().c_str(), 0, 0, 0), 0);  // not the exact word
  std::int32_t h = State().defaultHandle;
  server.ClearRequests();
  server.ScriptOnce(OpInitUser, {.status = 256});  // 0 to 256 is success here
  EXPECT_EQ(InitUser("a", "bc", "", "d"), h);
  auto sent = server.Requests();
  ASSERT_EQ(sent.size(), 3u);
  // Each text ends in a zero and an empty one is that zero alone, so the four texts take 2 + 3 + 1
  // + 2 = 8 bytes.
  test::ExpectRequest(sent[1], {.opcode = OpInitUser, .payload = {'a', 0, 'b', 'c', 0, 0, 'd', 0}});

  // One record goes out before the logon and one after it, so the second can carry the logon's own
  // status.
  UserInfoRecord first = AsUserInfo(sent[0]), second = AsUserInfo(sent[2]);
  EXPECT_EQ(first.logonResult, ErrBadHandle);  // a fresh handler's previous result
  EXPECT_EQ(second.logonResult, 256);
  EXPECT_STREQ(first.logonText1, "a");
  EXPECT_STREQ(first.logonText2, "bc");
  EXPECT_STREQ(first.logonText4, "d");
  EXPECT_EQ(first.mark1, 1);
  EXPECT_EQ(first.mark2, 1);
  EXPECT_EQ(first.keepFlag, 0);
  EXPECT_EQ(first.clientTag, Handler(h).headerTemplate().clientTag);
  EXPECT_EQ(first.clientId, Handler(h).headerTemplate().clientId);
#ifdef _WIN32
  EXPECT_STREQ(first.programName, "logon_test.exe");
#else
  EXPECT_STREQ(first.programName, "logon_test");
#endif
  // Bytes after each text's zero are zero.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&first);
  // "a" and its zero fill bytes 0 and 1, which leaves bytes 2 to 31 of the 32-byte field to check.
  EXPECT_TRUE(std::all_of(raw + 2, raw + 32, [](std::uint8_t b) { return b == 0; }));
  // The length in the header counts the header too: 56 bytes plus the 377-byte record.
  EXPECT_EQ(sent[0].header.length, 56u + 377u);
}

// Tests both sides of each limit. A plain logon succeeds up to 256 but a block logon only up to
// 255, so the same 256 passes in one mode and fails in the other.
TEST_F(LogonTest, LogonStatusRanges) {
  struct Case {
    const char* mode;
    std::int32_t opcode, status;
    bool success;
  } cases[] = {
      {"plain", OpInitUser, 256, true},      {"plain", OpInitUser, 257, false},
      {"plain", OpInitUser, -1, false},      {"init_ex", OpLogonBlock, 255, true},
      {"init_ex", OpLogonBlock, 256, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RemoteParams(c.mode, Address().c_str(), 0, 0, 0), 0);
    std::int32_t h = State().defaultHandle;
    server.ScriptOnce(c.opcode, {.status = c.status});
    server.ClearRequests();
    std::int32_t r = InitUser("u", "p", "t", "f");
    // Success returns the handler's number and refusal the raw status, so a positive result alone
    // does not mean failure.
    EXPECT_EQ(r, c.success ? h : c.status) << c.mode << " " << c.status;
    // The status is stored on success as well, so 256 can be read here although InitUser returned
    // the handler.
    EXPECT_EQ(Handler(h).logonResult, c.status);
    // A refused logon sends no second user information.
    EXPECT_EQ(server.Requests().size(), c.success ? 3u : 2u);
    FreeDbHandler(h);
  }
}

TEST_F(LogonTest, LongTextsAreCutAt31Characters) {
  ASSERT_EQ(RemoteParams("init_ex", Address().c_str(), 0, 0, 0), 0);
  std::string longText(40, 'x');
  std::int32_t h = State().defaultHandle;
  // With the block mode on, the values go into the slot's block. The 40 characters become 31 plus
  // the closing zero, which fills a 32-byte field.
  ASSERT_EQ(SetOpenMode(longText.c_str(), 7, 8, "ignored", 9), 0);
  EXPECT_EQ(InitUser(longText.c_str(), "p", longText.c_str(), "f"), h);
  EXPECT_EQ(std::string(Block(h).logonText1), std::string(31, 'x'));
  EXPECT_EQ(std::string(Block(h).openModeText), std::string(31, 'x'));
  EXPECT_EQ(std::string(Block(h).logonText3), std::string(31, 'x'));
  EXPECT_EQ(Block(h).openFlag1, 7);
  EXPECT_EQ(Block(h).openFlag2, 8);
  EXPECT_EQ(Block(h).openFlag3, 9);
  EXPECT_STREQ(Block(h).logonText2, "p");  // the next field is intact
}

TEST_F(LogonTest, SetOpenModeWithTheModeOffSendsThe67ByteBlock) {
  ASSERT_EQ(RemoteParams("", Address().c_str(), 0, 0, 0), 0);
  server.ClearRequests();
  server.ScriptOnce(OpSetOpenMode, {.status = 4});
  EXPECT_EQ(SetOpenMode("rw", 0x101, 2, "t2", 3), 4);
  // The layout is 32 bytes of text, two flag bytes, 32 bytes of text and one flag byte: 32 + 2 +
  // 32 + 1 = 67.
  std::vector<std::uint8_t> payload(67, 0);
  payload[0] = 'r';
  payload[1] = 'w';
  payload[32] = 1;  // the low byte only
  payload[33] = 2;
  payload[34] = 't';
  payload[35] = '2';
  payload[66] = 3;
  test::ExpectRequest(server.Requests().at(0), {.opcode = OpSetOpenMode, .payload = payload});
}

TEST_F(LogonTest, VersionCheckComparesMajorMinorBuild) {
  VersionRecord own;
  std::int32_t probe;
  ASSERT_EQ(CreateDbHandler(&probe), 0);
  ASSERT_TRUE(ops::OwnVersion(State().modulePath, &own));
  struct Case {
    std::int32_t major, minor, build, revision, expected;
  };
  std::vector<Case> cases = {
      {own.major, own.minor, own.build, own.revision, 0},
      {own.major, own.minor, own.build, own.revision + 1, 0},
      {own.major, own.minor, own.build + 1, own.revision, ErrVersionMismatch},
      {own.major + 1, own.minor, own.build, own.revision, ErrVersionMismatch},
  };
  // The default build speaks to the servers that 1.0's library passed:
  // 1.0.0 with any revision; not the product version (1.1 and later), nor
  // 1.0.1.
  if (DBWIRE_TEST_SERVER_VERSION_IS_DEFAULT) {
    cases.insert(cases.end(), {
                                  {1, 0, 0, 0, 0},
                                  {1, 0, 0, 1, 0},
                                  {1, 0, 0, 65535, 0},
                                  {1, 0, 1, 0, ErrVersionMismatch},
                                  {1, 1, 0, 0, ErrVersionMismatch},  // the product version of this release
                                  {0, 0, 0, 0, ErrVersionMismatch},
                                  {2, 0, 0, 0, ErrVersionMismatch},
                              });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build << "." << c.revision);
    server.SetVersion(c.major, c.minor, c.build, c.revision);
    std::int32_t h;
    ASSERT_EQ(CreateDbHandler(&h), 0);
    EXPECT_EQ(Connect(h, Address().c_str()), c.expected);
    // Connected either way; a second connect neither connects nor checks.
    server.ClearRequests();
    EXPECT_EQ(Connect(h, Address().c_str()), 0);
    EXPECT_TRUE(server.Requests().empty());
    FreeDbHandler(h);
  }
  // A failed query, and a reply too short to hold a version.
  server.ScriptOnce(83, {.status = 12});
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(Connect(h, Address().c_str()), 12);
  FreeDbHandler(h);
  server.ScriptOnce(83, {.payload = {0, 0, 0, 0, 1, 0, 0, 0}});
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(Connect(h, Address().c_str()), ErrVersionMismatch);
  FreeDbHandler(h);
  FreeDbHandler(probe);
}

TEST_F(LogonTest, InitUserExUpgradesAVersion2Block) {
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  LogonBlock block{};
  block.blockSize = 240;
  block.blockVersion = 2;
  std::strcpy(block.logonText1, "bob");
  std::strcpy(block.serverAddress, Address().c_str());
  block.option207 = 77;
  // The handler was never connected: the call takes the address from the block and connects first.
  EXPECT_EQ(InitUserEx(h, &block), 0);
  auto logons = server.RequestsWithOpcode(OpLogonBlock);
  ASSERT_EQ(logons.size(), 1u);
  LogonBlock sent;
  std::memcpy(&sent, logons[0].payload.data(), 251);
  // The size grows from 240 to 251 but the version stays 2, so the two fields no longer describe
  // the same layout.
  EXPECT_EQ(sent.blockSize, 251);
  EXPECT_EQ(sent.blockVersion, 2);
  // Unary plus makes a promoted copy, so the macro gets a plain value instead of a reference to
  // the field.
  EXPECT_EQ(+sent.option207, 77);
  // This 5 and the 17 below are filled in by the call, since the block went in with zeros there.
  // option207 keeps the caller's 77.
  EXPECT_EQ(+sent.option247, 5);
  EXPECT_EQ(+sent.option243, 17);
  EXPECT_EQ(+sent.option211, 0);
  EXPECT_STREQ(sent.logonText1, "bob");
  EXPECT_EQ(server.RequestsWithOpcode(OpSetUserInfo).size(), 1u);  // sent once only
  EXPECT_EQ(InitUserEx(h, nullptr), ErrNoMemory);
  EXPECT_EQ(InitUserEx(99, &block), ErrBadHandle);
}

TEST_F(LogonTest, UnsupportedExportsNeedTheDefaultHandler) {
  // No default handler has been set at this point. Once RemoteParams sets one, the same call gets
  // as far as ErrNotSupported.
  EXPECT_EQ(UserLogon(0, 0), ErrBadHandle);
  ASSERT_EQ(RemoteParams("", Address().c_str(), 0, 0, 0), 0);
  EXPECT_EQ(UserLogon(0, 0), ErrNotSupported);
  EXPECT_EQ(ServerLog(0, 0), ErrNotSupported);
}

TEST_F(LogonTest, RemoteParamsKeepsEarlierHandlers) {
  ASSERT_EQ(RemoteParams("", Address().c_str(), 0, 0, 0), 0);
  ASSERT_EQ(RemoteParams("", Address().c_str(), 0, 0, 0), 0);
  // Each call takes a new slot and moves the default to it: 0 first, then 1. The earlier handler
  // stays live until it is freed.
  EXPECT_EQ(State().defaultHandle, 1);
  EXPECT_EQ(State().liveHandlerCount, 2);
  // A failed connect leaves the new handler the default one.
  EXPECT_EQ(RemoteParams("", "127.0.0.1:x", 0, 0, 0), ErrBadAddress);
  EXPECT_EQ(State().defaultHandle, 2);
}

TEST(Version, GetOrvVersionReportsTheServerVersion) {
  std::int32_t kind = 0;
  VersionRecord v{-1, -1, -1, -1};
  EXPECT_EQ(GetOrvVersion(&kind, 16, &v), ErrBadReply);  // no handler ever created
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  for (std::int32_t size : {12, 20}) EXPECT_EQ(GetOrvVersion(&kind, size, &v), ErrBadReply);
  EXPECT_EQ(v.major, -1);
  ASSERT_EQ(GetOrvVersion(&kind, 16, &v), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(v.major, DBWIRE_TEST_SERVER_VERSION_MAJOR);
  EXPECT_EQ(v.minor, DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(v.build, DBWIRE_TEST_SERVER_VERSION_BUILD);
  EXPECT_EQ(v.revision, DBWIRE_TEST_SERVER_VERSION_REVISION);
  FreeDbHandler(h);
}

}  // namespace
}  // namespace dbwire
