// The per-handler call lock: how a program or the environment asks for it,
// calls on different handlers in parallel, one handler's calls serialised,
// its ErrBusy and abandoned rules per handler, a free that waits for the
// running call, and threads creating, calling and freeing at once. Then the
// edges of both modes' locks: a free cancelled during its log-off, and a
// thread that ends in the middle of a call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif
#ifdef __linux__
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "api/handler_table.h"
#include "dbwire_result.h"
#include "ops/databases.h"
#include "ops/records.h"
#include "ops/transactions.h"
#include "support/cancelled_call.h"
#include "support/descriptors.h"
#include "support/fixture.h"

namespace dbwire {
namespace {

namespace ts = dbwire::testserver;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void SetEnv(const char* value) {
#ifdef _WIN32
  _putenv_s("DBWIRE_CALL_LOCK", value ? value : "");
#else
  if (value)
    setenv("DBWIRE_CALL_LOCK", value, 1);
  else
    unsetenv("DBWIRE_CALL_LOCK");
#endif
}

std::int32_t Events(std::int32_t h) {
  void* events = nullptr;
  std::int32_t size = 0;
  return GetEvents(h, &events, &size);
}

// ---- asking for the mode ------------------------------------------------------

TEST(CallLockMode, TheProgramsChoiceIsRefusedWhileHandlersLiveAndWinsOverTheEnvironment) {
  SetEnv("process");
  EXPECT_EQ(DbwireSetCallLock(7), ErrNotSupported);
  EXPECT_EQ(DbwireSetCallLock(-1), ErrNotSupported);
  EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER), 0);
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_TRUE(HandlerMode());
  EXPECT_EQ(State().callMutex, nullptr);  // no process-wide mutex in this mode
  // Refused while a handler lives, whichever mode; nothing changes.
  EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS), ErrCallLockInUse);
  EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER), ErrCallLockInUse);
  EXPECT_TRUE(HandlerMode());
  EXPECT_STREQ(DbwireResultName(ErrCallLockInUse), "ErrCallLockInUse");
  EXPECT_EQ(DbwireResultKind(ErrCallLockInUse), DbwireResultLibrary);
  EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
  // With no handler left the program may choose again.
  EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS), 0);
  SetEnv("handler");
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_FALSE(HandlerMode());
  EXPECT_NE(State().callMutex, nullptr);
  EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
  SetEnv(nullptr);
}

TEST(CallLockMode, TheEnvironmentIsReadWhenTheTableIsCreated) {
  struct Row {
    const char* value;
    bool handlerMode;
    bool told;  // one line on stderr
  } rows[] = {{nullptr, false, false},
              {"process", false, false},
              {"handler", true, false},
              {"HANDLER", false, true},
              {"", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    SetEnv(row.value);
#ifdef _WIN32
    if (row.value && row.value[0] == '\0') continue;  // _putenv_s with "" removes the variable
#endif
    testing::internal::CaptureStderr();
    std::int32_t h;
    ASSERT_EQ(CreateDbHandler(&h), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(HandlerMode(), row.handlerMode);
    // The line is written once per process: only the first bad value shows it.
    if (row.told && std::string(row.value) == "HANDLER") {
      EXPECT_NE(err.find("DBWIRE_CALL_LOCK=HANDLER ignored"), std::string::npos) << err;
    }
    if (!row.told) {
      EXPECT_EQ(err, "");
    }
    // Read at creation of the table only: a later change waits for the next.
    SetEnv(row.handlerMode ? "process" : "handler");
    std::int32_t second;
    ASSERT_EQ(CreateDbHandler(&second), 0);
    EXPECT_EQ(HandlerMode(), row.handlerMode);
    EXPECT_EQ(FreeDbHandler(second), ErrNotConnected);
    EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
  }
  SetEnv(nullptr);
}

// ---- the mode at work ----------------------------------------------------------

class CallLockTest : public test::ServerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER), 0);
    test::ServerTest::SetUp();
    ASSERT_TRUE(HandlerMode());
  }
  std::int32_t Connected() {
    std::int32_t h = -1;
    EXPECT_EQ(CreateDbHandler(&h), 0);
    EXPECT_EQ(Connect(h, Address().c_str()), 0);
    return h;
  }
  platform::MutexHandle* LockOf(std::int32_t h) { return gHandlerLocks[h].mutex.load(); }
};

