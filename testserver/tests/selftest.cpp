// Checks the test server itself with a plain socket client, so that the
// client library's own tests can trust what it records and sends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dbwire/support/net.h"
#include "dbwire/testserver.h"
#include "raw_client.h"

namespace ts = dbwire::testserver;
namespace net = dbwire::support::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using dbwire::testserver::test::Client;
using dbwire::testserver::test::Message;

// A repeatable pattern: Bytes(3) is 1, 8, 15. The step of 7 is odd, so values repeat only after
// 256 bytes and a lost or shifted byte shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Puts the value together by shifts, lowest byte first, so the result doesn't depend on the host's
// byte order. The caller must make sure that four bytes are there from `at`.
int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                              uint32_t{b[at + 3]} << 24);
}

// Making a socket can succeed on a machine without an IPv6 loopback address, so this also binds to
// it; port 0 lets the system pick a free one.
bool CanUseIpv6() {
  net::Socket s = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == net::kInvalid) return false;
  sockaddr_in6 a = net::Loopback6(0);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  net::Close(s);
  return ok;
}

}  // namespace

TEST(TestServer, HeaderRoundTripIsLittleEndian) {
  ts::MessageHeader h;
  // Four different bytes, so a wrong byte order can't pass: 0x04 must come first and 0x01 last.
  h.length = 0x01020304;
  h.opcode = -2;
  h.status = 7;
  for (size_t i = 0; i < 16; ++i) h.clientAddress[i] = static_cast<uint8_t>(i + 1);
  h.reserved = 9;
  h.clientId = 1001;
  h.clientTag = 0xA0B0C0D0;
  h.param1 = 1;
  h.param2 = -1;
  h.param3 = 3;
  h.payloadLength = 44;
  uint8_t b[56];
  ts::EncodeHeader(h, b);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  // -2 is 0xFFFFFFFE as 32 bits, so its lowest byte is 0xFE.
  EXPECT_EQ(b[4], 0xFE);
  // The fixed offsets pin the layout, which a round trip alone would not: three 4-byte fields put
  // the address at 12, its 16 bytes and two more fields put the tag at 36, and three params later
  // the payload length is at 52.
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(b[36], 0xD0);
  EXPECT_EQ(b[52], 44);
  ts::MessageHeader back = ts::DecodeHeader(b);
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.opcode, -2);
  EXPECT_EQ(back.status, 7);
  EXPECT_EQ(back.clientAddress, h.clientAddress);
  EXPECT_EQ(back.reserved, 9u);
  EXPECT_EQ(back.clientId, 1001);
  EXPECT_EQ(back.clientTag, 0xA0B0C0D0u);
  EXPECT_EQ(back.param2, -1);
  EXPECT_EQ(back.param3, 3);
  EXPECT_EQ(back.payloadLength, 44u);
}

TEST(TestServer, HelloGivesPeerAddressAndFreshClientIdPerConnection) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ASSERT_NE(server.port(), 0);
  // An IPv4 address takes the first four of the 16 bytes; the rest stay zero.
  const std::array<uint8_t, 16> loop4{127, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    Client c(server.port());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
    ts::MessageHeader h = c.Reply();
    EXPECT_EQ(h.length, 56u);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.clientAddress, loop4);
    // The number belongs to the connection and goes up by one for each: 1001, 1002, 1003.
    EXPECT_EQ(h.clientId, 1001 + i);
    // A second Hello on the same connection gets the same number.
    ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
    EXPECT_EQ(c.Reply().clientId, 1001 + i);
    ASSERT_TRUE(c.Send(Message(ts::kOpLogoffUser)));
    h = c.Reply();
    EXPECT_EQ(h.status, 0);
    // The number and address given in the Hello reply are zero in this one.
    EXPECT_EQ(h.clientId, 0);
    EXPECT_EQ(h.clientAddress, (std::array<uint8_t, 16>{}));
  }
  // The client closes at the end of each round, but the server notices in its own time; without
  // this wait the open count could be read too early. ConnectionCount still includes the closed
  // ones.
  EXPECT_TRUE(server.WaitForClosedConnections(3, 3000));
  EXPECT_EQ(server.ConnectionCount(), 3);
  EXPECT_EQ(server.OpenConnectionCount(), 0);
}

