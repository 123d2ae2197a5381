// The test server against hostile clients: idle connections, requests that
// announce much and send little, more connections than it serves; and a
// client of the library that must get its calls through all the while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "raw_client.h"

namespace {

using namespace std::chrono_literals;
using dbwire::testserver::test::Client;
using dbwire::testserver::test::Clock;
using dbwire::testserver::test::Message;
namespace ts = dbwire::testserver;

std::vector<uint8_t> HeaderAnnouncing(uint32_t payload) {
  ts::MessageHeader h;
  h.opcode = 110;
  h.length = static_cast<uint32_t>(56 + payload);
  h.payloadLength = payload;
  std::vector<uint8_t> out(56);
  ts::EncodeHeader(h, out.data());
  return out;
}

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A library client: one handler, connected, calling GetServerTime.
class LibraryClient {
 public:
  explicit LibraryClient(uint16_t port) {
    EXPECT_EQ(CreateDbHandler(&handle_), 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    connected_ = Connect(handle_, address.c_str());
  }
  ~LibraryClient() { FreeDbHandler(handle_); }
  int32_t connected() const { return connected_; }
  int32_t Call() {
    int32_t t = 0;
    return GetServerTime(handle_, &t);
  }

 private:
  int32_t handle_ = -1;
  int32_t connected_ = -1;
};

ts::Options WithIdleTimeout(long ms) {
  ts::Options o;
  o.idleTimeoutMs = ms;
  return o;
}

// Each way of going quiet meets the idle time-out: between requests, inside
// a header, inside a payload; the close comes after the time-out, not before.
TEST(HostileTest, IdleConnectionIsClosedAfterTheTimeOut) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sent;
  } cases[] = {
      {"nothing sent", {}},
      {"a whole request, then nothing", Message(110)},
      {"20 bytes of a header",
       [] {
         auto b = Message(110);
         b.resize(20);
         return b;
       }()},
      {"a header announcing 1 MiB and 1000 bytes of it",
       [] {
         auto b = HeaderAnnouncing(1 << 20);
         b.resize(56 + 1000);
         return b;
       }()},
  };
  ts::Server server(WithIdleTimeout(400));
  ASSERT_TRUE(server.Start());
  for (const Case& c : cases) {
    Client client(server.port());
    ASSERT_TRUE(client.ok());
    const auto start = Clock::now();
    ASSERT_TRUE(client.Send(c.sent)) << c.what;
    bool closed = false;
    client.Read(SIZE_MAX, nullptr, &closed, 5000);  // replies to a whole request are read on the way
    const auto took = Clock::now() - start;
    EXPECT_TRUE(closed) << c.what;
    EXPECT_GE(ms(took), 350) << c.what << ": closed before the time-out";
  }
}

// Off by default: a long idle session keeps working.
TEST(HostileTest, NoIdleTimeOutByDefault) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  Client client(server.port());
  ASSERT_TRUE(client.Send(Message(110)));
  EXPECT_EQ(client.Reply().opcode, 110);
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(client.Send(Message(110)));
  EXPECT_EQ(client.Reply().opcode, 110);
}

// Until the server has accepted `count` connections in all (at most 10 s).
bool AcceptedAtLeast(const ts::Server& server, int count) {
  for (int i = 0; i < 1000 && server.ConnectionCount() < count; ++i) std::this_thread::sleep_for(10ms);
  return server.ConnectionCount() >= count;
}

// A full server with the time-out on gives a newcomer the place of a
// connection that has sent nothing: idle connections, however many, cannot
// keep a client out for the time-out's length (here 60 s; the client is
// let in, not refused). Without the time-out a full server refuses the
// newcomer.
TEST(HostileTest, FloodOfIdleConnectionsDoesNotKeepAClientOut) {
  ts::Options o = WithIdleTimeout(60000);
  o.maxConnections = 8;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  std::list<Client> flood;
  for (int i = 0; i < 40; ++i) flood.emplace_back(server.port());
  ASSERT_TRUE(AcceptedAtLeast(server, 40));
  for (int i = 0; i < 5; ++i) {
    LibraryClient client(server.port());
    ASSERT_EQ(client.connected(), 0) << "round " << i;
    EXPECT_EQ(client.Call(), 0) << "round " << i;
  }
  EXPECT_LE(server.OpenConnectionCount(), 8);
}

