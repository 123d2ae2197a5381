// The trace's file, environment and clocks on POSIX.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "platform/platform.h"
#include "platform/posix/no_cancellation.h"

namespace dbwire::platform {

// Pairs a descriptor with whether the handle may close it, so standard error and a real file go
// through the same write and close calls.
struct TraceFile {
  int fd;
  bool owned;  // closed by TraceFileClose (not standard error)
};

// An empty variable counts as unset, and a value that does not fit is refused rather than cut: 8
// characters need a capacity of 9. The buffer is untouched when the result is false.
bool GetEnvironment(const char* name, char* buffer, std::size_t capacity) noexcept {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || capacity == 0) return false;
  std::size_t n = std::strlen(value);
  if (n >= capacity) return false;
  std::memcpy(buffer, value, n + 1);
  return true;
}

namespace {

void Why(char* why, std::size_t capacity, const char* what, int error) noexcept {
  if (capacity == 0) return;
  std::snprintf(why, capacity, "%s: %s", what, std::strerror(error));
}

}  // namespace

// The checks after the open use the descriptor, not the path, so they apply to the very file that
// will be written.
TraceFile* TraceFileOpen(const char* path, char* why, std::size_t whyCapacity) noexcept {
  NoCancellation hold;
  if (std::strcmp(path, "stderr") == 0) return new (std::nothrow) TraceFile{STDERR_FILENO, false};
  // O_NOFOLLOW: a link planted where the trace goes cannot send its lines
  // (which hold the application's data) into another file.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Why(why, whyCapacity, "cannot open it", errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Why(why, whyCapacity, "cannot inspect it", errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    Why(why, whyCapacity, S_ISREG(st.st_mode) ? "it belongs to another user" : "it is not a regular file",
        S_ISREG(st.st_mode) ? EPERM : EINVAL);
    ::close(fd);
    return nullptr;
  }
  // The mode given to open applies only to a file it creates. An existing 0644 file has 0644 & 077
  // = 044, so it is narrowed here.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    Why(why, whyCapacity, "cannot make it owner-only", errno);
    ::close(fd);
    return nullptr;
  }
  TraceFile* file = new (std::nothrow) TraceFile{fd, true};
  // The reason text is not filled in for this failure.
  if (file == nullptr) ::close(fd);
  return file;
}

bool TraceFileWrite(TraceFile* file, const char* data, std::size_t size) noexcept {
  NoCancellation hold;
  // A write may take only part of the data, so the loop goes on from there. After a failure, some
  // of it may already be in the file.
  while (size > 0) {
    ssize_t n = ::write(file->fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void TraceFileClose(TraceFile* file) noexcept {
  if (file == nullptr) return;
  NoCancellation hold;
  if (file->owned) ::close(file->fd);
  delete file;
}

std::uint64_t ThreadId() noexcept {
#if defined(__linux__)
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
  return reinterpret_cast<std::uint64_t>(reinterpret_cast<void*>(pthread_self()));
#endif
}

std::int64_t WallClockMicros() noexcept {
  timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

std::int64_t MonotonicNanos() noexcept {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // Nanoseconds from an arbitrary start: only differences between two readings mean anything.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace dbwire::platform