TEST(TestServer, ScriptedHelloKeepsDefaultsForFieldsItLeavesUnset) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  // The address is left unset, so the peer's own must still be filled in, while the set client
  // number replaces the usual 1001.
  ts::Reply r;
  r.status = 5;
  r.clientId = 42;
  server.ScriptOnce(ts::kOpHello, r);
  Client c(server.port());
  ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
  ts::MessageHeader h = c.Reply();
  EXPECT_EQ(h.status, 5);
  EXPECT_EQ(h.clientId, 42);
  EXPECT_EQ(h.clientAddress, (std::array<uint8_t, 16>{127, 0, 0, 1}));
}

TEST(TestServer, VersionReply) {
  ts::Options o;
  EXPECT_EQ(o.version, (std::array<int32_t, 4>{DBWIRE_FILE_VERSION_MAJOR, DBWIRE_FILE_VERSION_MINOR,
                                               DBWIRE_FILE_VERSION_BUILD, DBWIRE_FILE_VERSION_REVISION}));
  o.version = {7, 8, 9, 10};
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  Client c(server.port());
  ASSERT_TRUE(c.Send(Message(ts::kOpVersionQuery)));
  std::vector<uint8_t> p;
  ts::MessageHeader h = c.Reply(&p);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.length, 76u);
  // Five 4-byte integers: a zero, then the four version parts at 4, 8, 12 and 16. With the header
  // that makes 76.
  EXPECT_EQ(h.payloadLength, 20u);
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(I32At(p, 0), 0);
  EXPECT_EQ(I32At(p, 4), 7);
  EXPECT_EQ(I32At(p, 8), 8);
  EXPECT_EQ(I32At(p, 12), 9);
  EXPECT_EQ(I32At(p, 16), 10);
  // The change must reach a connection that is already open, from its next query on.
  server.SetVersion(1, 2, 3, 4);
  ASSERT_TRUE(c.Send(Message(ts::kOpVersionQuery)));
  c.Reply(&p);
  EXPECT_EQ(I32At(p, 4), 1);
  EXPECT_EQ(I32At(p, 16), 4);
}

TEST(TestServer, ScriptPrecedence) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  auto status = [](int32_t s) {
    ts::Reply r;
    r.status = s;
    return r;
  };
  // The standing reply is scripted first and yet used last: the kind of script decides, and order
  // counts only within a queue.
  server.Script(50, status(7));
  server.ScriptOnce(50, status(1));
  server.ScriptOnce(50, status(2));
  server.ScriptNext(status(99));
  server.ScriptNext(status(98));
  Client c(server.port());
  auto ask = [&](int32_t op) {
    EXPECT_TRUE(c.Send(Message(op)));
    return c.Reply().status;
  };
  EXPECT_EQ(ask(60), 99);  // ScriptNext whatever the opcode, in order
  EXPECT_EQ(ask(50), 98);
  EXPECT_EQ(ask(50), 1);  // then the queued ones for the opcode, in order
  // Opcode 51 has no script and gets the default reply. It must not use up an entry queued for 50,
  // so the next 50 still gets 2.
  EXPECT_EQ(ask(51), 0);
  EXPECT_EQ(ask(50), 2);
  EXPECT_EQ(ask(50), 7);  // then the standing reply, for good
  EXPECT_EQ(ask(50), 7);
  // Clears the standing reply too, which would otherwise answer 7 again.
  server.ClearScripts();
  EXPECT_EQ(ask(50), 0);
}

TEST(TestServer, ReplyFieldsAndOverriddenLengths) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply r;
  r.status = -3;
  r.param1 = 11;
  r.param2 = 12;
  r.param3 = 13;
  r.payload = Bytes(10);
  // Changes only the announced payload length. The total stays 56 + 10 = 66, and since the client
  // reads by the total, it doesn't wait for 500 bytes.
  r.payloadLength = 500;
  server.ScriptOnce(70, r);
  r.payload.clear();
  r.payloadLength.reset();
  r.length = 1000;  // announces bytes that never come
  server.ScriptOnce(70, r);
  Client c(server.port());
  ASSERT_TRUE(c.Send(Message(70)));
  std::vector<uint8_t> p;
  ts::MessageHeader h = c.Reply(&p);
  EXPECT_EQ(h.status, -3);
  EXPECT_EQ(h.opcode, 70);
  EXPECT_EQ(h.param1, 11);
  EXPECT_EQ(h.param2, 12);
  EXPECT_EQ(h.param3, 13);
  EXPECT_EQ(h.length, 66u);
  EXPECT_EQ(h.payloadLength, 500u);
  EXPECT_EQ(p, Bytes(10));
  ASSERT_TRUE(c.Send(Message(70)));
  // Reads the header alone: Reply would go on to wait for the 944 bytes announced after it.
  auto head = c.Read(56);
  ASSERT_EQ(head.size(), 56u);
  EXPECT_EQ(ts::DecodeHeader(head.data()).length, 1000u);
  uint8_t extra[8];
  // -1 is what a time-out gives; a closed connection would give 0.
  EXPECT_EQ(c.ReadOnce(extra, sizeof extra, 200), -1);  // nothing more was sent
}