// Which connection of a full server under the time-out gives its place to a
// newcomer: only one not in use (it has sent nothing, or nothing for the
// whole time-out), the one quiet the longest; a connection with a request
// in progress, or that sent one within the time-out, keeps its place
// however long it has been quiet, and when no connection can give its
// place the newcomer is refused. Whoever keeps a place is served in full.
TEST(HostileTest, FullServerGivesAwayOnlyAPlaceNotInUse) {
  enum class Occupant {
    SentNothing,     // connected and quiet
    Answered,        // a request sent and its reply read
    Unread,          // a request sent, its reply not read yet
    PartialHeader,   // 20 bytes of a header
    PartialPayload,  // a header announcing 1 MiB and 1000 bytes of it
    ReplyGoingOut,   // a request whose 32 MiB reply the client does not read yet
  };
  constexpr int32_t kBigReply = 111;
  struct Case {
    const char* what;
    long idleTimeoutMs;
    std::vector<Occupant> occupants;  // connected in this order
    int givesItsPlace;                // the index of the occupant that leaves; -1: the newcomer is refused
  } cases[] = {
      {"one that has sent nothing", 60000, {Occupant::SentNothing}, 0},
      {"the one quiet the longest of two", 60000, {Occupant::SentNothing, Occupant::SentNothing}, 0},
      {"one answered", 60000, {Occupant::Answered}, -1},
      {"one whose reply is unread", 60000, {Occupant::Unread}, -1},
      {"one inside a header", 60000, {Occupant::PartialHeader}, -1},
      {"one inside a payload", 60000, {Occupant::PartialPayload}, -1},
      // The time-out passes while its reply waits to go out (the server
      // gives up on a peer that takes nothing only after 10 s): only the
      // reply keeps its place.
      {"one whose reply is going out", 1000, {Occupant::ReplyGoingOut}, -1},
      {"a quiet newer one rather than an older one in use",
       60000,
       {Occupant::Answered, Occupant::SentNothing},
       1},
      {"a quiet one rather than one inside a request",
       60000,
       {Occupant::PartialHeader, Occupant::Answered, Occupant::SentNothing},
       2},
  };
  std::vector<uint8_t> partialHeader = Message(110);
  partialHeader.resize(20);
  std::vector<uint8_t> partialPayload = HeaderAnnouncing(1 << 20);
  partialPayload.resize(56 + 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::Options o = WithIdleTimeout(c.idleTimeoutMs);
    o.maxConnections = c.occupants.size();
    ts::Server server(o);
    ts::Reply big;
    big.payload.assign(32u << 20, 0x42);
    server.Script(kBigReply, big);
    ASSERT_TRUE(server.Start());
    std::list<Client> occupants;
    int n = 0;
    for (Occupant what : c.occupants) {
      Client& client = occupants.emplace_back(server.port());
      ASSERT_TRUE(AcceptedAtLeast(server, ++n));
      switch (what) {
        case Occupant::SentNothing: break;
        case Occupant::Answered:
          ASSERT_TRUE(client.Send(Message(110)));
          ASSERT_EQ(client.Reply().opcode, 110);
          break;
        case Occupant::Unread: ASSERT_TRUE(client.Send(Message(110))); break;
        case Occupant::PartialHeader: ASSERT_TRUE(client.Send(partialHeader)); break;
        case Occupant::PartialPayload: ASSERT_TRUE(client.Send(partialPayload)); break;
        case Occupant::ReplyGoingOut:
          ASSERT_TRUE(client.Send(Message(kBigReply)));
          // Its request is taken (the reply is on its way) before the newcomer comes.
          ASSERT_TRUE(server.WaitForRequests(1, 10000));
          break;
      }
    }
    if (c.idleTimeoutMs < 60000) {
      // The case is about what is left once the time-out is over: it has
      // to be.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.idleTimeoutMs + 500));
    }
    Client newcomer(server.port());
    if (c.givesItsPlace < 0) {
      EXPECT_TRUE(newcomer.SeesClose()) << "the newcomer is refused";
    } else {
      ASSERT_TRUE(newcomer.Send(Message(110)));
      EXPECT_EQ(newcomer.Reply().opcode, 110) << "the newcomer is served";
    }
    int i = 0;
    for (Client& client : occupants) {
      const Occupant what = c.occupants[static_cast<size_t>(i)];
      if (i++ == c.givesItsPlace) {
        EXPECT_TRUE(client.SeesClose()) << "occupant " << i - 1 << " gives its place";
        continue;
      }
      // Whatever it was doing, it finishes and is answered.
      std::vector<uint8_t> payload;
      switch (what) {
        case Occupant::SentNothing:
        case Occupant::Answered: ASSERT_TRUE(client.Send(Message(110))); break;
        case Occupant::Unread: break;
        case Occupant::PartialHeader: ASSERT_TRUE(client.Send(Message(110), 20)); break;
        case Occupant::PartialPayload:
          ASSERT_TRUE(client.Send(std::vector<uint8_t>((1 << 20) - 1000, 0x11)));
          break;
        case Occupant::ReplyGoingOut:
          EXPECT_EQ(client.Reply(&payload).opcode, kBigReply) << "occupant " << i - 1;
          EXPECT_EQ(payload.size(), big.payload.size());
          continue;
      }
      EXPECT_EQ(client.Reply().opcode, 110) << "occupant " << i - 1 << " keeps its place";
    }
  }
}

