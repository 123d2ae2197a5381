// The one place where the Win32 sources get <windows.h> and Windows Sockets,
// so that every file sees the same target version and the same trimmed-down
// headers (no min/max macros, no old winsock.h pulled in by windows.h).
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // Windows 7: WSA_FLAG_NO_HANDLE_INHERIT, getaddrinfo
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace dbwire::platform::win32 {

// The module (DLL or program) whose image holds this code: the allocation
// base of the page that an address inside it lies on. Null when the system
// cannot tell; GetLastError then says why.
HMODULE OwnModule() noexcept;

// Windows Sockets 2.2 for the library's lifetime. Start returns false when
// the system cannot give version 2 or later; the start-up record is kept
// until Stop.
bool StartSockets() noexcept;
void StopSockets() noexcept;

}  // namespace dbwire::platform::win32