TEST(TestServer, RecordsRequestsBeforeReplyingWithTheirReads) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  Client c(server.port());
  const auto payload = Bytes(100, 3);
  ASSERT_TRUE(c.Send(Message(40, payload, 77, 0x12345678)));
  c.Reply();
  // No waiting: the request is recorded before its reply leaves.
  auto all = server.Requests();
  ASSERT_EQ(all.size(), 1u);
  // Connections are numbered from 0 in the records; the second client below is 1.
  EXPECT_EQ(all[0].connection, 0);
  EXPECT_EQ(all[0].header.opcode, 40);
  EXPECT_EQ(all[0].header.length, 156u);
  EXPECT_EQ(all[0].header.param1, 77);
  EXPECT_EQ(all[0].header.clientTag, 0x12345678u);
  EXPECT_EQ(all[0].header.payloadLength, 100u);
  EXPECT_EQ(all[0].payload, payload);
  // Header and payload went out in one send and are expected in one read, 56 + 100 bytes.
  EXPECT_EQ(all[0].reads, std::vector<size_t>{156});

  // The same request in two sends, a pause between them, in two reads.
  const auto msg = Message(41, payload);
  ASSERT_TRUE(c.Send(msg, 0, 20));
  // Gives the server time to read the first 20 bytes. Without the pause both parts could arrive
  // together and be recorded as one read of 156.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(c.Send(msg, 20));
  c.Reply();
  auto r41 = server.RequestsWithOpcode(41);
  ASSERT_EQ(r41.size(), 1u);
  EXPECT_EQ(r41[0].payload, payload);
  EXPECT_EQ(r41[0].reads, (std::vector<size_t>{20, 136}));

  // Header-only, from a second connection.
  Client d(server.port());
  ASSERT_TRUE(d.Send(Message(42)));
  // Waits for the total so far, opcodes 40, 41 and 42, before the reply is read.
  EXPECT_TRUE(server.WaitForRequests(3, 3000));
  d.Reply();
  auto r42 = server.RequestsWithOpcode(42);
  ASSERT_EQ(r42.size(), 1u);
  EXPECT_EQ(r42[0].connection, 1);
  EXPECT_TRUE(r42[0].payload.empty());
  EXPECT_EQ(r42[0].reads, std::vector<size_t>{56});
  EXPECT_EQ(server.Requests().size(), 3u);
  // No fourth request was sent, so the wait must run out and say so.
  EXPECT_FALSE(server.WaitForRequests(4, 100));
  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
}

TEST(TestServer, TwoRequestsInOneSendAreSplitCorrectly) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  Client c(server.port());
  // 61 bytes followed directly by 59, so one read by the server may take in the end of one request
  // and the start of the next.
  auto both = Message(43, Bytes(5));
  auto second = Message(44, Bytes(3));
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(c.Send(both));
  c.Reply();
  c.Reply();
  auto all = server.Requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].header.opcode, 43);
  EXPECT_EQ(all[0].payload, Bytes(5));
  EXPECT_EQ(all[1].header.opcode, 44);
  EXPECT_EQ(all[1].payload, Bytes(3));
  // How the bytes are split into reads is up to the system, so only the sums are checked: each
  // request must account for its own bytes and none of its neighbour's.
  size_t sum0 = 0, sum1 = 0;
  for (auto n : all[0].reads) sum0 += n;
  for (auto n : all[1].reads) sum1 += n;
  EXPECT_EQ(sum0, 61u);
  EXPECT_EQ(sum1, 59u);
}

