// dbwire.dll seen from an application that links its import library: the
// version resource, the named call mutex (its name, its lifetime, abandonment)
// and one connection to the loopback test server.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "dbwire/testserver.h"

namespace {

std::string CallMutexName() {
  char name[64];
  std::snprintf(name, sizeof name, "DEDUZADE_%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
  return name;
}

bool CallMutexExists() {
  HANDLE h = ::OpenMutexA(SYNCHRONIZE, FALSE, CallMutexName().c_str());
  if (h == nullptr) return false;
  ::CloseHandle(h);
  return true;
}

std::string DllPath() {
  HMODULE dll = ::GetModuleHandleA("dbwire.dll");
  if (dll == nullptr) return {};
  char path[MAX_PATH + 1] = {};
  DWORD n = ::GetModuleFileNameA(dll, path, sizeof path);
  return std::string(path, n);
}

// Holds a handler for the length of one test and frees it at the end.
struct Handler {
  int32_t number = -1;
  Handler() { EXPECT_EQ(CreateDbHandler(&number), 0); }
  ~Handler() {
    if (number >= 0) FreeDbHandler(number);
  }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
};

// With DBWIRE_CALL_LOCK=handler the named mutex is not used: the tests of
// it skip (PerHandlerLockDoesWithoutTheNamedMutex tests that mode).
bool HandlerLockFromEnvironment() {
  const char* v = std::getenv("DBWIRE_CALL_LOCK");
  return v != nullptr && std::strcmp(v, "handler") == 0;
}
#define SKIP_WITH_HANDLER_LOCK()    \
  if (HandlerLockFromEnvironment()) \
  GTEST_SKIP() << "tests the named call mutex, not used with DBWIRE_CALL_LOCK=handler"

int32_t LockedCall(int32_t handle) {
  void* events = nullptr;
  int32_t size = -1;
  return GetEvents(handle, &events, &size);
}

}  // namespace

// FILEVERSION is the server version (the version check's, GetOrvVersion's),
// PRODUCTVERSION the product version; the texts say the same.
TEST(WindowsDll, VersionResourceHoldsTheServerAndTheProductVersion) {
  // Independently of the library: the file's own fixed version information.
  std::string path = DllPath();
  ASSERT_FALSE(path.empty());
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwFileVersionMS,
            (DWORD{DBWIRE_TEST_SERVER_VERSION_MAJOR} << 16) | DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS,
            (DWORD{DBWIRE_TEST_SERVER_VERSION_BUILD} << 16) | DBWIRE_TEST_SERVER_VERSION_REVISION);
  EXPECT_EQ(fixed->dwProductVersionMS, (DWORD{DBWIRE_TEST_VERSION_MAJOR} << 16) | DBWIRE_TEST_VERSION_MINOR);
  EXPECT_EQ(fixed->dwProductVersionLS, (DWORD{DBWIRE_TEST_VERSION_BUILD} << 16) | DBWIRE_TEST_VERSION_REVISION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  auto text = [&](const char* name) {
    char* value = nullptr;
    UINT chars = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
      return std::string();
    return std::string(value);
  };
  auto dots = [](unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  };
  // The FileVersion text, padded with spaces to the longest version: room
  // for dbwire-stamp to write any other in its place.
  std::string fileVersion = dots(DBWIRE_TEST_SERVER_VERSION_MAJOR, DBWIRE_TEST_SERVER_VERSION_MINOR,
                                 DBWIRE_TEST_SERVER_VERSION_BUILD, DBWIRE_TEST_SERVER_VERSION_REVISION);
  fileVersion.resize(23, ' ');
  EXPECT_EQ(text("FileVersion"), fileVersion);
  EXPECT_EQ(text("ProductVersion"), dots(DBWIRE_TEST_VERSION_MAJOR, DBWIRE_TEST_VERSION_MINOR,
                                         DBWIRE_TEST_VERSION_BUILD, DBWIRE_TEST_VERSION_REVISION));
  EXPECT_EQ(text("ProductName"), "dbwire");
  EXPECT_EQ(text("OriginalFilename"), "dbwire.dll");

  // And as the library reports it.
  Handler h;
  int32_t kind = 0;
  VersionRecord v{-1, -1, -1, -1};
  ASSERT_EQ(GetOrvVersion(&kind, sizeof v, &v), 0);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(v.major, DBWIRE_TEST_SERVER_VERSION_MAJOR);
  EXPECT_EQ(v.minor, DBWIRE_TEST_SERVER_VERSION_MINOR);
  EXPECT_EQ(v.build, DBWIRE_TEST_SERVER_VERSION_BUILD);
  EXPECT_EQ(v.revision, DBWIRE_TEST_SERVER_VERSION_REVISION);
}

TEST(WindowsDll, CallMutexLivesWithTheHandlerTable) {
  SKIP_WITH_HANDLER_LOCK();
  EXPECT_FALSE(CallMutexExists());
  {
    Handler h;
    EXPECT_TRUE(CallMutexExists());
    Handler second;
    EXPECT_TRUE(CallMutexExists());
  }
  EXPECT_FALSE(CallMutexExists());
}

TEST(WindowsDll, CallMutexIsTheNamedMutexOfTheProcess) {
  SKIP_WITH_HANDLER_LOCK();
  Handler h;
  ASSERT_EQ(LockedCall(h.number), 0);
  // Another thread (another copy of the library would do the same) holds the
  // mutex by its name: a locked export waits its 5000 ms, then gives up.
  HANDLE held = nullptr;
  HANDLE taken = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    held = ::CreateMutexA(nullptr, FALSE, CallMutexName().c_str());
    if (held != nullptr) ::WaitForSingleObject(held, 0);
    ::SetEvent(taken);
    ::WaitForSingleObject(release, 20000);
    if (held != nullptr) {
      ::ReleaseMutex(held);
      ::CloseHandle(held);
    }
  });
  ASSERT_EQ(::WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
  ASSERT_NE(held, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockedCall(h.number), ErrBusy);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::milliseconds(15000));
  ::SetEvent(release);
  holder.join();
  EXPECT_EQ(LockedCall(h.number), 0);
  ::CloseHandle(taken);
  ::CloseHandle(release);
}

