// The address grammar, name resolution and connecting over IPv4 and IPv6.
#include <gtest/gtest.h>

#include <cstring>

#include "api/handler_table.h"
#include "dbwire.h"
#include "support/fixture.h"
#include "transport/address.h"

namespace dbwire {
namespace {

// The port comes back as text, so "dbhost" and "dbhost:" both give an empty one, and port 0 is
// accepted here although connecting to it fails later. A bare "::1" or "fe80::1:2" is taken whole
// as the host, its last group not read as a port.
TEST(SplitAddress, Grammar) {
  struct Case {
    const char* text;
    bool accepted;
    const char* host;
    const char* port;
  } cases[] = {
      {"dbhost", true, "dbhost", ""},
      {"dbhost:80", true, "dbhost", "80"},
      {"dbhost:", true, "dbhost", ""},
      {"10.1.2.3:80", true, "10.1.2.3", "80"},
      {"::1", true, "::1", ""},
      {"fe80::1:2", true, "fe80::1:2", ""},
      {"[::1]:80", true, "::1", "80"},
      {"[fe80::1]:", true, "fe80::1", ""},
      {"dbhost:65535", true, "dbhost", "65535"},
      {"dbhost:0", true, "dbhost", "0"},
      {"dbhost:8a0", false, "", ""},
      {"dbhost:-1", false, "", ""},
      {"dbhost:65536", false, "", ""},
      {"dbhost:99999999999", false, "", ""},
      {"[::1]", false, "", ""},  // split at its last colon: port text "1]"
      {"", true, "", ""},
  };
  for (const Case& c : cases) {
    SplitResult r = SplitAddress(c.text);
    EXPECT_EQ(r.accepted, c.accepted) << c.text;
    // For a refused text only the refusal counts; host and port are not looked at.
    if (c.accepted) {
      EXPECT_EQ(r.host, c.host) << c.text;
      EXPECT_EQ(r.port, c.port) << c.text;
    }
  }
}

// A resolver that knows one name, so failures need no outside name server.
int FakeResolver(const char* name, platform::Family wanted, platform::Family* found, std::uint8_t a[16]) {
  // A request for IPv6 alone fails even for the known name, since the answer below is an IPv4
  // address.
  if (std::strcmp(name, "dbhost") == 0 && wanted != platform::Family::IPv6) {
    *found = platform::Family::IPv4;
    a[0] = 127;
    a[3] = 1;
    return 0;
  }
  return platform::kWsaHOST_NOT_FOUND;
}

// Runs a test with the fake resolver in place and a fresh, unconnected handler. TearDown takes the
// resolver out again, so later tests do not inherit it, and frees whichever handler handle names
// by then.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetResolverForTesting(&FakeResolver);
    ASSERT_EQ(CreateDbHandler(&handle), 0);
  }
  void TearDown() override {
    platform::SetResolverForTesting(nullptr);
    FreeDbHandler(handle);
  }
  // Looks the slot up at each use and keeps no pointer, because a test may free the handler and
  // create another. It must not be called while handle names no live handler.
  DbHandler& Handler() { return *State().table->slots[handle].handler; }
  std::int32_t handle = -1;
};

TEST_F(ConnectTest, RejectedAddressesCreateNoSocket) {
  for (const char* bad : {"dbhost:8a0", "dbhost:-1", "dbhost:65536", "[::1]"}) {
    EXPECT_EQ(Connect(handle, bad), ErrBadAddress) << bad;
    EXPECT_FALSE(Handler().Connected());
  }
  // None of the refused texts has changed the port: it is still the default.
  EXPECT_EQ(Handler().port(), 39421);
}

TEST_F(ConnectTest, UnresolvableNameGivesTheResolverCode) {
  // The resolver's code 11001 is moved by 10000 and negated, giving -21001. Socket errors follow
  // the same pattern: a refused connection, 10061, becomes -20061.
  EXPECT_EQ(Connect(handle, "nosuchhost:81"), -(11001 + 10000));
  EXPECT_FALSE(Handler().Connected());
  EXPECT_EQ(Handler().port(), 81);  // a valid port text is kept all the same
}

TEST_F(ConnectTest, PortOfAFailedConnectIsUsedNextTime) {
  testserver::Server server;
  ASSERT_TRUE(server.Start());
  std::string withPort = "dbhost:" + std::to_string(server.port());
  // Port 0 cannot be connected to.
  EXPECT_EQ(Connect(handle, "dbhost:0"), -20061);
  EXPECT_FALSE(Handler().Connected());
  // The failed attempt has not used up the handler: the same handle connects at the next call.
  EXPECT_EQ(Connect(handle, withPort.c_str()), 0);
  FreeDbHandler(handle);
  ASSERT_EQ(CreateDbHandler(&handle), 0);
  EXPECT_EQ(Connect(handle, ("dbhost:" + std::to_string(server.port())).c_str()), 0);
  // This reads the new handler, since handle was freed and created again above.
  EXPECT_EQ(Handler().port(), server.port());
}

TEST_F(ConnectTest, RefusedConnectionIsTheSameCodeEverywhere) {
  // The fake resolver answers for "dbhost" alone, so this test, which connects to a numeric
  // address, runs without it.
  platform::SetResolverForTesting(nullptr);
  // Find a port nobody listens on: start a server, note its port, stop it.
  std::uint16_t port;
  {
    // The inner scope destroys the server before the connection is tried, while the port number
    // outlives it.
    testserver::Server s;
    ASSERT_TRUE(s.Start());
    port = s.port();
  }
  EXPECT_EQ(Connect(handle, ("127.0.0.1:" + std::to_string(port)).c_str()), -20061);
  EXPECT_FALSE(Handler().Connected());
}