TEST(TestServer, HandlerComesFirstAndCanFallThrough) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  server.Script(90, [] {
    ts::Reply r;
    r.status = 3;
    return r;
  }());
  // param1 picks the path: 1 is answered here, 2 throws, and anything else returns no reply. The
  // last two must both end at the standing reply with status 3.
  server.SetHandler([](const ts::Request& rq) -> std::optional<ts::Reply> {
    if (rq.header.param1 == 1) {
      ts::Reply r;
      r.status = 8;
      r.payload = rq.payload;
      return r;
    }
    // An exception counts as no answer; it must not end the connection, which is used again below.
    if (rq.header.param1 == 2) throw std::runtime_error("falls through");
    return std::nullopt;
  });
  Client c(server.port());
  std::vector<uint8_t> p;
  ASSERT_TRUE(c.Send(Message(90, Bytes(4), 1)));
  EXPECT_EQ(c.Reply(&p).status, 8);
  EXPECT_EQ(p, Bytes(4));
  ASSERT_TRUE(c.Send(Message(90, {}, 0)));
  EXPECT_EQ(c.Reply().status, 3);
  ASSERT_TRUE(c.Send(Message(90, {}, 2)));
  EXPECT_EQ(c.Reply().status, 3);
  server.SetHandler(nullptr);
  // The same request that got 8 from the handler now gets the scripted 3.
  ASSERT_TRUE(c.Send(Message(90, {}, 1)));
  EXPECT_EQ(c.Reply().status, 3);
}

TEST(TestServer, PiecesFaultSendsTheReplyInSmallFlushedPieces) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply r;
  r.payload = Bytes(100);
  r.fault = ts::Fault::Pieces;
  r.faultBytes = 10;
  server.Script(71, r);
  Client c(server.port());
  // A reader that is late finds several pieces waiting at once, so the
  // pieces show as such only when it keeps up: of a few rounds, at least
  // one reads the header itself cut up. Every round's reply is whole.
  bool cutUp = false;
  for (int round = 0; round < 20 && !cutUp; ++round) {
    ASSERT_TRUE(c.Send(Message(71)));
    std::vector<size_t> reads;
    auto all = c.Read(156, &reads);
    ASSERT_EQ(all.size(), 156u);
    cutUp = reads[0] < 56u;
    ts::MessageHeader h = ts::DecodeHeader(all.data());
    EXPECT_EQ(h.length, 156u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 56, all.end()), Bytes(100));
  }
  EXPECT_TRUE(cutUp) << "every first read held the whole header";
  // The connection goes on as usual afterwards.
  ASSERT_TRUE(c.Send(Message(72)));
  EXPECT_EQ(c.Reply().length, 56u);
}

TEST(TestServer, CloseAfterBytesAndCloseAtOnce) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply r;
  r.payload = Bytes(100);
  r.fault = ts::Fault::CloseAfterBytes;
  r.faultBytes = 30;
  server.ScriptOnce(73, r);
  {
    Client c(server.port());
    ASSERT_TRUE(c.Send(Message(73)));
    bool closed = false;
    // Asks for more than can come, so the read ends by the close and not by the count.
    auto got = c.Read(1000, nullptr, &closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(got.size(), 30u);
    // 30 bytes end inside the header; its first byte is the low byte of the length, 56 + 100 =
    // 156.
    EXPECT_EQ(got[0], 156);  // the start of the real header
  }
  r.faultBytes = 1000;  // more than the reply: all of it, then the close
  server.ScriptOnce(73, r);
  {
    Client c(server.port());
    ASSERT_TRUE(c.Send(Message(73)));
    bool closed = false;
    auto got = c.Read(1000, nullptr, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.size(), 156u);
  }
  r.fault = ts::Fault::CloseAtOnce;
  // Queued for whatever opcode comes next, so it takes the place of the normal Hello reply.
  server.ScriptNext(r);
  {
    Client c(server.port());
    ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
    bool closed = false;
    EXPECT_TRUE(c.Read(1000, nullptr, &closed).empty());
    EXPECT_TRUE(closed);
  }
  // A fault spoils the reply only: all three requests are still recorded.
  EXPECT_EQ(server.Requests().size(), 3u);
  // The server may finish its side after the client has seen the close, so the count is polled,
  // for 3 seconds at most.
  const auto until = Clock::now() + 3s;
  while (server.OpenConnectionCount() != 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.OpenConnectionCount(), 0);
}

