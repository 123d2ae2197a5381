// dbwire.hpp's connection URL (the table of protocol/url-cases.json, which the
// Python package and the dbwire client read too), its connect(), and
// dbwire::Pool against the test server. Each test runs in a process of its
// own: the pool chooses the per-handler call lock before the first handler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbwire.hpp"
#include "dbwire/deps/json.h"
#include "dbwire/testserver.h"

namespace {

namespace ts = dbwire::testserver;
using nlohmann::json;

constexpr std::int32_t kOpLogon = 60;  // OpLogonBlock: the LogonBlock as sent
constexpr std::int32_t kOpServerTime = 110;

json Cases() {
  std::ifstream in(DBWIRE_URL_CASES);
  EXPECT_TRUE(in) << DBWIRE_URL_CASES;
  return json::parse(in)["cases"];
}

// What the table says of a URL's fields, the ones it leaves out at their
// defaults, as the fields of a Url give them.
json Fields(const dbwire::Url& u) {
  json j = {{"address", u.address()},
            {"host", u.host},
            {"port", u.port},
            {"user", u.user},
            {"password", u.password},
            {"text1", u.text1},
            {"text2", u.text2},
            {"open_mode_text", u.open_mode_text},
            {"tls", u.tls},
            {"tls_ca", u.tls_ca},
            {"tls_server_name", u.tls_server_name}};
  j["connect_timeout"] = u.connect_timeout < 0 ? json(nullptr) : json(u.connect_timeout);
  j["timeout"] = u.timeout < 0 ? json(nullptr) : json(u.timeout);
  return j;
}

TEST(UrlTest, TheTableOfCases) {
  const json defaults = {{"port", 39421},
                         {"user", ""},
                         {"password", ""},
                         {"text1", ""},
                         {"text2", ""},
                         {"open_mode_text", ""},
                         {"connect_timeout", nullptr},
                         {"timeout", nullptr},
                         {"tls", "disable"},
                         {"tls_ca", ""},
                         {"tls_server_name", ""}};
  const json cases = Cases();
  ASSERT_GT(cases.size(), 20u);
  for (const json& c : cases) {
    const std::string text = c["url"];
    SCOPED_TRACE(text);
    std::error_code ec;
    std::string problem;
    const dbwire::Url u = dbwire::parse_url(text, ec, &problem);
    if (c.contains("error")) {
      EXPECT_EQ(ec, std::errc::invalid_argument);
      EXPECT_EQ(problem.substr(0, problem.find(':')), c["error"].get<std::string>()) << problem;
      try {
        (void)dbwire::parse_url(text);
        ADD_FAILURE() << "not thrown";
      } catch (const dbwire::UrlError& e) {
        EXPECT_EQ(e.part(), c["error"].get<std::string>());
        EXPECT_EQ(std::string(e.what()), "dbwire URL: " + problem);
      }
      continue;
    }
    ASSERT_FALSE(ec) << problem;
    json want = defaults;
    want["host"] = u.host;
    for (auto& [k, v] : c["want"].items()) want[k] = v;
    const json got = Fields(u);
    for (auto& [k, v] : want.items()) EXPECT_EQ(got[k], v) << k;
  }
}

TEST(UrlTest, MessagesNeverShowThePassword) {
  std::error_code ec;
  std::string problem;
  (void)dbwire::parse_url("dbwire://u:s3cr3t@h:0/", ec, &problem);
  EXPECT_EQ(problem.find("s3cr3t"), std::string::npos);
}

struct LogonSeen {
  std::string text1, text2, address, user, password, mode;
};
LogonSeen Logon(const ts::Request& r) {
  auto field = [&](std::size_t at) {
    const char* p = reinterpret_cast<const char*>(r.payload.data()) + at;
    return std::string(p, strnlen(p, 32));
  };
  return {field(8), field(40), field(72), field(104), field(136), field(168)};
}

TEST(UrlTest, ConnectLogsOnWithTheUrlsTexts) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  const std::string url =
      "dbwire://url-user@127.0.0.1:" + std::to_string(server.port()) + "/?text1=t%201&text2=two&open_mode_text=m";
  {
    dbwire::Client c = dbwire::connect(dbwire::parse_url(url), "apart");
    EXPECT_TRUE(c);
  }
  {
    std::error_code ec;
    dbwire::Client c = dbwire::connect(dbwire::parse_url(url + "&tls=require&tls_ca=x"), {}, ec);
    EXPECT_EQ(ec, dbwire::errc::not_supported);
    EXPECT_FALSE(c);
  }
  const auto logons = server.RequestsWithOpcode(kOpLogon);
  ASSERT_EQ(logons.size(), 1u);
  const LogonSeen s = Logon(logons[0]);
  EXPECT_EQ(s.text1, "t 1");
  EXPECT_EQ(s.text2, "two");
  EXPECT_EQ(s.user, "url-user");
  EXPECT_EQ(s.password, "apart");
  EXPECT_EQ(s.mode, "m");
  EXPECT_EQ(s.address, "127.0.0.1:" + std::to_string(server.port()));
}

