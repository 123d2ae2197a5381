// The trace's file, environment and clocks on Win32.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace dbwire::platform {

struct TraceFile {
  HANDLE handle;  // INVALID_HANDLE_VALUE: a reopen failed, nothing more is written
  bool owned;     // closed by TraceFileClose (not standard error)
};

// Windows has no secure execution: an elevated program runs with its own
// user's environment.
EnvValue GetEnvironment(const char* name, char* buffer, std::size_t capacity) noexcept {
  if (capacity == 0) return EnvValue::TooLong;
  const DWORD room = capacity > 32767 ? 32767 : static_cast<DWORD>(capacity);
  DWORD n = ::GetEnvironmentVariableA(name, buffer, room);
  if (n == 0) return EnvValue::Unset;  // unset, or empty
  return n < room ? EnvValue::Set : EnvValue::TooLong;
}

namespace {

// The process's standard error as it is now, or null: closed, or a socket
// (a handle value freed by the application may be one of the library's own
// connections).
HANDLE UsableStandardError() noexcept {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return nullptr;
  if (type == FILE_TYPE_PIPE) {
    int socketType = 0;
    int size = sizeof socketType;
    if (::getsockopt(reinterpret_cast<SOCKET>(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&socketType),
                     &size) == 0)
      return nullptr;
  }
  return h;
}

bool WriteAll(HANDLE h, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

TraceFile* TraceFileOpen(const char* path, char* why, std::size_t whyCapacity) noexcept {
  if (std::strcmp(path, "stderr") == 0) {
    HANDLE h = UsableStandardError();
    if (h == nullptr) {
      if (whyCapacity) std::snprintf(why, whyCapacity, "standard error is closed or a socket");
      return nullptr;
    }
    return new (std::nothrow) TraceFile{h, false};
  }
  // FILE_APPEND_DATA alone: every write goes to the end. A new file gets the
  // default ACL of its folder (on a user's own folders that is the user's
  // only).
  HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (whyCapacity) std::snprintf(why, whyCapacity, "cannot open it (error %lu)", ::GetLastError());
    return nullptr;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    if (whyCapacity) std::snprintf(why, whyCapacity, "it is not a file");
    ::CloseHandle(h);
    return nullptr;
  }
  TraceFile* file = new (std::nothrow) TraceFile{h, true};
  if (file == nullptr) ::CloseHandle(h);
  return file;
}

bool TraceFileReopen(TraceFile* file, const char* path, char* why, std::size_t whyCapacity) noexcept {
  if (!file->owned) return true;
  TraceFile* fresh = TraceFileOpen(path, why, whyCapacity);
  if (file->handle != INVALID_HANDLE_VALUE) ::CloseHandle(file->handle);
  file->handle = fresh ? fresh->handle : INVALID_HANDLE_VALUE;
  delete fresh;
  return file->handle != INVALID_HANDLE_VALUE;
}

bool TraceFileWrite(TraceFile* file, const char* data, std::size_t size) noexcept {
  if (file->owned) return file->handle != INVALID_HANDLE_VALUE && WriteAll(file->handle, data, size);
  HANDLE h = UsableStandardError();
  return h != nullptr && WriteAll(h, data, size);
}

void TraceFileClose(TraceFile* file) noexcept {
  if (file == nullptr) return;
  if (file->owned && file->handle != INVALID_HANDLE_VALUE) ::CloseHandle(file->handle);
  delete file;
}

std::uint64_t ThreadId() noexcept { return ::GetCurrentThreadId(); }

std::int64_t WallClockMicros() noexcept {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601-01-01; 11644473600 s from there to 1970.
  return static_cast<std::int64_t>(t.QuadPart / 10) - 11644473600LL * 1000000;
}

std::int64_t MonotonicNanos() noexcept {
  LARGE_INTEGER frequency, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  // Whole seconds and the remainder are scaled separately, because ticks times 1000000000 would
  // overflow 64 bits after about 15 minutes at 10 MHz. There, 25000001 ticks give 2000000000 +
  // 500000100 ns.
  return static_cast<std::int64_t>(now.QuadPart / frequency.QuadPart * 1000000000 +
                                   now.QuadPart % frequency.QuadPart * 1000000000 / frequency.QuadPart);
}

}  // namespace dbwire::platform