TEST_F(CallLockTest, CallsOnDifferentHandlersAreInFlightTogether) {
  // The server holds each FindRec until two are waiting at once (at most
  // 5 s): with a process-wide lock the second could never arrive.
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  bool together = false;
  server.SetHandler([&](const ts::Request& r) -> std::optional<ts::Reply> {
    if (r.header.opcode != ops::OpFindRec) return std::nullopt;
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    cv.notify_all();
    if (cv.wait_for(lock, milliseconds(5000), [&] { return waiting >= 2; })) together = true;
    ts::Reply reply;
    reply.payload = r.payload;
    return reply;
  });
  std::int32_t other = Connected();
  std::int32_t results[2] = {-1, -1};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      char record[8] = "marker";
      void* p = record;
      results[i] = FindRec(i == 0 ? handle : other, 0, 0, sizeof record, &p);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_TRUE(together);
  EXPECT_EQ(FreeDbHandler(other), 0);
}

TEST_F(CallLockTest, OneHandlersCallsWaitForEachOther) {
  // A second call on the same handler waits until the first has its reply.
  std::atomic<int> inFlight{0}, most{0};
  server.SetHandler([&](const ts::Request& r) -> std::optional<ts::Reply> {
    if (r.header.opcode != ops::OpFindRec) return std::nullopt;
    int now = ++inFlight;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(milliseconds(20));
    --inFlight;
    ts::Reply reply;
    reply.payload = r.payload;
    return reply;
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      char record[4] = "abc";
      void* p = record;
      ok += FindRec(handle, 0, 0, sizeof record, &p) == 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(most, 1);
}

TEST_F(CallLockTest, NestedCallsOnTheHandlerProceed) {
  HandlerCall outer(handle);
  ASSERT_NE(outer.slot(), nullptr);
  EXPECT_EQ(Events(handle), 0);  // as DropDatabase's GetStatuses and KillUser
  EXPECT_EQ(UnlockRecords(handle), 0);
}

TEST_F(CallLockTest, BusyAfterTheWaitOnTheHeldHandlerOnly) {
  std::int32_t other = Connected();
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    ASSERT_EQ(platform::MutexLock(LockOf(handle), 1000), platform::LockResult::Obtained);
    held = true;
    while (!done) std::this_thread::sleep_for(milliseconds(5));
    platform::MutexUnlock(LockOf(handle));
  });
  while (!held) std::this_thread::yield();
  // Another handler is not held up at all.
  EXPECT_EQ(Events(other), 0);
  EXPECT_EQ(UnlockRecords(other), 0);
  const auto start = Clock::now();
  void* events = &events;
  std::int32_t size = 4;
  EXPECT_EQ(GetEvents(handle, &events, &size), ErrBusy);
  EXPECT_GE(Clock::now() - start, milliseconds(4900));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(events, &events);
  done = true;
  holder.join();
  EXPECT_EQ(GetEvents(handle, &events, &size), 0);
  EXPECT_EQ(FreeDbHandler(other), 0);
}

TEST_F(CallLockTest, AnAbandonedHandlerLockGivesBusyOnceThenWorks) {
  std::int32_t other = Connected();
  std::thread([&] { platform::MutexLock(LockOf(handle), 1000); }).join();
  EXPECT_EQ(Events(other), 0);  // another handler never sees it
  EXPECT_EQ(UnlockRecords(handle), ErrBusy);
  EXPECT_EQ(UnlockRecords(handle), 0);
  // The same for an unlocked export (the free): busy once, then it frees.
  std::thread([&] { platform::MutexLock(LockOf(other), 1000); }).join();
  EXPECT_EQ(FreeDbHandler(other), ErrBusy);
  EXPECT_EQ(FreeDbHandler(other), 0);
  EXPECT_EQ(Events(other), ErrBadHandle);
}

