// The trace's file, environment and clocks on Win32.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace dbwire::platform {

// Pairs a handle with whether closing it is ours to do. TraceFileOpen allocates it and
// TraceFileClose frees it.
struct TraceFile {
  HANDLE handle;
  bool owned;  // closed by TraceFileClose (not standard error)
};

bool GetEnvironment(const char* name, char* buffer, std::size_t capacity) noexcept {
  if (capacity == 0 || capacity > 32767) return false;
  DWORD n = ::GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(capacity));
  // On success n excludes the terminating zero; when the buffer is too small it is the size
  // needed, zero included. With capacity 8, seven characters give 7 and pass, eight give 9 and
  // fail. An empty variable counts as unset.
  return n > 0 && n < capacity;
}

TraceFile* TraceFileOpen(const char* path, char* why, std::size_t whyCapacity) noexcept {
  if (std::strcmp(path, "stderr") == 0) {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      if (whyCapacity) std::snprintf(why, whyCapacity, "the process has no standard error");
      return nullptr;
    }
    return new (std::nothrow) TraceFile{h, false};
  }
  // FILE_APPEND_DATA alone: every write goes to the end, as one piece. A new
  // file gets the default ACL of its folder (on a user's own folders that is
  // the user's only).
  HANDLE h = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (whyCapacity) std::snprintf(why, whyCapacity, "cannot open it (error %lu)", ::GetLastError());
    return nullptr;
  }
  // Device names and pipes can open successfully too, so the handle's type is checked before
  // anything is written.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    if (whyCapacity) std::snprintf(why, whyCapacity, "it is not a file");
    ::CloseHandle(h);
    return nullptr;
  }
  TraceFile* file = new (std::nothrow) TraceFile{h, true};
  // Without the record nobody would own the handle, so it is closed here; why stays unwritten in
  // this case.
  if (file == nullptr) ::CloseHandle(h);
  return file;
}

// WriteFile counts in 32 bits, so large data goes out in 1 GiB pieces. On false, earlier pieces
// may already be in the file.
bool TraceFileWrite(TraceFile* file, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file->handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

void TraceFileClose(TraceFile* file) noexcept {
  if (file == nullptr) return;
  if (file->owned) ::CloseHandle(file->handle);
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
