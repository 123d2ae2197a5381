// The library's file version. On Windows it is a VERSIONINFO resource; here
// the build stamps the same two 32-bit words into an ELF section of the
// library's own file, and the library reads them back from the file that
// ModulePath names (not from memory), so the check behaves as on Windows:
// no file, no section, no version.
#include <fcntl.h>
#include <unistd.h>

#include <elf.h>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/no_cancellation.h"

namespace dbwire::platform {

namespace {

constexpr char kSectionName[] = ".dbwire_version";

struct VersionStamp {
  char magic[8];
  std::uint32_t fileVersionMs;
  std::uint32_t fileVersionLs;
};

[[gnu::used, gnu::section(".dbwire_version")]] const VersionStamp kStamp = {
    {'D', 'B', 'W', 'V', 'E', 'R', '1', '\0'},
    (std::uint32_t{DBWIRE_FILE_VERSION_MAJOR} << 16) | std::uint32_t{DBWIRE_FILE_VERSION_MINOR},
    (std::uint32_t{DBWIRE_FILE_VERSION_BUILD} << 16) | std::uint32_t{DBWIRE_FILE_VERSION_REVISION}};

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
    char name[sizeof kSectionName] = {};
    if (sh.sh_name >= names.sh_size) continue;
    if (!ReadAt(fd, names.sh_offset + sh.sh_name, name, sizeof name - 1)) continue;
    if (std::memcmp(name, kSectionName, sizeof kSectionName) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size < sizeof(VersionStamp)) return false;
    if (!ReadAt(fd, sh.sh_offset, stamp, sizeof *stamp)) return false;
    return std::memcmp(stamp->magic, kStamp.magic, sizeof stamp->magic) == 0;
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
  *versionMs = stamp.fileVersionMs;
  *versionLs = stamp.fileVersionLs;
  return true;
}

}  // namespace dbwire::platform
