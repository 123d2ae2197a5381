// The exchange steps over a socketpair: framing, gathered writes, partial sends,
// replies in one read and in many, and every failure of the exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "support/socket_pair.h"
#include "transport/alloc.h"
#include "transport/db_handler.h"
#include "transport/request.h"
#include "transport/wire.h"

namespace dbwire {
namespace {

std::vector<std::uint8_t> Encoded(const MessageHeader& h) {
  std::vector<std::uint8_t> v(56);
  EncodeHeader(h, v.data());
  return v;
}

MessageHeader ReplyHeader(std::uint32_t payload, std::int32_t status = 0) {
  MessageHeader h;
  h.length = 56 + payload;
  h.status = status;
  h.payloadLength = payload;
  return h;
}

// Each send call's offered byte count, and optionally a cap on what a call
// takes (to act out a kernel that accepts less than offered).
std::vector<std::size_t> gOffered;
std::size_t gTakeAtMost = 0;
platform::IoResult RecordingSend(platform::Socket s, const platform::ConstSpan* spans, int n) {
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) total += spans[i].size;
  gOffered.push_back(total);
  if (gTakeAtMost == 0) return platform::SendSpans(s, spans, n);
  // Send only the first gTakeAtMost bytes of the offer.
  std::vector<platform::ConstSpan> cut;
  std::size_t room = gTakeAtMost;
  for (int i = 0; i < n && room > 0; ++i) {
    std::size_t take = std::min(room, spans[i].size);
    cut.push_back({spans[i].data, take});
    room -= take;
  }
  return platform::SendSpans(s, cut.data(), static_cast<int>(cut.size()));
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PeerSocket ours = test::kNoPeer;
    ASSERT_TRUE(test::MakeSocketPair(&ours, &peer));
    handler.AdoptSocketForTesting(ours, 1000, 1000);
    gOffered.clear();
    gTakeAtMost = 0;
    DbHandler::SetSendForTesting(&RecordingSend);
  }
  void TearDown() override {
    DbHandler::SetSendForTesting(nullptr);
    if (peer != test::kNoPeer) test::PeerClose(peer);
  }
  // Reads exactly n bytes from the peer side.
  std::vector<std::uint8_t> PeerRead(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::size_t got = 0;
    while (got < n) {
      long r = test::PeerRead(peer, v.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    v.resize(got);
    return v;
  }
  void PeerWrite(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(test::PeerWrite(peer, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }
  void PeerClose() {
    test::PeerClose(peer);
    peer = test::kNoPeer;
  }

  DbHandler handler{1234};
  test::PeerSocket peer = test::kNoPeer;
};

TEST(WireCodec, HeaderRoundTripsLittleEndian) {
  MessageHeader h;
  h.length = 0x01020304;
  h.opcode = -1;
  h.status = 7;
  h.clientAddress[0] = 127;
  h.clientAddress[15] = 9;
  h.clientId = 1001;
  h.clientTag = 0xA0B0C0D0;
  h.param1 = -2;
  h.param2 = 3;
  h.param3 = 0x7fffffff;
  h.payloadLength = 5;
  auto b = Encoded(h);
  EXPECT_EQ(b[0], 0x04);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 0xFF);
  EXPECT_EQ(b[12], 127);
  EXPECT_EQ(b[36], 0xD0);
  EXPECT_EQ(b[52], 5);
  MessageHeader back = DecodeHeader(b.data());
  EXPECT_EQ(Encoded(back), b);
}

TEST(HeaderTemplate, TagsCountInstancesFrom289) {
  // Each test runs in a process of its own, and this one makes the process's
  // first handlers: the first takes the counter's start value, 289, in the
  // tag's upper half beside the process id, and every later one the next
  // value (it is never reset).
  DbHandler a(100), b(100), c(7);
  EXPECT_EQ(a.headerTemplate().clientTag, 100u + 289u * 65536u);
  EXPECT_EQ(b.headerTemplate().clientTag, 100u + 290u * 65536u);
  EXPECT_EQ(c.headerTemplate().clientTag, 7u + 291u * 65536u);
  EXPECT_EQ(a.headerTemplate().opcode, -1);
  EXPECT_EQ(a.headerTemplate().length, 56u);
  EXPECT_EQ(a.logonResult, ErrBadHandle);
  EXPECT_EQ(a.port(), 39421);
}

TEST_F(TransportTest, HeaderOnlyRequestIsOneSendOf56Bytes) {
  Message m = Op(handler, 42, 1, 2, 3);
  ASSERT_EQ(handler.SendMessage(m), 0);
  EXPECT_EQ(gOffered, (std::vector<std::size_t>{56}));
  auto got = PeerRead(56);
  MessageHeader h = DecodeHeader(got.data());
  EXPECT_EQ(h.length, 56u);
  EXPECT_EQ(h.opcode, 42);
  EXPECT_EQ(h.param3, 3);
  EXPECT_EQ(h.payloadLength, 0u);
}

TEST_F(TransportTest, EachMessageIsOfferedWholeInOneGatheredWrite) {
  // The send buffer size (1000 bytes here) is read at connect but does not
  // bound a send: TCP carries no message boundaries, so the whole message
  // goes to the kernel in one call, whatever its size.
  struct Case {
    std::size_t payload;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {0, {56}},
      {944, {1000}},
      {945, {1001}},
      {3000, {3056}},
  };
  for (const Case& c : cases) {
    gOffered.clear();
    std::vector<std::uint8_t> payload(c.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Message m = Op(handler, 1).Attach(payload.data(), static_cast<std::int64_t>(payload.size()));
    std::thread reader([&] {
      auto got = PeerRead(56 + c.payload);
      ASSERT_EQ(got.size(), 56 + c.payload);
      MessageHeader h = DecodeHeader(got.data());
      EXPECT_EQ(h.length, 56 + c.payload);
      EXPECT_EQ(h.payloadLength, c.payload);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 56));
    });
    EXPECT_EQ(handler.SendMessage(m), 0);
    reader.join();
    EXPECT_EQ(gOffered, c.chunks) << "payload " << c.payload;
  }
}

TEST_F(TransportTest, PartialSendsContinueWhereTheyStopped) {
  // A kernel that takes 10 bytes per call: the rest follows, even inside the
  // header, and the peer sees the message intact.
  gTakeAtMost = 10;
  std::vector<std::uint8_t> a = {1, 2, 3}, b(30, 9);
  Message m = Op(handler, 5).Attach(a.data(), 3).Attach(b.data(), 30);
  std::thread reader([&] {
    auto got = PeerRead(89);
    ASSERT_EQ(got.size(), 89u);
    EXPECT_EQ(DecodeHeader(got.data()).length, 89u);
    EXPECT_EQ(got[56], 1);
    EXPECT_EQ(got[58], 3);
    EXPECT_EQ(got[59], 9);
    EXPECT_EQ(got[88], 9);
  });
  EXPECT_EQ(handler.SendMessage(m), 0);
  reader.join();
  EXPECT_EQ(gOffered.size(), 9u);
}

TEST_F(TransportTest, APartlyTakenHeaderOnlyMessageIsSentWhole) {
  // The header-only message has a path of its own; a kernel that takes 10
  // bytes per call still gets all 56, in order.
  gTakeAtMost = 10;
  Message m = Op(handler, 42, 1, 2, 3);
  ASSERT_EQ(handler.SendMessage(m), 0);
  EXPECT_EQ(gOffered, (std::vector<std::size_t>{56, 46, 36, 26, 16, 6}));
  auto got = PeerRead(56);
  ASSERT_EQ(got.size(), 56u);
  MessageHeader h = DecodeHeader(got.data());
  EXPECT_EQ(h.length, 56u);
  EXPECT_EQ(h.opcode, 42);
  EXPECT_EQ(h.param3, 3);
}

TEST_F(TransportTest, RefusedPayloadRunsSendNothing) {
  std::uint8_t byte = 0;
  for (Message m : {Op(handler, 1).Attach(&byte, -1), Op(handler, 1).Attach(nullptr, 4),
                    Op(handler, 1).AttachText(nullptr)}) {
    Reply reply;
    EXPECT_EQ(handler.Exchange(m, reply), ErrNoMemory);
  }
  EXPECT_TRUE(gOffered.empty());
}

TEST_F(TransportTest, ReplyInOneReadOrManyGivesTheSameMessage) {
  MessageHeader h = ReplyHeader(5, 0);
  h.param3 = 77;
  std::vector<std::uint8_t> bytes = Encoded(h);
  for (int i = 0; i < 5; ++i) bytes.push_back(static_cast<std::uint8_t>('a' + i));
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{30}}) {
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(test::PeerWrite(peer, bytes.data() + at, n), static_cast<long>(n));
        if (piece < bytes.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    Reply reply;
    EXPECT_EQ(handler.ReceiveMessage(reply), 0) << "pieces of " << piece;
    writer.join();
    EXPECT_EQ(reply.header.param3, 77);
    ASSERT_EQ(reply.received, 5u);
    EXPECT_EQ(std::memcmp(reply.payload, "abcde", 5), 0);
  }
}

TEST_F(TransportTest, HeaderOnlyReplyHasNoPayloadBlock) {
  PeerWrite(Encoded(ReplyHeader(0)));
  Reply reply;
  ASSERT_EQ(handler.ReceiveMessage(reply), 0);
  EXPECT_EQ(reply.payload, nullptr);
  // The new-block pattern still hands out a valid zero-length block.
  void* block = nullptr;
  std::uint32_t length = 99;
  ReplyDestination to;
  to.allocate = true;
  to.block = &block;
  EXPECT_EQ(TakeReplyData(reply, &length, to), 0);
  EXPECT_EQ(length, 0u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(FreePtr(block), 0);
}

TEST_F(TransportTest, ReceiveFailures) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t expected;
  };
  std::vector<std::uint8_t> full = Encoded(ReplyHeader(10));
  std::vector<std::uint8_t> shortLength = Encoded(ReplyHeader(0));
  shortLength[0] = 55;  // announced length below a header
  std::vector<std::uint8_t> halfPayload = full;
  halfPayload.insert(halfPayload.end(), 5, 1);
  Case cases[] = {
      {"closed before any byte", {}, ErrNotConnected},
      {"closed inside the header", std::vector<std::uint8_t>(full.begin(), full.begin() + 55), ErrBadReply},
      {"length below 56", shortLength, ErrBadReply},
      {"closed in the payload", halfPayload, ErrPeerClosed},
  };
  for (const Case& c : cases) {
    SetUp();
    if (!c.bytes.empty()) PeerWrite(c.bytes);
    PeerClose();
    Reply reply;
    EXPECT_EQ(handler.ReceiveMessage(reply), c.expected) << c.what;
    EXPECT_EQ(reply.payload, nullptr) << c.what;
    TearDown();
  }
}

