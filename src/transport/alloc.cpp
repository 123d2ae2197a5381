#include "transport/alloc.h"

#include <atomic>
#include <cstdlib>

namespace dbwire {

#ifdef DBWIRE_TEST_HOOKS
namespace {
// Atomic: with the per-handler lock, threads allocate at the same time.
std::atomic<long> gFailAfter{-1};
std::atomic<long> gAllocations{0};
}  // namespace

// Counts an allocation; true when the test asked for this one to fail.
bool FailThisOne() noexcept {
  long left = gFailAfter.load(std::memory_order_relaxed);
  while (left >= 0 && !gFailAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) return true;  // now -1: the one that fails
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return false;
}

long FailAllocationAfterForTesting(long n) noexcept {
  long made = gAllocations.exchange(0, std::memory_order_relaxed);
  gFailAfter.store(n, std::memory_order_relaxed);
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
