// The library's file version, which is the server version it speaks to. On
// Windows it is the FILEVERSION of a VERSIONINFO resource; here the build
// stamps the same two 32-bit words into an ELF section of the library's own
// file (version_stamp.h), and the library reads them back from the file that
// ModulePath names (not from memory), so the check behaves as on Windows: no
// file, no section, no version; and a file stamped anew by dbwire-stamp is
// read as it is now.
#include <fcntl.h>
#include <unistd.h>

#include <elf.h>
#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/no_cancellation.h"
#include "platform/posix/version_stamp.h"

namespace dbwire::platform {

namespace {

// The part of the stamp read here: the magic and the server version.
constexpr std::size_t kServerPart = offsetof(VersionStamp, productVersionMs);

bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

template <class Ehdr, class Shdr>
bool FindStamp(int fd, VersionStamp* stamp) {
  Ehdr eh;
  if (!ReadAt(fd, 0, &eh, sizeof eh)) return false;
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum || eh.e_shnum > 4096) return false;
  Shdr names;
  if (!ReadAt(fd, eh.e_shoff + std::uint64_t{eh.e_shstrndx} * sizeof(Shdr), &names, sizeof names)) return false;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    if (!ReadAt(fd, eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) return false;
    char name[sizeof kVersionSectionName] = {};
    if (sh.sh_name >= names.sh_size) continue;
    if (!ReadAt(fd, names.sh_offset + sh.sh_name, name, sizeof name - 1)) continue;
    if (std::memcmp(name, kVersionSectionName, sizeof kVersionSectionName) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size < kServerPart) return false;
    if (!ReadAt(fd, sh.sh_offset, stamp, kServerPart)) return false;
    return std::memcmp(stamp->magic, kOwnVersionStamp.magic, sizeof stamp->magic) == 0;
  }
  return false;
}

}  // namespace

bool ReadFileVersion(const char* path, std::uint32_t* versionMs, std::uint32_t* versionLs) noexcept {
  NoCancellation hold;  // open, pread and close are cancellation points
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char ident[EI_NIDENT];
  VersionStamp stamp{};
  bool found = false;
  if (ReadAt(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    found = ident[EI_CLASS] == ELFCLASS64 ? FindStamp<Elf64_Ehdr, Elf64_Shdr>(fd, &stamp)
                                          : FindStamp<Elf32_Ehdr, Elf32_Shdr>(fd, &stamp);
  }
  ::close(fd);
  if (!found) return false;
  *versionMs = stamp.serverVersionMs;
  *versionLs = stamp.serverVersionLs;
  return true;
}

}  // namespace dbwire::platform
