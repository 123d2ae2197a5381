// Blocks that may be handed to the application: reply payloads and result
// blocks come from here, so that FreePtr can release any of them, and so a
// test build can make the N-th allocation fail.
#pragma once

#include <cstddef>
#include <new>

namespace dbwire {

// Never returns a block that FreePtr could not release; a zero-byte request
// still yields a valid (one-byte) block. Null on exhaustion.
void* AllocBlock(std::size_t size) noexcept;
void FreeBlock(void* block) noexcept;
// Grows a block to size bytes, keeping its contents; null (and the block
// unchanged) on exhaustion.
void* GrowBlock(void* block, std::size_t size) noexcept;

// A block for the caller: dataBytes of room and one zero byte past them,
// counted in no length. GetServerParam hands out a block without its length,
// and a text result is read up to its zero byte: with the terminator behind
// every result block, that read stops inside the block whatever the server
// sent. Null on exhaustion.
void* AllocResultBlock(std::size_t dataBytes) noexcept;

// Objects of the library (the handler table, handlers) come from the same
// allocator, so the failing-allocation tests reach their paths too.
template <class T, class... Args>
T* NewObject(Args&&... args) noexcept {
  void* p = AllocBlock(sizeof(T));
  return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}
template <class T>
void DeleteObject(T* p) noexcept {
  if (p == nullptr) return;
  p->~T();
  FreeBlock(p);
}

#ifdef DBWIRE_TEST_HOOKS
// After n further successful allocations, the next one fails (n = 0: the very
// next). A negative n switches failing off. Returns how many allocations were
// made since the last call.
long FailAllocationAfterForTesting(long n) noexcept;
#endif

}  // namespace dbwire