TEST(HostileTest, FullServerWithoutTimeOutRefusesTheNewcomer) {
  ts::Options o;
  o.maxConnections = 2;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  Client a(server.port()), b(server.port());
  ASSERT_TRUE(AcceptedAtLeast(server, 2));
  Client c(server.port());
  EXPECT_TRUE(c.SeesClose());
  ASSERT_TRUE(a.Send(Message(110)));
  EXPECT_EQ(a.Reply().opcode, 110) << "the idle ones keep their places";
}

// The bound on what partial requests may hold: the request whose bytes
// would take the total past it closes its connection; the one that fits
// goes on, and small requests always get through.
TEST(HostileTest, MemoryBoundClosesTheRequestThatWouldPassIt) {
  ts::Options o;
  o.maxMemory = 8u << 20;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  const std::vector<uint8_t> part(5u << 20, 0x5a);
  Client a(server.port());
  ASSERT_TRUE(a.Send(HeaderAnnouncing(3u << 20)));
  ASSERT_TRUE(a.Send(std::vector<uint8_t>(2u << 20, 0x5a)));
  std::this_thread::sleep_for(200ms);
  Client b(server.port());
  ASSERT_TRUE(b.Send(HeaderAnnouncing(6u << 20)));
  b.Send(part);  // may fail half-way: the server closes it
  EXPECT_TRUE(b.SeesClose()) << "the second big request does not fit";
  LibraryClient client(server.port());
  ASSERT_EQ(client.connected(), 0);
  EXPECT_EQ(client.Call(), 0);
  // The first one is still served: the rest of its payload, then its reply.
  ASSERT_TRUE(a.Send(std::vector<uint8_t>(1u << 20, 0x5a)));
  EXPECT_EQ(a.Reply().opcode, 110);
}

#ifdef __linux__
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DBWIRE_OWN_ALLOCATOR 1  // a sanitizer's allocator keeps freed memory in quarantine
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DBWIRE_OWN_ALLOCATOR 1
#endif
#endif

// What the process holds; the resident tests are about the C library's
// allocator, which a sanitizer replaces with its own.
long long ResidentBytes() {
  std::ifstream f("/proc/self/status");
  std::string key;
  long long kb = 0;
  while (f >> key) {
    if (key == "VmRSS:") {
      f >> kb;
      return kb * 1024;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

// 16 connections each sending 16 MiB of a 64 MiB request: the server holds
// what its bound allows (here 64 MiB), not the 256 MiB sent, nor anything
// from the lengths announced.
TEST(HostileTest, PartialRequestsHoldNoMoreThanTheBound) {
#ifdef DBWIRE_OWN_ALLOCATOR
  GTEST_SKIP() << "a sanitizer's allocator decides what stays resident";
#endif
  ts::Options o;
  o.maxMemory = 64u << 20;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  const long long before = ResidentBytes();
  std::vector<std::thread> senders;
  std::atomic<long long> peak{0};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak.load(), ResidentBytes());
      std::this_thread::sleep_for(5ms);
    }
  });
  {
    std::list<Client> clients;
    for (int i = 0; i < 16; ++i) clients.emplace_back(server.port());
    const std::vector<uint8_t> chunk(1u << 20, 0x33);
    for (Client& c : clients) {
      senders.emplace_back([&c, &chunk] {
        if (!c.Send(HeaderAnnouncing((64u << 20) - 1))) return;
        for (int k = 0; k < 16; ++k)
          if (!c.Send(chunk)) return;
      });
    }
    for (auto& t : senders) t.join();
    std::this_thread::sleep_for(200ms);
  }
  done = true;
  watch.join();
  const long long grown = peak - before;
  EXPECT_LT(grown, 96ll << 20) << "peak resident growth " << (grown >> 20) << " MiB";
}

