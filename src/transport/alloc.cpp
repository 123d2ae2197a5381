#include "transport/alloc.h"

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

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

namespace {

// Every block starts with this head, unseen by its user: whether the block
// is a run of pages (and how long) or comes from the allocator, so that
// FreeBlock, and FreePtr with any block the application got, release it the
// way it was made. 16 bytes keep the user's part aligned as malloc's is.
struct alignas(16) Head {
  std::size_t pageBytes;  // the length of the mapping; 0 for an allocator block
};
constexpr std::size_t kHead = sizeof(Head);

Head* HeadOf(void* block) noexcept { return static_cast<Head*>(block) - 1; }

// The whole length of a block of size bytes (a zero-byte block still gets
// one); 0 when that cannot be represented.
std::size_t Whole(std::size_t size) noexcept {
  if (size == 0) size = 1;
  return size > SIZE_MAX - kHead ? 0 : size + kHead;
}

void* UserPart(void* whole, std::size_t pageBytes) noexcept {
  if (whole == nullptr) return nullptr;
  auto* head = static_cast<Head*>(whole);
  head->pageBytes = pageBytes;
  return head + 1;
}

}  // namespace

void* AllocBlock(std::size_t size) noexcept {
  const std::size_t whole = Whole(size);
  if (FailThisOne() || whole == 0) return nullptr;
  return UserPart(std::malloc(whole), 0);
}

void* AllocGrowingBlock(std::size_t size) noexcept {
  const std::size_t whole = Whole(size);
  if (FailThisOne() || whole == 0) return nullptr;
  if (void* pages = platform::MapPages(whole)) return UserPart(pages, whole);
  return UserPart(std::malloc(whole), 0);
}

void* AllocResultBlock(std::size_t dataBytes) noexcept {
  auto* p = static_cast<unsigned char*>(AllocBlock(dataBytes + 1));
  if (p != nullptr) p[dataBytes] = 0;
  return p;
}

void FreeBlock(void* block) noexcept {
  if (block == nullptr) return;
  Head* head = HeadOf(block);
  if (head->pageBytes != 0) {
    platform::UnmapPages(head, head->pageBytes);
  } else {
    std::free(head);
  }
}

void* GrowBlock(void* block, std::size_t size) noexcept {
  const std::size_t whole = Whole(size);
  if (FailThisOne() || whole == 0) return nullptr;
  if (block == nullptr) return UserPart(std::malloc(whole), 0);
  Head* head = HeadOf(block);
  if (head->pageBytes != 0) return UserPart(platform::RemapPages(head, head->pageBytes, whole), whole);
  return UserPart(std::realloc(head, whole), 0);
}

}  // namespace dbwire