TEST(UrlTest, ConnectFailsWithTheLibrarysCodeAndHoldsNoHandler) {
  std::error_code ec;
  dbwire::Client c = dbwire::connect(dbwire::parse_url("dbwire://127.0.0.1:1"), {}, ec);
  EXPECT_TRUE(dbwire::is_socket_error(ec)) << ec.message();
  EXPECT_FALSE(c);
}

#if defined(DBWIRE_HAS_POOL)

dbwire::Url Local(const ts::Server& server) {
  return dbwire::parse_url("dbwire://pool-user@127.0.0.1:" + std::to_string(server.port()));
}

TEST(PoolTest, LendsLoggedOnClientsAndBoundsTheWait) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply seven;
  seven.param3 = 7;
  server.Script(kOpServerTime, seven);
  dbwire::PoolOptions o;
  o.size = 2;
  o.wait = std::chrono::milliseconds(100);
  dbwire::Pool pool(Local(server), o);
  {
    dbwire::Pool::Lease a = pool.acquire(), b = pool.acquire();
    EXPECT_NE(a->handle(), b->handle());
    EXPECT_EQ(a->get_server_time(), 7);
    EXPECT_EQ(pool.live(), 2u);
    std::error_code ec;
    dbwire::Pool::Lease none = pool.acquire(ec);
    EXPECT_EQ(ec, std::errc::timed_out);
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(pool.idle(), 2u);
  { dbwire::Pool::Lease again = pool.acquire(); }
  EXPECT_EQ(server.RequestsWithOpcode(kOpLogon).size(), 2u);
}

TEST(PoolTest, ReplacesAConnectionTheServerClosed) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply close;
  close.fault = ts::Fault::CloseAtOnce;
  server.ScriptOnce(kOpServerTime, close);
  ts::Reply nine;
  nine.param3 = 9;
  server.Script(kOpServerTime, nine);
  dbwire::PoolOptions o;
  o.size = 1;
  dbwire::Pool pool(Local(server), o);
  EXPECT_THROW(pool.run([](dbwire::Client& c) { return c.get_server_time(); }), dbwire::Error);
  EXPECT_EQ(pool.live(), 0u);
  EXPECT_EQ(pool.run([](dbwire::Client& c) { return c.get_server_time(); }), 9);
  EXPECT_EQ(server.RequestsWithOpcode(kOpLogon).size(), 2u);
}

TEST(PoolTest, AServerStatusKeepsTheConnection) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply status;
  status.status = 42;
  server.ScriptOnce(kOpServerTime, status);
  dbwire::Pool pool(Local(server));
  EXPECT_THROW(pool.run([](dbwire::Client& c) { return c.get_server_time(); }), dbwire::Error);
  EXPECT_EQ(pool.idle(), 1u);
}

TEST(PoolTest, ThreadsShareItOneClientEach) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  dbwire::PoolOptions o;
  o.size = 3;
  dbwire::Pool pool(Local(server), o);
  std::atomic<int> calls{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        try {
          pool.run([&](dbwire::Client& c) {
            (void)c.get_server_time();
            ++calls;
          });
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 120);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool.live(), 3u);
}

TEST(PoolTest, RefusesASizeItCannotHave) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  for (std::size_t size : {std::size_t{0}, std::size_t{257}}) {
    dbwire::PoolOptions o;
    o.size = size;
    std::error_code ec;
    dbwire::Pool pool(Local(server), o, ec);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    std::error_code acquired;
    EXPECT_FALSE(pool.acquire(acquired));
    EXPECT_TRUE(acquired);
  }
}

TEST(PoolTest, MadeWhileHandlersLiveItNeedsTheModeChosen) {
  ts::Server server;
  ASSERT_TRUE(server.Start());
  dbwire::Client other;  // a handler of the process-wide mode
  std::error_code ec;
  dbwire::Pool refused(Local(server), {}, ec);
  EXPECT_EQ(ec, dbwire::errc::call_lock_in_use);
}

#endif

}  // namespace
