// Win32 process services: process id, the named call mutex, the library's
// own path and the program's path.
#include "platform/win32/win32.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace dbwire::platform {

namespace win32 {

HMODULE OwnModule() noexcept {
  MEMORY_BASIC_INFORMATION info{};
  // Any address inside our image will do; this function's own is at hand and
  // cannot be inlined away into some other module.
  if (::VirtualQuery(reinterpret_cast<const void*>(&OwnModule), &info, sizeof info) == 0) {
    return nullptr;
  }
  if (info.AllocationBase == nullptr) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(info.AllocationBase);
}

}  // namespace win32

std::uint32_t ProcessId() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

void YieldThread() noexcept { ::SwitchToThread(); }

// Windows has no fork.
void AtForkChild(void (*)()) noexcept {}

// ---- the call mutex ------------------------------------------------------------
//
// A named kernel mutex: the system makes it re-entrant for the owning thread,
// shares it by name between every copy of the library in the process (the
// name carries the process id, so other processes have their own), and
// reports WAIT_ABANDONED when a thread ended while holding it. Without a
// name (each handler's lock in the per-handler mode) it is a kernel mutex of
// its own with the same rules.

struct MutexHandle {
  HANDLE handle;
};

MutexHandle* MutexOpen(const char* name) noexcept {
  auto* m = new (std::nothrow) MutexHandle{nullptr};
  if (m == nullptr) return nullptr;
  // Not initially owned, default security; a name opens the existing one
  // when another copy of the library created it first.
  m->handle = ::CreateMutexA(nullptr, FALSE, name);
  if (m->handle == nullptr) {
    delete m;
    return nullptr;
  }
  return m;
}

LockResult MutexLock(MutexHandle* m, std::uint32_t timeoutMs) noexcept {
  if (m == nullptr) return LockResult::Busy;
  switch (::WaitForSingleObject(m->handle, timeoutMs)) {
    case WAIT_OBJECT_0: return LockResult::Obtained;
    case WAIT_ABANDONED: return LockResult::Abandoned;  // we own it now
    default: return LockResult::Busy;                   // WAIT_TIMEOUT, WAIT_FAILED
  }
}

void MutexUnlock(MutexHandle* m) noexcept {
  if (m != nullptr) ::ReleaseMutex(m->handle);
}

void MutexClose(MutexHandle* m) noexcept {
  if (m == nullptr) return;
  ::CloseHandle(m->handle);
  delete m;
}

// ---- the handler table's lock --------------------------------------------------
//
// A slim reader/writer lock, taken exclusively: statically initialised, so
// it exists before any export runs and is never destroyed.

namespace {
SRWLOCK gTableLock = SRWLOCK_INIT;
}  // namespace

void TableLock() noexcept { ::AcquireSRWLockExclusive(&gTableLock); }
void TableUnlock() noexcept { ::ReleaseSRWLockExclusive(&gTableLock); }

// ---- paths -------------------------------------------------------------------------

namespace {

// MAX_PATH and its terminating zero: the longest name that the ANSI module
// functions can hand back without truncating it.
constexpr DWORD kModuleNameRoom = MAX_PATH + 1;

// GetModuleFileNameA into buffer; false when the name is unknown or did not
// fit (the system then truncates it, and a cut path names the wrong file).
bool ModuleName(HMODULE module, char* buffer, std::size_t capacity) noexcept {
  char name[kModuleNameRoom];
  DWORD n = ::GetModuleFileNameA(module, name, kModuleNameRoom);
  if (n == 0 || n >= kModuleNameRoom) return false;
  if (static_cast<std::size_t>(n) + 1 > capacity) return false;
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  return true;
}

}  // namespace

int ModuleFilePath(char* buffer, std::size_t capacity) noexcept {
  HMODULE self = win32::OwnModule();
  if (self == nullptr) {
    DWORD e = ::GetLastError();
    return e != 0 ? static_cast<int>(e) : static_cast<int>(ERROR_MOD_NOT_FOUND);
  }
  return ModuleName(self, buffer, capacity) ? 0 : -1;
}

bool ProgramFilePath(char* buffer, std::size_t capacity) noexcept {
  return ModuleName(nullptr, buffer, capacity);
}

}  // namespace dbwire::platform
