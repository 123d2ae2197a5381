// The versions in the library's file on ELF systems: a section of their own,
// .dbwire_version, that the build fills (version_stamp.cpp), the library
// reads back from its file (version.cpp) and dbwire-stamp shows and changes
// in place. Its layout is fixed: a tool reads it without the library.
//
//   offset  0  magic "DBWVER1" and a zero byte
//   offset  8  server version: major << 16 | minor   (the file's byte order)
//   offset 12  server version: build << 16 | revision
//   offset 16  product version: major << 16 | minor
//   offset 20  product version: build << 16 | revision
//
// The server version is the one the version check compares and
// GetOrvVersion reports (the Windows FILEVERSION); the product version is
// the library's release (the Windows PRODUCTVERSION).
#pragma once

#include <cstdint>

namespace dbwire::platform {

inline constexpr char kVersionSectionName[] = ".dbwire_version";

struct VersionStamp {
  char magic[8];
  std::uint32_t serverVersionMs;
  std::uint32_t serverVersionLs;
  std::uint32_t productVersionMs;
  std::uint32_t productVersionLs;
};
static_assert(sizeof(VersionStamp) == 24, "the section's layout is fixed");

// The library's own stamp (version_stamp.cpp). The reader compares a file's
// magic with it, which also keeps it in every program that links the
// library's objects from a static library.
extern const VersionStamp kOwnVersionStamp;

}  // namespace dbwire::platform