TEST_F(CallLockTest, AFreeFromAnotherThreadWaitsForTheRunningCall) {
  server.Script(ops::OpFindRec, {.payload = test::Bytes("reply!!"), .delayMs = 300});
  std::atomic<std::int32_t> callResult{-1};
  char record[8] = "request";
  std::thread caller([&] {
    void* p = record;
    callResult = FindRec(handle, 0, 0, sizeof record, &p);
  });
  ASSERT_TRUE(server.WaitForRequests(1, 5000));  // the call is waiting for its reply
  EXPECT_EQ(FreeDbHandler(handle), 0);           // returns only after the call ended:
  EXPECT_EQ(std::string(record, 7), "reply!!");  // its reply was in place before the free took the lock
  caller.join();
  EXPECT_EQ(callResult, 0);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.opcode, ops::OpFindRec);
  EXPECT_EQ(sent[1].header.opcode, OpLogoffUser);
  EXPECT_EQ(UnlockRecords(handle), ErrBusy);  // no handler lives: as without a call mutex
  handle = -1;
}

TEST_F(CallLockTest, AFreedAndReusedNumberNeverReachesTheOldConnection) {
  // A call that waits for the number's lock while it is freed and given out
  // again runs on the new handler, or finds no handler; never on the old.
  std::int32_t keep = Connected();  // keeps the table
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  server.SetHandler([&](const ts::Request& r) -> std::optional<ts::Reply> {
    if (r.header.opcode != ops::OpFindRec) return std::nullopt;
    ts::Reply reply;
    reply.payload = r.payload;
    reply.param1 = r.connection;
    return reply;
  });
  std::thread caller([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      char record[4] = "abc";
      void* p = record;
      std::int32_t r = FindRec(handle, 0, 0, sizeof record, &p);
      if (r != 0 && r != ErrBadHandle && r != ErrNotConnected) ++wrong;
    }
  });
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(FreeDbHandler(handle), 0);
    std::int32_t again = Connected();
    EXPECT_EQ(again, handle);  // the lowest free number
  }
  stop = true;
  caller.join();
  EXPECT_EQ(wrong, 0);
  // Every FindRec went down a connection that was live at the time: after
  // each connection's log-off nothing more arrived on it.
  std::vector<bool> loggedOff(256, false);
  for (const ts::Request& r : server.Requests()) {
    if (r.connection < 256) {
      EXPECT_FALSE(loggedOff[r.connection]) << "request after log-off on connection " << r.connection;
      if (r.header.opcode == ts::kOpLogoffUser) loggedOff[r.connection] = true;
    }
  }
  EXPECT_EQ(FreeDbHandler(keep), 0);
}

TEST_F(CallLockTest, TheDefaultHandleExportsFromManyThreadsAtOnce) {
  // RemoteParams, InitUser, SetOpenMode and GetOrvVersion share the
  // DefaultHandle, the logon mode and the library's path: in this mode they
  // may run from any threads at once. Which handler the DefaultHandle names
  // is the latest RemoteParams', so an InitUser may log on another thread's.
  constexpr int kThreads = 4, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        if (RemoteParams(t % 2 ? "init_ex" : "other", Address().c_str(), 0, 0, 0) != 0) ++failures;
        const std::int32_t setOpen = SetOpenMode("s", 1, 1, "", 0);
        if (setOpen != 0) ++failures;
        const std::int32_t h = InitUser("user", "secret", "", "u4");
        if (h < 0 || h >= 256) ++failures;
        std::int32_t kind = 0;
        VersionRecord v{};
        if (GetOrvVersion(&kind, sizeof v, &v) != 0 || kind != 1) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(State().liveHandlerCount, 1 + kThreads * kRounds);
  for (std::int32_t h = 0; h < 256; ++h)
    if (h != handle) FreeDbHandler(h);
  EXPECT_EQ(State().liveHandlerCount, 1);
}

