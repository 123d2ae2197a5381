// Anonymous mappings for the blocks that grow while a long reply arrives:
// mremap moves their pages to a larger range instead of copying the bytes.
#include <sys/mman.h>

#include "platform/platform.h"

namespace dbwire::platform {

#if defined(__linux__) && defined(MREMAP_MAYMOVE) && !defined(__SANITIZE_ADDRESS__)
void* MapPages(std::size_t bytes) noexcept {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* RemapPages(void* pages, std::size_t oldBytes, std::size_t newBytes) noexcept {
  void* p = ::mremap(pages, oldBytes, newBytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* pages, std::size_t bytes) noexcept { ::munmap(pages, bytes); }
#else
// Without mremap a mapping would have to be copied to grow, which the
// allocator's realloc does as well; and AddressSanitizer sees only the
// allocator's blocks. So there are no page blocks here.
void* MapPages(std::size_t) noexcept { return nullptr; }
void* RemapPages(void*, std::size_t, std::size_t) noexcept { return nullptr; }
void UnmapPages(void*, std::size_t) noexcept {}
#endif

}  // namespace dbwire::platform
