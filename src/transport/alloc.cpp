#include "transport/alloc.h"

#include <cstdlib>

namespace dbwire {

#ifdef DBWIRE_TEST_HOOKS
namespace {
long gFailAfter = -1;
long gAllocations = 0;
}  // namespace

// Counts an allocation; true when the test asked for this one to fail.
bool FailThisOne() noexcept {
  if (gFailAfter == 0) {
    gFailAfter = -1;
    return true;
  }
  if (gFailAfter > 0) --gFailAfter;
  ++gAllocations;
  return false;
}

long FailAllocationAfterForTesting(long n) noexcept {
  long made = gAllocations;
  gAllocations = 0;
  gFailAfter = n;
  return made;
}
#else
constexpr bool FailThisOne() noexcept { return false; }
#endif

void* AllocBlock(std::size_t size) noexcept {
  if (FailThisOne()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocResultBlock(std::size_t dataBytes) noexcept {
  auto* p = static_cast<unsigned char*>(AllocBlock(dataBytes + 1));
  if (p != nullptr) p[dataBytes] = 0;
  return p;
}

void FreeBlock(void* block) noexcept { std::free(block); }

void* GrowBlock(void* block, std::size_t size) noexcept {
  if (FailThisOne()) return nullptr;
  return std::realloc(block, size == 0 ? 1 : size);
}

}  // namespace dbwire