TEST_F(CallLockTest, ThreadsCreatingCallingAndFreeingAtOnceLoseAndCrossNothing) {
  constexpr int kThreads = 8, kRounds = 25, kCalls = 10;
  constexpr auto kTimeLimit = std::chrono::seconds(60);
  // FindRec answers with the record it was sent, each byte plus one: a reply
  // that reached the wrong call, or the wrong connection, shows.
  server.SetHandler([](const ts::Request& r) -> std::optional<ts::Reply> {
    if (r.header.opcode != ops::OpFindRec) return std::nullopt;
    ts::Reply reply;
    reply.payload = r.payload;
    for (auto& b : reply.payload) ++b;
    return reply;
  });
  FreeDbHandler(handle);  // the threads make the table come and go
  handle = -1;
  server.ClearRequests();
  ASSERT_EQ(State().table, nullptr);
#ifndef _WIN32
  ASSERT_TRUE(server.WaitForClosedConnections(1, 5000));
  for (int i = 0; i < 500 && server.OpenConnectionCount() != 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  const int descriptors = test::OpenDescriptors();
#endif
  const auto deadline = Clock::now() + kTimeLimit;
  std::atomic<int> failures{0}, calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && Clock::now() < deadline; ++round) {
        std::int32_t h = -1;
        if (CreateDbHandler(&h) != 0 || Connect(h, Address().c_str()) != 0) {
          ++failures;
          continue;
        }
        for (int c = 0; c < kCalls; ++c) {
          char record[32];
          std::snprintf(record, sizeof record, "t%02d r%03d c%02d h%03d", t, round, c, h);
          char expected[32];
          for (std::size_t i = 0; i < sizeof record; ++i) expected[i] = static_cast<char>(record[i] + 1);
          void* p = record;
          if (FindRec(h, 0, 0, sizeof record, &p) != 0 || std::memcmp(record, expected, sizeof record) != 0)
            ++failures;
          ++calls;
        }
        if (FreeDbHandler(h) != 0) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(calls, kThreads * kRounds * kCalls);
  // Nothing left behind: no handler, no table, every connection logged off
  // and closed, the process's descriptors as before.
  EXPECT_EQ(State().liveHandlerCount, 0);
  EXPECT_EQ(State().table, nullptr);
  EXPECT_EQ(static_cast<int>(server.RequestsWithOpcode(ts::kOpLogoffUser).size()), kThreads * kRounds);
  EXPECT_EQ(static_cast<int>(server.RequestsWithOpcode(ops::OpFindRec).size()), kThreads * kRounds * kCalls);
#ifndef _WIN32
  for (int i = 0; i < 500 && server.OpenConnectionCount() != 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(test::OpenDescriptors(), descriptors);
#endif
}

#ifndef _WIN32
using test::CancelledCall;

TEST_F(CallLockTest, ACancelledCallReleasesTheHandlersLock) {
  std::int32_t other = Connected();
  server.ScriptOnce(ops::OpCloseDb, {.fault = ts::Fault::Silent});
  server.ClearRequests();
  CancelledCall call{handle};
  // While it waits, holding the handler's lock, another handler works.
  std::int32_t meanwhile = -1;
  ASSERT_TRUE(test::CancelWhileItWaits(
      call, [&] { return server.WaitForRequests(1, 5000); }, [&] { meanwhile = UnlockRecords(other); }));
  EXPECT_EQ(meanwhile, 0);
  // Released on the way out (an abandoned lock would give ErrBusy once), and
  // the cut connection is closed for good.
  EXPECT_EQ(CloseDb(handle, 3), ErrNotConnected);
  EXPECT_EQ(FreeDbHandler(handle), ErrNotConnected);
  handle = -1;
  EXPECT_EQ(FreeDbHandler(other), 0);
}
#endif

// ---- the mutex under contention ------------------------------------------------

// Holds m for about `us` microseconds of work, not asleep.
void HoldFor(int us) {
  const auto until = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < until) {
  }
}

TEST(CallMutexContention, AWaiterIsServedWhileOtherThreadsKeepTakingItBack) {
  // Threads that release the mutex and take it again at once, over and
  // over, each holding it while asleep in the kernel as a call waits for its
  // reply: a thread that comes to wait among them gets it all the same,
  // long before its wait runs out.
  constexpr int kTakers = 15;
  platform::MutexHandle* m = platform::MutexOpen(nullptr);
  ASSERT_NE(m, nullptr);
  std::atomic<bool> served{false};
  std::atomic<long> releases{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t)
    takers.emplace_back([&] {
      const auto end = Clock::now() + std::chrono::seconds(10);
      while (!served && Clock::now() < end) {
        if (platform::MutexLock(m, 5000) != platform::LockResult::Obtained) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        platform::MutexUnlock(m);
        ++releases;
      }
    });
  const auto started = Clock::now() + std::chrono::seconds(5);
  while (releases < 100 && Clock::now() < started) std::this_thread::yield();
  EXPECT_EQ(platform::MutexLock(m, 5000), platform::LockResult::Obtained) << "after " << releases << " releases";
  served = true;
  platform::MutexUnlock(m);
  for (auto& th : takers) th.join();
  platform::MutexClose(m);
}

TEST(CallMutexContention, ManyThreadsTakingTurnsEachGetItEveryTimeAndAlone) {
  // Threads that take the mutex back as soon as they release it, as many
  // as the bench runs: every take succeeds (none waits out its 5000 ms),
  // nested takes included, and never two threads hold it at once.
  struct Row {
    int threads, takes, holdUs;
  } rows[] = {{2, 400, 50}, {8, 100, 100}, {16, 40, 100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.threads << " threads");
    platform::MutexHandle* m = platform::MutexOpen(nullptr);
    ASSERT_NE(m, nullptr);
    std::atomic<int> inside{0}, overlaps{0}, refused{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < row.threads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < row.takes; ++i) {
          if (platform::MutexLock(m, 5000) != platform::LockResult::Obtained) {
            ++refused;
            break;  // once is enough to fail, and bounds the time
          }
          if (++inside != 1) ++overlaps;
          if (i % 8 == 0) {  // a nested take, as an export inside another
            if (platform::MutexLock(m, 5000) != platform::LockResult::Obtained) ++refused;
            platform::MutexUnlock(m);
          }
          HoldFor(row.holdUs);
          --inside;
          platform::MutexUnlock(m);
          ++done;
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(done, row.threads * row.takes);
    // Free afterwards: another thread takes it at once.
    platform::LockResult after = platform::LockResult::Busy;
    std::thread([&] {
      after = platform::MutexLock(m, 0);
      if (after == platform::LockResult::Obtained) platform::MutexUnlock(m);
    }).join();
    EXPECT_EQ(after, platform::LockResult::Obtained);
    platform::MutexClose(m);
  }
}

// ---- the lock's edges, in both modes ---------------------------------------------

// The fixture's handler in the mode the parameter names, chosen by the
// program (so the environment's DBWIRE_CALL_LOCK does not decide). The
// server may be made to hold the first FindRec's reply until the test opens
// the gate; TearDown opens it, so that no server thread is left waiting.
class CallLockEdgeTest : public test::ServerTest, public testing::WithParamInterface<std::int32_t> {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbwireSetCallLock(GetParam()), 0);
    test::ServerTest::SetUp();
    ASSERT_EQ(HandlerMode(), GetParam() == DBWIRE_CALL_LOCK_HANDLER);
  }
  void TearDown() override {
    OpenGate();
    test::ServerTest::TearDown();
  }
  std::int32_t Connected() {
    std::int32_t h = -1;
    EXPECT_EQ(CreateDbHandler(&h), 0);
    EXPECT_EQ(Connect(h, Address().c_str()), 0);
    return h;
  }
  // The first FindRec gets `held` once the gate opens (or after 60 s); the
  // later ones fall through to the scripts.
  void HoldFirstFindRec(std::string held) {
    server.SetHandler([this, held](const ts::Request& r) -> std::optional<ts::Reply> {
      if (r.header.opcode != ops::OpFindRec || findRecs_++ != 0) return std::nullopt;
      std::unique_lock<std::mutex> lock(gateMutex_);
      gate_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
      return test::Data(held);
    });
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    open_ = true;
    gate_.notify_all();
  }

 private:
  std::atomic<int> findRecs_{0};
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool open_ = false;
};

