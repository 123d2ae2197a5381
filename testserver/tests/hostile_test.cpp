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

// A full server with the time-out on gives a newcomer the place of the
// connection idle the longest: idle connections, however many, cannot keep
// a client out for the time-out's length (here 60 s; the client gets in at
// once). Without the time-out a full server refuses the newcomer.
TEST(HostileTest, FloodOfIdleConnectionsDoesNotKeepAClientOut) {
  ts::Options o = WithIdleTimeout(60000);
  o.maxConnections = 8;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  std::list<Client> flood;
  for (int i = 0; i < 40; ++i) flood.emplace_back(server.port());
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    LibraryClient client(server.port());
    ASSERT_EQ(client.connected(), 0) << "round " << i;
    EXPECT_EQ(client.Call(), 0) << "round " << i;
  }
  EXPECT_LT(ms(Clock::now() - start), 10000);
  EXPECT_LE(server.OpenConnectionCount(), 9);
}

TEST(HostileTest, FullServerWithoutTimeOutRefusesTheNewcomer) {
  ts::Options o;
  o.maxConnections = 2;
  ts::Server server(o);
  ASSERT_TRUE(server.Start());
  Client a(server.port()), b(server.port());
  std::this_thread::sleep_for(100ms);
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