TEST_F(TransportTest, HeaderSplitAcrossReadsIsNotABadReply) {
  std::vector<std::uint8_t> bytes = Encoded(ReplyHeader(0, 5));
  std::thread writer([&] {
    ASSERT_EQ(test::PeerWrite(peer, bytes.data(), 20), 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(test::PeerWrite(peer, bytes.data() + 20, 36), 36);
  });
  Reply reply;
  EXPECT_EQ(handler.ReceiveMessage(reply), 0);
  writer.join();
  EXPECT_EQ(reply.header.status, 5);
}

TEST_F(TransportTest, BytesBeyondTheAnnouncedLengthStayOutOfThePayload) {
  std::vector<std::uint8_t> bytes = Encoded(ReplyHeader(2));
  bytes.insert(bytes.end(), {'x', 'y', 'z', 'z'});
  PeerWrite(bytes);
  Reply reply;
  ASSERT_EQ(handler.ReceiveMessage(reply), 0);
  EXPECT_EQ(reply.received, 2u);
  EXPECT_EQ(reply.payload[1], 'y');
}

TEST_F(TransportTest, WriteToAClosedPeerIsAResultNotASignal) {
  PeerClose();
  std::vector<std::uint8_t> payload(100000, 1);
  Message m = Op(handler, 1).Attach(payload.data(), 100000);
  // SIGPIPE would end the test process; a reset arrives as -(10054 + 10000).
  // The whole message is one write now, and a kernel may take that first
  // write into its buffer before the peer's reset comes back (Windows does,
  // on loopback TCP): the reset is then the result of a later write.
  std::int32_t r = 0;
  for (int attempt = 0; attempt < 50 && r == 0; ++attempt) r = handler.SendMessage(m);
  EXPECT_EQ(r, -20054);
}

TEST_F(TransportTest, PayloadBlockAllocationFailureLeavesNothingAllocated) {
  std::vector<std::uint8_t> bytes = Encoded(ReplyHeader(3));
  bytes.insert(bytes.end(), {1, 2, 3});
  PeerWrite(bytes);
  FailAllocationAfterForTesting(0);
  Reply reply;
  EXPECT_EQ(handler.ReceiveMessage(reply), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  EXPECT_EQ(reply.payload, nullptr);
  // The payload that could not be kept was read away: the next reply is whole.
  PeerWrite(Encoded(ReplyHeader(0, 9)));
  Reply next;
  EXPECT_EQ(handler.ReceiveMessage(next), 0);
  EXPECT_EQ(next.header.status, 9);
}

TEST_F(TransportTest, TakeReplyDataBounds) {
  // The copy stops at the caller's capacity and at the data received; a
  // block is never made of more than was received.
  MessageHeader h = ReplyHeader(4);
  h.payloadLength = 8;  // announces more than the message carries
  std::vector<std::uint8_t> bytes = Encoded(h);
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  PeerWrite(bytes);
  Reply reply;
  ASSERT_EQ(handler.ReceiveMessage(reply), 0);
  std::uint8_t out[8] = {};
  std::uint8_t guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  std::memcpy(out + 4, guard, 4);
  ReplyDestination to;
  to.buffer = out;
  to.capacity = 8;
  std::uint32_t length = 0;
  EXPECT_EQ(TakeReplyData(reply, &length, to), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(std::memcmp(out + 4, guard, 4), 0);

  PeerWrite(bytes);
  Reply again;
  ASSERT_EQ(handler.ReceiveMessage(again), 0);
  void* block = nullptr;
  ReplyDestination alloc;
  alloc.allocate = true;
  alloc.block = &block;
  EXPECT_EQ(TakeReplyData(again, &length, alloc), ErrBadReply);
  EXPECT_EQ(block, nullptr);
}

TEST(Unconnected, RequestsFailWithoutASocketCall) {
  gOffered.clear();
  DbHandler::SetSendForTesting(&RecordingSend);
  DbHandler h(1);
  EXPECT_EQ(Call(h, Op(h, 1)), ErrNotConnected);
  DbHandler::SetSendForTesting(nullptr);
  EXPECT_TRUE(gOffered.empty());
}

}  // namespace
}  // namespace dbwire

namespace dbwire {
namespace {

TEST_F(TransportTest, LargeReplyGrowsItsBlockAsBytesArrive) {
  // 3 MiB: beyond the part allocated up front, so the block grows twice.
  const std::uint32_t n = 3u << 20;
  std::vector<std::uint8_t> bytes = Encoded(ReplyHeader(n));
  bytes.resize(56 + n);
  for (std::uint32_t i = 0; i < n; ++i) bytes[56 + i] = static_cast<std::uint8_t>(i % 251);
  std::thread writer(
      [&] { ASSERT_EQ(test::PeerWrite(peer, bytes.data(), bytes.size()), static_cast<long>(bytes.size())); });
  Reply reply;
  ASSERT_EQ(handler.ReceiveMessage(reply), 0);
  writer.join();
  ASSERT_EQ(reply.received, n);
  EXPECT_EQ(reply.payload[n - 1], (n - 1) % 251);
  EXPECT_EQ(std::memcmp(reply.payload, bytes.data() + 56, n), 0);
}

TEST_F(TransportTest, HugeAnnouncedLengthWithoutDataIsAPeerClose) {
  MessageHeader h = ReplyHeader(0);
  h.length = 0xFFFFFFF0u;  // about 4 GiB announced, nothing sent
  PeerWrite(Encoded(h));
  PeerClose();
  Reply reply;
  EXPECT_EQ(handler.ReceiveMessage(reply), ErrPeerClosed);
  EXPECT_EQ(reply.payload, nullptr);
}

}  // namespace
}  // namespace dbwire