INSTANTIATE_TEST_SUITE_P(BothModes, CallLockEdgeTest,
                         testing::Values(DBWIRE_CALL_LOCK_PROCESS, DBWIRE_CALL_LOCK_HANDLER),
                         [](const testing::TestParamInfo<std::int32_t>& mode) {
                           return std::string(mode.param == DBWIRE_CALL_LOCK_HANDLER ? "handler" : "process");
                         });

#ifndef _WIN32
struct CancelledFree {
  std::int32_t handle;
  std::atomic<bool> returned{false};
};

void* FreeThatWaits(void* arg) {
  auto* call = static_cast<CancelledFree*>(arg);
  FreeDbHandler(call->handle);  // the server never answers the log-off
  call->returned = true;
  return nullptr;
}
#endif

TEST_P(CallLockEdgeTest, AFreeCancelledDuringItsLogOffStillFreesAndGivesTheNumberBack) {
#ifdef _WIN32
  GTEST_SKIP() << "thread cancellation (pthread_cancel's forced unwind) is a POSIX matter";
#else
  server.ScriptOnce(OpLogoffUser, {.fault = ts::Fault::Silent});
  server.ClearRequests();
  CancelledFree call{handle};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, FreeThatWaits, &call), 0);
  ASSERT_TRUE(server.WaitForRequests(1, 5000));  // the log-off is out, its reply waited for
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* exit = nullptr;
  ASSERT_EQ(pthread_join(thread, &exit), 0);
  EXPECT_EQ(exit, PTHREAD_CANCELED);
  EXPECT_FALSE(call.returned);
  // The handler went all the same: its connection closed, its number free,
  // and with it the last handler, so the table and its mode are gone too.
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
  EXPECT_EQ(FreeDbHandler(handle), ErrBadHandle);
  EXPECT_EQ(State().liveHandlerCount, 0);
  EXPECT_EQ(State().table, nullptr);
  const std::int32_t otherMode =
      GetParam() == DBWIRE_CALL_LOCK_HANDLER ? DBWIRE_CALL_LOCK_PROCESS : DBWIRE_CALL_LOCK_HANDLER;
  EXPECT_EQ(DbwireSetCallLock(otherMode), 0);
  std::int32_t again = -1;
  ASSERT_EQ(CreateDbHandler(&again), 0);
  EXPECT_EQ(again, handle);  // the lowest free number: the same one
  EXPECT_EQ(Connect(again, Address().c_str()), 0);
  EXPECT_EQ(UnlockRecords(again), 0);
  EXPECT_EQ(FreeDbHandler(again), 0);
  handle = -1;