struct FamilyCase {
  const char* name;
  bool ipv4, ipv6;  // the families the server listens on
  // A plain function pointer, so the lambdas given for it below cannot capture anything.
  std::string (*address)(std::uint16_t);
};

class ConnectFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ConnectFamilyTest, OpeningMessageAndTemplate) {
  testserver::Options options;
  options.ipv4 = GetParam().ipv4;
  options.ipv6 = GetParam().ipv6;
  testserver::Server server(options);
  if (!server.Start()) GTEST_SKIP() << "no loopback for this family";
  std::array<std::uint8_t, 16> given{};
  // Marks at both ends make the scripted address differ from either loopback address, so an
  // address taken from the reply cannot be mistaken for the one sent.
  given[0] = 0xAB;
  given[15] = 0xCD;
  // A status of 99 would fail the connection if it were examined; Connect must still return 0.
  server.ScriptOnce(OpHello, {.status = 99, .clientAddress = given, .clientId = 4242});
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_EQ(Connect(h, GetParam().address(server.port()).c_str()), 0);  // status not examined
  auto hello = server.Requests().at(0);
  EXPECT_EQ(hello.header.opcode, OpHello);
  // The client id is handed out by the reply to this message, so the request itself carries 0. Its
  // length of 56 is the header alone, without a payload.
  EXPECT_EQ(hello.header.clientId, 0);
  EXPECT_EQ(hello.header.length, 56u);
  // The loopback address of the family the connection took: "localhost"
  // may resolve to either first (many systems' hosts files give ::1 first).
  std::array<std::uint8_t, 16> loopback4{127, 0, 0, 1}, loopback6{};
  loopback6[15] = 1;
  const auto& sent = hello.header.clientAddress;
  // Listening on one family fixes which loopback address must have been sent. With both, as for
  // "localhost", neither of these two checks applies and the one after them accepts either
  // address.
  if (!GetParam().ipv6) {
    EXPECT_EQ(sent, loopback4);
  }
  if (!GetParam().ipv4) {
    EXPECT_EQ(sent, loopback6);
  }
  EXPECT_TRUE(sent == loopback4 || sent == loopback6);
  // Every later request carries what the opening reply gave.
  DbHandler& handler = *State().table->slots[h].handler;
  EXPECT_EQ(handler.headerTemplate().clientId, 4242);
  EXPECT_EQ(handler.headerTemplate().clientAddress, given);
  EXPECT_GT(handler.sendBufferSize(), 0u);
  // The test has made no call of its own since Connect, so Connect sent this second request
  // itself, already with the id and address from the opening reply.
  auto version = server.Requests().at(1);
  EXPECT_EQ(version.header.clientId, 4242);
  EXPECT_EQ(version.header.clientAddress, given);
  EXPECT_EQ(version.header.clientTag, handler.headerTemplate().clientTag);
  FreeDbHandler(h);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ConnectFamilyTest,
    ::testing::Values(
        FamilyCase{"ipv4", true, false, [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); }},
        FamilyCase{"localhost", true, true, [](std::uint16_t p) { return "localhost:" + std::to_string(p); }},
        FamilyCase{"ipv6", false, true, [](std::uint16_t p) { return "[::1]:" + std::to_string(p); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ConnectDefaultPort, BareIPv6UsesTheDefaultPort) {
  // Listening on the default port may be impossible here; the test only
  // asserts what a bare "::1" means when it is possible.
  testserver::Options options;
  // With IPv4 off, a successful connection must have gone to ::1 on the default port.
  options.ipv4 = false;
  options.ipv6 = true;
  options.port = DBWIRE_DEFAULT_PORT;
  testserver::Server server(options);
  if (!server.Start()) GTEST_SKIP() << "port 39421 on ::1 is taken";
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(Connect(h, "::1"), 0);
  FreeDbHandler(h);
}

// The header is 56 bytes, so a close after 20 falls inside it and gives ErrBadReply. A close after
// 58 leaves a whole header and two of the four payload bytes, which gives ErrPeerClosed. A reply
// that merely arrives in pieces is put together and succeeds.
TEST(ConnectFaults, OpeningExchangeFailuresLeaveTheHandlerUnconnected) {
  struct Case {
    const char* what;
    testserver::Reply reply;
    std::int32_t expected;
  } cases[] = {
      {"close at once", {.fault = testserver::Fault::CloseAtOnce}, ErrNotConnected},
      {"close inside the header", {.fault = testserver::Fault::CloseAfterBytes, .faultBytes = 20}, ErrBadReply},
      {"close inside the payload",
       {.payload = {1, 2, 3, 4}, .fault = testserver::Fault::CloseAfterBytes, .faultBytes = 58},
       ErrPeerClosed},
      {"in pieces", {.payload = {1, 2}, .fault = testserver::Fault::Pieces, .faultBytes = 7}, 0},
  };
  for (const Case& c : cases) {
    // A server and a handler of its own for each case, so that a connection cut in one cannot
    // affect the next.
    testserver::Server server;
    ASSERT_TRUE(server.Start());
    server.ScriptOnce(OpHello, c.reply);
    std::int32_t h;
    ASSERT_EQ(CreateDbHandler(&h), 0);
    EXPECT_EQ(Connect(h, ("127.0.0.1:" + std::to_string(server.port())).c_str()), c.expected) << c.what;
    EXPECT_EQ(State().table->slots[h].handler->Connected(), c.expected == 0) << c.what;
    FreeDbHandler(h);
  }
}

}  // namespace
}  // namespace dbwire
