// The stamp itself: built on its own, with the server version this library
// is for (DBWIRE_SERVER_VERSION at configure time) and the product version.
#include "platform/posix/version_stamp.h"

#ifndef DBWIRE_SERVER_VERSION_MAJOR
#error "DBWIRE_SERVER_VERSION_MAJOR etc. come from the build (CMakeLists.txt, dbwire_add_stamp)"
#endif

namespace dbwire::platform {

namespace {

constexpr std::uint32_t Word(unsigned high, unsigned low) {
  return (std::uint32_t{high & 0xFFFFu} << 16) | std::uint32_t{low & 0xFFFFu};
}

}  // namespace

// Read from the file, not from memory: kept (used) and in a section of its own.
[[gnu::used, gnu::section(".dbwire_version")]] const VersionStamp kOwnVersionStamp = {
    {'D', 'B', 'W', 'V', 'E', 'R', '1', '\0'},
    Word(DBWIRE_SERVER_VERSION_MAJOR, DBWIRE_SERVER_VERSION_MINOR),
    Word(DBWIRE_SERVER_VERSION_BUILD, DBWIRE_SERVER_VERSION_REVISION),
    Word(DBWIRE_PRODUCT_VERSION_MAJOR, DBWIRE_PRODUCT_VERSION_MINOR),
    Word(DBWIRE_PRODUCT_VERSION_BUILD, DBWIRE_PRODUCT_VERSION_REVISION)};

}  // namespace dbwire::platform