#endif
}

struct EndedCall {
  std::int32_t handle;
  std::atomic<long> thread{0};
  std::atomic<bool> returned{false};
  char record[8] = "record";
};

void EndedCallBody(EndedCall* call) {
  void* p = call->record;
  FindRec(call->handle, 0, 0, sizeof call->record, &p);
  call->returned = true;
}

#ifdef __linux__
// The thread ends from its signal handler without unwinding: no destructor
// runs, its locks are left abandoned, and whatever it was in the middle of
// stays half done. The release just before the end, which the test
// acquires once the kernel reports the thread gone, is the ordering that
// the thread's end gives: ThreadSanitizer never learns of an end by
// SYS_exit, and would otherwise see the dead thread's last recv race with
// the close that follows it.
std::atomic<bool> gEnding{false};
void EndThisThread(int) {
  gEnding.store(true, std::memory_order_release);
  ::syscall(SYS_exit, 0);
}

void* CallThatEnds(void* arg) {
  auto* call = static_cast<EndedCall*>(arg);
  call->thread = ::syscall(SYS_gettid);
  EndedCallBody(call);
  return nullptr;
}

bool ThreadGone(long thread) { return ::syscall(SYS_tgkill, ::getpid(), thread, 0) != 0 && errno == ESRCH; }

