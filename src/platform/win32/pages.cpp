// No page blocks on Windows: a growing block uses the allocator's realloc,
// which grows it in place where the heap can.
#include "platform/platform.h"

namespace dbwire::platform {

void* MapPages(std::size_t) noexcept { return nullptr; }
void* RemapPages(void*, std::size_t, std::size_t) noexcept { return nullptr; }
void UnmapPages(void*, std::size_t) noexcept {}

}  // namespace dbwire::platform