TEST(TestServer, DelayAndSilentThenStop) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply r;
  r.delayMs = 300;
  server.ScriptOnce(74, r);
  // The reply object is used again; without this reset the silent case would carry the delay as
  // well.
  r.delayMs = 0;
  r.fault = ts::Fault::Silent;
  server.ScriptOnce(75, r);
  Client c(server.port());
  auto t0 = Clock::now();
  ASSERT_TRUE(c.Send(Message(74)));
  c.Reply();
  // Slightly under the 300 ms asked for, to allow for timer rounding.
  EXPECT_GE(Clock::now() - t0, 290ms);
  ASSERT_TRUE(c.Send(Message(75)));
  uint8_t b[64];
  EXPECT_EQ(c.ReadOnce(b, sizeof b, 300), -1);  // nothing, and still open
  ASSERT_TRUE(c.Send(Message(76)));             // a silenced connection stays mute
  EXPECT_EQ(c.ReadOnce(b, sizeof b, 200), -1);
  EXPECT_EQ(server.OpenConnectionCount(), 1);
  t0 = Clock::now();
  server.Stop();
  // Stop has to end a connection that is silent and still open, not wait for its client to leave.
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(c.SeesClose());
  server.Stop();  // again: nothing happens
}

TEST(TestServer, GarbageClosesOnlyThatConnection) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  {
    Client c(server.port());
    auto m = Message(1);
    // The length comes first, low byte first, so this turns 56 into 10.
    m[0] = 10;  // length below the header size
    ASSERT_TRUE(c.Send(m));
    EXPECT_TRUE(c.SeesClose());
  }
  {
    Client c(server.port());
    auto m = Message(1);
    // The highest byte of the length: 0x7F000038. The close must follow from the announced size,
    // as no such payload is ever sent.
    m[3] = 0x7F;  // about 2 GiB announced
    ASSERT_TRUE(c.Send(m));
    EXPECT_TRUE(c.SeesClose());
  }
  {
    Client c(server.port());  // a header cut short, then gone
    ASSERT_TRUE(c.Send(Message(1), 0, 30));
  }
  Client c(server.port());
  ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
  // The three bad connections used up 1001 to 1003 although none of them said Hello.
  EXPECT_EQ(c.Reply().clientId, 1004);
  // Neither the malformed requests nor the one cut short were recorded, just this Hello.
  EXPECT_TRUE(server.Requests().size() == 1);
  EXPECT_TRUE(server.WaitForClosedConnections(1, 3000));
}

TEST(TestServer, Ipv6OnlyAndBothOnOnePort) {
  if (!CanUseIpv6()) GTEST_SKIP() << "no IPv6 loopback here";
  std::array<uint8_t, 16> loop6{};
  // The IPv6 loopback address is fifteen zero bytes and a one.
  loop6[15] = 1;
  {
    ts::Options o;
    o.ipv4 = false;
    o.ipv6 = true;
    ts::Server server(o);
    ASSERT_TRUE(server.Start());
    Client c(server.port(), true);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
    ts::MessageHeader h = c.Reply();
    EXPECT_EQ(h.clientAddress, loop6);
    EXPECT_EQ(h.clientId, 1001);
    // The same port number over IPv4, where nothing listens, so the connect fails.
    Client v4(server.port());
    EXPECT_FALSE(v4.ok());
  }
  ts::Options o;
  o.ipv6 = true;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  Client c6(server.port(), true);
  Client c4(server.port());
  ASSERT_TRUE(c6.ok());
  ASSERT_TRUE(c4.ok());
  ASSERT_TRUE(c6.Send(Message(ts::kOpHello)));
  EXPECT_EQ(c6.Reply().clientAddress, loop6);
  ASSERT_TRUE(c4.Send(Message(ts::kOpHello)));
  EXPECT_EQ(c4.Reply().clientAddress, (std::array<uint8_t, 16>{127, 0, 0, 1}));
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(TestServer, FixedPortAndRestart) {
  uint16_t port;
  {
    ts::Server first;
    ASSERT_TRUE(first.Start());
    // Takes a port the system has just shown to be usable. A connection is made on it before the
    // server goes away, so the next server must be able to bind a port with recent traffic.
    port = first.port();
    Client c(port);
    ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
    c.Reply();
  }
  ts::Options o;
  o.port = port;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.port(), port);
  // A refused second Start must leave the running server as it was, still holding the port that
  // `clash` then fails to get.
  EXPECT_FALSE(server.Start());  // already running
  ts::Server clash(o);
  EXPECT_FALSE(clash.Start());  // the port is taken
  server.Stop();
  // The same object can be started again after Stop and serves new connections.
  ASSERT_TRUE(server.Start());
  Client c(server.port());
  ASSERT_TRUE(c.Send(Message(ts::kOpHello)));
  EXPECT_EQ(c.Reply().status, 0);
}