bool EndTheThread(EndedCall* call) {
  struct sigaction ending {
  }, previous{};
  ending.sa_handler = EndThisThread;
  sigemptyset(&ending.sa_mask);
  if (sigaction(SIGUSR1, &ending, &previous) != 0) return false;
  bool gone = false;
  if (::syscall(SYS_tgkill, ::getpid(), call->thread.load(), SIGUSR1) == 0)
    for (int i = 0; i < 3000 && !(gone = ThreadGone(call->thread)); ++i)
      std::this_thread::sleep_for(milliseconds(10));
  sigaction(SIGUSR1, &previous, nullptr);
  return gone && gEnding.load(std::memory_order_acquire);
}
#elif defined(_WIN32)
// TerminateThread ends the thread where it waits, without unwinding: its
// mutex is left abandoned (WAIT_ABANDONED for the next taker).
DWORD WINAPI CallThatEnds(void* arg) {
  EndedCallBody(static_cast<EndedCall*>(arg));
  return 0;
}
#endif

// Runs FindRec on the handle on a thread of its own and, once the server
// has the request (its reply held back), ends that thread where it waits
// for the reply. True when the thread is gone and its call never returned.
bool EndACallWhereItWaits(std::int32_t handle, ts::Server& server) {
  // Left behind if something fails: the thread may still be using it.
  auto* call = new EndedCall{handle};
  bool gone = false;
#ifdef __linux__
  pthread_t thread;
  if (pthread_create(&thread, nullptr, CallThatEnds, call) != 0) return false;
  pthread_detach(thread);  // it never gets back to the C library to be joined
  gone = server.WaitForRequests(1, 5000) && EndTheThread(call);
#elif defined(_WIN32)
  HANDLE thread = ::CreateThread(nullptr, 0, CallThatEnds, call, 0, nullptr);
  if (thread == nullptr) return false;
  gone = server.WaitForRequests(1, 5000) && ::TerminateThread(thread, 0) &&
         ::WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(thread);
#endif
  if (!gone) return false;
  const bool returned = call->returned;
  delete call;
  return !returned;
}

TEST_P(CallLockEdgeTest, AThreadThatEndsInsideACallLeavesItsHandlerDisconnectedNeverAnotherCallsReply) {
#if !defined(__linux__) && !defined(_WIN32)
  GTEST_SKIP() << "a thread is ended inside a call without unwinding with SYS_exit (Linux) or "
                  "TerminateThread (Windows)";
#else
  std::int32_t other = Connected();
  HoldFirstFindRec("dead!!");
  server.Script(ops::OpFindRec, test::Data("later!"));
  server.ClearRequests();
  // The request is out and its reply held: the thread is in the exchange,
  // holding the lock, when it is ended.
  ASSERT_TRUE(EndACallWhereItWaits(handle, server));
  OpenGate();  // the dead call's reply comes into the stream

  char record[7] = "mine!";
  void* p = record;
  EXPECT_EQ(FindRec(handle, 0, 0, sizeof record, &p), ErrBusy);  // the abandoned lock, once
  // Then the handler is disconnected: neither the dead call's reply nor,
  // later, the one of the call before is handed to anyone.
  EXPECT_EQ(FindRec(handle, 0, 0, sizeof record, &p), ErrNotConnected);
  EXPECT_EQ(FindRec(handle, 0, 0, sizeof record, &p), ErrNotConnected);
  EXPECT_STREQ(record, "mine!");
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
  EXPECT_EQ(server.RequestsWithOpcode(ops::OpFindRec).size(), 1u);
  // The other handler was in no exchange: it keeps its connection.
  EXPECT_EQ(FindRec(other, 0, 0, sizeof record, &p), 0);
  EXPECT_STREQ(record, "later!");
  // Connected again, the handler gets replies of its own.
  EXPECT_EQ(Connect(handle, Address().c_str()), 0);
  std::strcpy(record, "mine!");
  EXPECT_EQ(FindRec(handle, 0, 0, sizeof record, &p), 0);
  EXPECT_STREQ(record, "later!");
  EXPECT_EQ(FreeDbHandler(other), 0);
#endif
}

}  // namespace
}  // namespace dbwire