// After large requests have been answered their memory goes back.
TEST(HostileTest, MemoryIsReturnedAfterLargeRequests) {
#ifdef DBWIRE_OWN_ALLOCATOR
  GTEST_SKIP() << "a sanitizer's allocator decides what stays resident";
#endif
  ts::Options o;
  o.keepRequests = false;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  // Rounds of large requests of many sizes, from several connections at
  // once, as a client in a loop sends them (the bytes they send are in m).
  const std::vector<uint8_t> m = Message(110, std::vector<uint8_t>(48u << 20, 0x44));
  const long long before = ResidentBytes();
  for (int round = 0; round < 3; ++round) {
    std::list<Client> clients;
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) clients.emplace_back(server.port());
    int i = 0;
    for (Client& c : clients) {
      const size_t size = (static_cast<size_t>(12 + 4 * i++ + round) << 20) / 2;
      senders.emplace_back([&c, &m, size] {
        std::vector<uint8_t> head(m.begin(), m.begin() + 56);
        ts::MessageHeader h = ts::DecodeHeader(head.data());
        h.length = static_cast<uint32_t>(56 + size);
        h.payloadLength = static_cast<uint32_t>(size);
        ts::EncodeHeader(h, head.data());
        ASSERT_TRUE(c.Send(head));
        ASSERT_TRUE(c.Send(m, 56, size));
        EXPECT_EQ(c.Reply().opcode, 110);
      });
    }
    for (auto& t : senders) t.join();
  }
  std::this_thread::sleep_for(300ms);
  const long long after = ResidentBytes();
  EXPECT_LT(after - before, 32ll << 20) << "kept " << ((after - before) >> 20) << " MiB";
}
#endif

// The hostile mix while a library client makes its calls: idle floods, huge
// partial requests, garbage; every call succeeds.
TEST(HostileTest, LibraryClientGetsThroughAHostileMix) {
  ts::Options o = WithIdleTimeout(1000);
  o.maxConnections = 16;
  o.maxMemory = 32u << 20;
  o.keepRequests = false;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  std::atomic<bool> stop{false};
  std::vector<std::thread> hostile;
  // Idle floods: connections opened and left quiet, again and again.
  for (int t = 0; t < 2; ++t)
    hostile.emplace_back([&] {
      std::list<Client> held;
      while (!stop) {
        held.emplace_back(server.port());
        if (held.size() > 30) held.pop_front();
        std::this_thread::sleep_for(5ms);
      }
    });
  // Huge partial requests that stall.
  for (int t = 0; t < 3; ++t)
    hostile.emplace_back([&] {
      const std::vector<uint8_t> chunk(4u << 20, 0x77);
      while (!stop) {
        Client c(server.port());
        if (c.Send(HeaderAnnouncing((64u << 20) - 1))) c.Send(chunk);
        for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(10ms);
      }
    });
  // Garbage: a header whose length is below 56.
  hostile.emplace_back([&] {
    while (!stop) {
      Client c(server.port());
      auto bad = Message(110);
      bad[0] = 3;
      c.Send(bad);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(200ms);
  int calls = 0, failures = 0;
  const auto end = Clock::now() + 3s;
  LibraryClient client(server.port());
  ASSERT_EQ(client.connected(), 0);
  while (Clock::now() < end && calls < 5000) {
    if (client.Call() != 0) ++failures;
    ++calls;
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  for (auto& t : hostile) t.join();
  EXPECT_EQ(failures, 0) << "of " << calls << " calls";
  EXPECT_GT(calls, 100);
}

}  // namespace
