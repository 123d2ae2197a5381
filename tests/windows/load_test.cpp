// Loading and unloading dbwire.dll at run time. Nothing else in this program
// starts Windows Sockets, so whether a socket can be made shows whether the
// DLL started them on load and cleaned them up on unload.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include "dbwire.h"

namespace {

// 0 when a socket could be made, else the Windows Sockets error.
int TrySocket() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return ::WSAGetLastError();
  ::closesocket(s);
  return 0;
}

template <class Fn>
Fn Resolve(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(lib, name)));
}

}  // namespace

TEST(WindowsLoad, SocketsLiveExactlyAsLongAsTheLibrary) {
  ASSERT_EQ(::GetModuleHandleA("dbwire.dll"), nullptr);
  EXPECT_EQ(TrySocket(), WSANOTINITIALISED);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HMODULE lib = ::LoadLibraryA("dbwire.dll");
    ASSERT_NE(lib, nullptr) << "LoadLibraryA failed: " << ::GetLastError();
    EXPECT_EQ(TrySocket(), 0);

    // Loading made neither table nor mutex: a locked export is busy, and
    // the library's own version is not known yet.
    auto getEvents = Resolve<decltype(&GetEvents)>(lib, "GetEvents");
    auto create = Resolve<decltype(&CreateDbHandler)>(lib, "CreateDbHandler");
    auto release = Resolve<decltype(&FreeDbHandler)>(lib, "FreeDbHandler");
    auto version = Resolve<decltype(&GetOrvVersion)>(lib, "GetOrvVersion");
    ASSERT_NE(getEvents, nullptr);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(release, nullptr);
    ASSERT_NE(version, nullptr);
    void* events = nullptr;
    int32_t size = 0, kind = 0, handle = -1;
    VersionRecord v{};
    EXPECT_EQ(getEvents(0, &events, &size), ErrBusy);
    EXPECT_EQ(version(&kind, sizeof v, &v), ErrBadReply);

    ASSERT_EQ(create(&handle), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(getEvents(handle, &events, &size), 0);
    EXPECT_EQ(version(&kind, sizeof v, &v), 0);
    EXPECT_EQ(release(handle), ErrNotConnected);

    ASSERT_TRUE(::FreeLibrary(lib));
    EXPECT_EQ(::GetModuleHandleA("dbwire.dll"), nullptr);
    EXPECT_EQ(TrySocket(), WSANOTINITIALISED);
  }
}
