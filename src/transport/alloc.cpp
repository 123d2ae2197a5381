#include "transport/alloc.h"

#include <cstdlib>

namespace dbwire {

#ifdef DBWIRE_TEST_HOOKS
namespace {
long gFailAfter = -1;
long gAllocations = 0;
}  // namespace

long FailAllocationAfterForTesting(long n) noexcept {
  long made = gAllocations;
  gAllocations = 0;
  gFailAfter = n;
  return made;
}
#endif

void* AllocBlock(std::size_t size) noexcept {
#ifdef DBWIRE_TEST_HOOKS
  if (gFailAfter == 0) {
    gFailAfter = -1;
    return nullptr;
  }
  if (gFailAfter > 0) --gFailAfter;
  ++gAllocations;
#endif
  return std::malloc(size == 0 ? 1 : size);
}

void FreeBlock(void* block) noexcept { std::free(block); }

void* GrowBlock(void* block, std::size_t size) noexcept {
#ifdef DBWIRE_TEST_HOOKS
  if (gFailAfter == 0) {
    gFailAfter = -1;
    return nullptr;
  }
  if (gFailAfter > 0) --gFailAfter;
  ++gAllocations;
#endif
  return std::realloc(block, size == 0 ? 1 : size);
}

}  // namespace dbwire