TEST(WindowsDll, AbandonedCallMutexGivesBusyOnceThenWorks) {
  SKIP_WITH_HANDLER_LOCK();
  Handler h;
  // A thread takes the mutex and ends without releasing it.
  std::thread quitter([] {
    HANDLE m = ::CreateMutexA(nullptr, FALSE, CallMutexName().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(::WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The handle may go; ownership stays with this thread until it ends.
    ::CloseHandle(m);
  });
  quitter.join();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockedCall(h.number), ErrBusy);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // The library released what it was handed, so the next call gets through.
  EXPECT_EQ(LockedCall(h.number), 0);
  // And no other thread is kept out.
  int32_t fromOther = -1;
  std::thread other([&] { fromOther = LockedCall(h.number); });
  other.join();
  EXPECT_EQ(fromOther, 0);
}

TEST(WindowsDll, ReentrantOnTheOwningThread) {
  SKIP_WITH_HANDLER_LOCK();
  Handler h;
  // While this thread holds the named mutex itself, the library takes it
  // again on the same thread without waiting.
  HANDLE m = ::CreateMutexA(nullptr, FALSE, CallMutexName().c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(::WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockedCall(h.number), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  ::ReleaseMutex(m);
  // Released exactly once by the library: another thread can take it now.
  bool obtained = false;
  std::thread other([&] {
    obtained = ::WaitForSingleObject(m, 2000) == WAIT_OBJECT_0;
    if (obtained) ::ReleaseMutex(m);
  });
  other.join();
  EXPECT_TRUE(obtained);
  ::CloseHandle(m);
}

TEST(WindowsDll, PerHandlerLockDoesWithoutTheNamedMutex) {
  ASSERT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_HANDLER), 0);
  {
    Handler a, b;
    EXPECT_FALSE(CallMutexExists());
    EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS), ErrCallLockInUse);
    // Another thread holding a mutex of that name holds up nothing.
    HANDLE held = ::CreateMutexA(nullptr, TRUE, CallMutexName().c_str());
    ASSERT_NE(held, nullptr);
    int32_t fromThread = -1;
    std::thread([&] { fromThread = LockedCall(a.number); }).join();
    EXPECT_EQ(fromThread, 0);
    EXPECT_EQ(LockedCall(b.number), 0);
    ::ReleaseMutex(held);
    ::CloseHandle(held);
  }
  EXPECT_EQ(DbwireSetCallLock(DBWIRE_CALL_LOCK_PROCESS), 0);
}

TEST(WindowsDll, ConnectsToTheLoopbackServer) {
  dbwire::testserver::Server server;
  ASSERT_TRUE(server.Start());
  Handler h;
  std::string address = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(Connect(h.number, address.c_str()), 0);
  EXPECT_EQ(FreeDbHandler(h.number), 0);
  h.number = -1;
  EXPECT_TRUE(server.WaitForClosedConnections(1, 10000));
  EXPECT_EQ(server.RequestsWithOpcode(dbwire::testserver::kOpLogoffUser).size(), 1u);
  server.Stop();
}

// The DLL's time limits and cancel: a silent server's call ends by its
// limit and by a cancel from another thread (as a console control handler
// would call it), and the handler connects again.
TEST(WindowsDll, CallLimitAndCancel) {
  dbwire::testserver::Server server;
  ASSERT_TRUE(server.Start());
  Handler h;
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(Connect(h.number, address.c_str()), 0);
  EXPECT_EQ(DbwireCancel(h.number), DBWIRE_NOTHING_TO_CANCEL);
  EXPECT_EQ(DbwireSetTimeouts(h.number, 0, -1), ErrBadArgument);
  ASSERT_EQ(DbwireSetTimeouts(h.number, 0, 300), 0);
  dbwire::testserver::Reply silent;
  silent.fault = dbwire::testserver::Fault::Silent;
  server.ScriptNext(silent);
  EXPECT_EQ(CloseDb(h.number, 1), ErrTimedOut);
  EXPECT_EQ(CloseDb(h.number, 1), ErrNotConnected);
  ASSERT_EQ(Connect(h.number, address.c_str()), 0);
  ASSERT_EQ(DbwireSetTimeouts(h.number, 0, 0), 0);
  server.ClearRequests();
  server.ScriptNext(silent);
  int32_t result = -1;
  std::thread call([&] { result = CloseDb(h.number, 1); });
  ASSERT_TRUE(server.WaitForRequests(1, 20000));
  EXPECT_EQ(DbwireCancel(h.number), 0);
  call.join();
  EXPECT_EQ(result, ErrCancelled);
  ASSERT_EQ(Connect(h.number, address.c_str()), 0);
  EXPECT_EQ(CloseDb(h.number, 1), 0);
}

TEST(WindowsDll, RefusedConnectionIsAWindowsSocketsCode) {
  // A port that was just free: bind, learn it, close.
  dbwire::testserver::Server server;
  ASSERT_TRUE(server.Start());
  uint16_t port = server.port();
  server.Stop();
  Handler h;
  std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Connect(h.number, address.c_str()), -(10061 + 10000));  // WSAECONNREFUSED
}
