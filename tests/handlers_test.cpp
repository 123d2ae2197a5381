// The handler table, the frames' slot checks and the call mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include "api/handler_table.h"
#include "dbwire.h"
#include "support/fixture.h"
#include "transport/alloc.h"

namespace dbwire {
namespace {

TEST(HandlerTable, NumbersStartAtZeroAndTheLowestFreeIsReused) {
  std::int32_t a = -1, b = -1, c = -1;
  ASSERT_EQ(CreateDbHandler(&a), 0);
  EXPECT_EQ(a, 0);
  ASSERT_EQ(FreeDbHandler(a), ErrNotConnected);  // never connected; freed all the same
  ASSERT_EQ(CreateDbHandler(&a), 0);
  EXPECT_EQ(a, 0);
  ASSERT_EQ(CreateDbHandler(&b), 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(FreeDbHandler(a), ErrNotConnected);
  EXPECT_EQ(FreeDbHandler(a), ErrBadHandle);  // a second free of the same number
  ASSERT_EQ(CreateDbHandler(&c), 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(FreeDbHandler(c), ErrNotConnected);
  EXPECT_EQ(LogoffUser(b), ErrNotConnected);
  EXPECT_EQ(State().table, nullptr);  // the last free removes table and mutex
  EXPECT_EQ(State().callMutex, nullptr);
}

TEST(HandlerTable, The257thHandlerFails) {
  std::int32_t h = -1;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(h, 255);
  EXPECT_EQ(CreateDbHandler(&h), ErrNoFreeHandle);
  EXPECT_EQ(h, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(FreeDbHandler(i), ErrNotConnected);
  EXPECT_EQ(State().liveHandlerCount, 0);
}

TEST(HandlerTable, AllocationFailuresAreResultCodes) {
  std::int32_t h = -1;
  FailAllocationAfterForTesting(0);  // the table itself
  EXPECT_EQ(CreateDbHandler(&h), ErrNoMemory);
  EXPECT_EQ(h, 0);
  FailAllocationAfterForTesting(1);  // the handler after the table
  EXPECT_EQ(CreateDbHandler(&h), ErrNoMemory);
  FailAllocationAfterForTesting(-1);
  ASSERT_EQ(CreateDbHandler(&h), 0);
  EXPECT_EQ(h, 0);  // the failed slot was given back
  EXPECT_EQ(FreeDbHandler(h), ErrNotConnected);
}

TEST(HandlerTable, ModulePathNamesTheFileWithTheLibrary) {
  EXPECT_STREQ(State().modulePath, "");
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  // These tests link the library in statically, so the path is the test's own.
  EXPECT_NE(std::string(State().modulePath).find("handlers_test"), std::string::npos) << State().modulePath;
  FreeDbHandler(h);
}

TEST(Frames, NoTableMeansBusyForLockedAndBadHandleForUnlocked) {
  void* events = &events;
  std::int32_t size = 5;
  EXPECT_EQ(GetEvents(0, &events, &size), ErrBusy);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(SetEventPtr(0, nullptr), ErrBadHandle);
  EXPECT_EQ(ServerLog(0, 0), ErrBadHandle);  // the default handler starts as 10014
  EXPECT_EQ(UserLogon(0, 0), ErrBadHandle);
  EXPECT_EQ(FreePtr(nullptr), ErrNoMemory);
}

TEST(Frames, BadNumbersFailTheSlotChecksAndReleaseTheMutex) {
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  void* events = nullptr;
  std::int32_t size = 0;
  for (std::int32_t bad : {-1, 256, 7}) {
    EXPECT_EQ(GetEvents(bad, &events, &size), ErrBadHandle) << bad;
    EXPECT_EQ(SetEventCookie(bad, 0), ErrBadHandle) << bad;
    EXPECT_EQ(Connect(bad, "127.0.0.1"), ErrBadHandle) << bad;
  }
  // The mutex was released on each of those paths: another thread gets it.
  std::int32_t fromThread = -1;
  std::thread([&] { fromThread = GetEvents(h, &events, &size); }).join();
  EXPECT_EQ(fromThread, 0);
  events = &events;
  size = 3;
  EXPECT_EQ(GetEvents(h, &events, &size), 0);
  EXPECT_EQ(events, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(SetEventPtr(h, nullptr), 0);
  EXPECT_EQ(SetEventCookie(h, 9), 0);
  FreeDbHandler(h);
}

TEST(CallMutex, ReentersOnTheSameThread) {
  DBWIRE_SKIP_WITH_HANDLER_LOCK();
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  {
    CallLock outer;
    ASSERT_TRUE(outer);
    void* events;
    std::int32_t size;
    EXPECT_EQ(GetEvents(h, &events, &size), 0);  // nested, as DropDatabase's calls are
  }
  FreeDbHandler(h);
}

TEST(CallMutex, AnotherThreadGivesUpAfterTheWait) {
  DBWIRE_SKIP_WITH_HANDLER_LOCK();
  // The one test that waits out the 5000 ms.
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    CallLock lock;
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!held) std::this_thread::yield();
  void* events = &events;
  std::int32_t size = 4;
  EXPECT_EQ(GetEvents(h, &events, &size), ErrBusy);
  EXPECT_EQ(size, 4);
  done = true;
  holder.join();
  EXPECT_EQ(GetEvents(h, &events, &size), 0);
  FreeDbHandler(h);
}

TEST(CallMutex, AnAbandonedMutexGivesBusyOnceThenWorks) {
  DBWIRE_SKIP_WITH_HANDLER_LOCK();
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  // A thread that ends while it holds the mutex.
  std::thread([] { platform::MutexLock(State().callMutex, 1000); }).join();
  void* events;
  std::int32_t size;
  EXPECT_EQ(GetEvents(h, &events, &size), ErrBusy);
  EXPECT_EQ(GetEvents(h, &events, &size), 0);
  FreeDbHandler(h);
}

using FreeTest = test::ServerTest;

TEST_F(FreeTest, FreeSendsTheLogoffAndWipesTheLogonBlock) {
  // Log on so the slot's block holds texts.
  State().logonMode = false;
  State().defaultHandle = handle;
  ASSERT_EQ(InitUser("user", "secret", "x", "u4"), handle);
  HandlerSlot* slot = &State().table->slots[handle];
  ASSERT_STREQ(slot->logon.logonText2, "secret");
  std::int32_t other;
  ASSERT_EQ(CreateDbHandler(&other), 0);  // keeps the table alive to look at
  server.ClearRequests();
  server.ScriptOnce(OpLogoffUser, {.status = 33});
  EXPECT_EQ(FreeDbHandler(handle), 33);
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  test::ExpectRequest(Last(), {.opcode = OpLogoffUser});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&slot->logon);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof slot->logon, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(slot->inUse, 0);
  EXPECT_TRUE(server.WaitForClosedConnections(1, 5000));
  handle = -1;
  FreeDbHandler(other);
}

}  // namespace
}  // namespace dbwire

namespace dbwire {
namespace {

TEST(CallMutex, WorksWhereNoSharedObjectCanBeMade) {
  // A name the system could not give a shared object (a slash inside):
  // the name plays no part in the lock on this platform, which is
  // re-entrant and exclusive whatever it is called.
  platform::MutexHandle* m = platform::MutexOpen("DEDUZADE/no-shared-object");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(platform::MutexLock(m, 100), platform::LockResult::Obtained);
  EXPECT_EQ(platform::MutexLock(m, 100), platform::LockResult::Obtained);
  platform::LockResult fromThread = platform::LockResult::Obtained;
  std::thread([&] { fromThread = platform::MutexLock(m, 50); }).join();
  EXPECT_EQ(fromThread, platform::LockResult::Busy);
  platform::MutexUnlock(m);
  platform::MutexUnlock(m);
  platform::MutexClose(m);
}

}  // namespace
}  // namespace dbwire

#ifndef _WIN32
namespace dbwire {
namespace {

TEST(CallMutex, IsPrivateToTheProcessAndLeavesNothingInSharedMemory) {
  DBWIRE_SKIP_WITH_HANDLER_LOCK();
  // A lock another process could reach (a file under /dev/shm) could be
  // pre-made, rewritten or held by it; the call mutex is no such thing.
  auto objects = [] {
    int n = 0;
    const std::string pid = std::to_string(getpid());
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d)) n += std::string(e->d_name).find(pid) != std::string::npos;
      closedir(d);
    }
    return n;
  };
  std::int32_t h;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_NE(State().callMutex, nullptr);
  EXPECT_EQ(objects(), 0);
  FreeDbHandler(h);
  EXPECT_EQ(objects(), 0);
}

}  // namespace
}  // namespace dbwire
#endif  // _WIN32
