// POSIX process services: process id, the call mutex, the library's own
// path, the program's path and the library's version stamp.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace dbwire::platform {

std::uint32_t ProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

// The call mutex is in call_mutex.cpp.

void YieldThread() noexcept { ::sched_yield(); }

void AtForkChild(void (*fn)()) noexcept { ::pthread_atfork(nullptr, nullptr, fn); }

// ---- paths -------------------------------------------------------------------------

int ModuleFilePath(char* buffer, std::size_t capacity) noexcept {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFilePath), &info) == 0) return ENOENT;
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return -1;
  // dladdr names the file as it was loaded; a relative name is made
  // absolute so a later read does not depend on the working directory.
  char resolved[4096];
  const char* name = info.dli_fname;
  if (::realpath(name, resolved)) {
    name = resolved;
  } else {
    // The main program may be named by a bare argv[0]; the kernel knows it.
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n <= 0) return -1;
    resolved[n] = '\0';
    name = resolved;
  }
  std::size_t n = std::strlen(name);
  if (n + 1 > capacity) return -1;
  std::memcpy(buffer, name, n + 1);
  return 0;
}

bool ProgramFilePath(char* buffer, std::size_t capacity) noexcept {
  if (capacity == 0) return false;
  ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  return true;
}

}  // namespace dbwire::platform
