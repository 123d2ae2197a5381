#include "dbwire/support/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dbwire::support {

#ifdef _WIN32

// Windows keeps access in ACLs: a new file gets its folder's, which is the
// user's own in the places the tools write to; links are not followed by
// the C runtime's open.
std::FILE* OpenPrivate(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) *error = std::strerror(errno);
  return f;
}

#else

std::FILE* OpenPrivate(const std::string& path, std::string* error) {
  // No O_TRUNC yet: a file that is not ours must be left as it was.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? "it is a symbolic link (name the file itself)" : std::strerror(errno);
    return nullptr;
  }
  auto fail = [&](std::string why) -> std::FILE* {
    *error = std::move(why);
    ::close(fd);
    return nullptr;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (S_ISREG(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(std::strerror(errno));
    if (::ftruncate(fd, 0) != 0) return fail(std::strerror(errno));
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) return fail(std::strerror(errno));
  return f;
}

#endif

bool WritePortFile(const std::string& path, std::uint16_t port) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  const bool written = std::fprintf(f, "%u\n", static_cast<unsigned>(port)) > 0;
  if (std::fclose(f) != 0 || !written) return false;
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace dbwire::support
