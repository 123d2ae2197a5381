// The trace's file, environment and clocks on POSIX.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

struct TraceFile {
  int fd;      // -1: a reopen failed, nothing more is written
  bool owned;  // closed by TraceFileClose (not standard error)
};

EnvValue GetEnvironment(const char* name, char* buffer, std::size_t capacity) noexcept {
#if defined(__linux__)
  // Null in secure execution: the kernel marked the program as run with
  // rights its starter does not have.
  const char* value = ::secure_getenv(name);
#else
  const char* value = ::getuid() != ::geteuid() || ::getgid() != ::getegid() ? nullptr : std::getenv(name);
#endif
  if (value == nullptr || value[0] == '\0') return EnvValue::Unset;
  std::size_t n = std::strlen(value);
  if (n >= capacity) return EnvValue::TooLong;
  std::memcpy(buffer, value, n + 1);
  return EnvValue::Set;
}

namespace {

void Why(char* why, std::size_t capacity, const char* what, int error) noexcept {
  if (capacity == 0) return;
  std::snprintf(why, capacity, "%s: %s", what, std::strerror(error));
}

// Standard error as the application has it now: open, and not a network
// socket. A socket of the local family is fine (a service manager's log
// stream); a TCP one may be a connection of the library's own that took
// the descriptor after the application closed it.
bool StandardErrorUsable(struct stat* st) noexcept {
  if (::fstat(STDERR_FILENO, st) != 0) return false;
  if (!S_ISSOCK(st->st_mode)) return true;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getsockname(STDERR_FILENO, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
         address.ss_family == AF_UNIX;
}

bool WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A write to a pipe or socket whose reader is gone raises SIGPIPE, which
// would end the application: it is blocked for this thread during the
// write, and one that the write raised is taken back before it is unblocked
// (one that was pending before is the application's, and stays).
bool WriteWithoutSigpipe(int fd, const char* data, std::size_t size) noexcept {
  sigset_t pipe, pending, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const bool written = WriteAll(fd, data, size);
  const int error = errno;
  if (!written && error == EPIPE && !wasPending) {
#if defined(__APPLE__)
    int taken = 0;  // no sigtimedwait there: sigwait returns at once on a pending signal
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) ::sigwait(&pipe, &taken);
#else
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
#endif
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

}  // namespace

TraceFile* TraceFileOpen(const char* path, char* why, std::size_t whyCapacity) noexcept {
  NoCancellation hold;
  struct stat st;
  if (std::strcmp(path, "stderr") == 0) {
    if (!StandardErrorUsable(&st)) {
      if (whyCapacity) std::snprintf(why, whyCapacity, "standard error is closed or a network socket");
      return nullptr;
    }
    return new (std::nothrow) TraceFile{STDERR_FILENO, false};
  }
  // Something other than a file is refused before it is opened: opening a
  // FIFO waits for a reader, opening a device may act on it.
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    Why(why, whyCapacity, "it is not a regular file", EINVAL);
    return nullptr;
  }
  // O_NOFOLLOW: a link planted where the trace goes cannot send its lines
  // (which hold the application's data) into another file. O_NONBLOCK: a
  // FIFO put there since the look above is refused at once (no reader) or
  // below, never waited on.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    Why(why, whyCapacity, error == ENXIO ? "it is not a regular file" : "cannot open it", error);
    return nullptr;
  }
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Why(why, whyCapacity, "cannot make its writes wait", errno);
    ::close(fd);
    return nullptr;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    Why(why, whyCapacity, "cannot make it owner-only", errno);
    ::close(fd);
    return nullptr;
  }
  TraceFile* file = new (std::nothrow) TraceFile{fd, true};
  if (file == nullptr) ::close(fd);
  return file;
}

bool TraceFileReopen(TraceFile* file, const char* path, char* why, std::size_t whyCapacity) noexcept {
  if (!file->owned) return true;
  TraceFile* fresh = TraceFileOpen(path, why, whyCapacity);
  NoCancellation hold;
  if (file->fd >= 0) ::close(file->fd);
  file->fd = fresh ? fresh->fd : -1;
  delete fresh;
  return file->fd >= 0;
}

bool TraceFileWrite(TraceFile* file, const char* data, std::size_t size) noexcept {
  NoCancellation hold;
  if (file->owned) return file->fd >= 0 && WriteAll(file->fd, data, size);
  struct stat st;
  if (!StandardErrorUsable(&st)) return false;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return WriteWithoutSigpipe(STDERR_FILENO, data, size);
  return WriteAll(STDERR_FILENO, data, size);
}

void TraceFileClose(TraceFile* file) noexcept {
  if (file == nullptr) return;
  NoCancellation hold;
  if (file->owned && file->fd >= 0) ::close(file->fd);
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
