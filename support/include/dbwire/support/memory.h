// Giving memory back to the system: a server that held a large request for a
// moment must not keep its pages for ever.
#pragma once

namespace dbwire::support {

// Large blocks get pages of their own, given back when they are freed (on
// glibc: blocks of 256 KiB and more are mapped apart from the heap, a fixed
// threshold that does not grow with what was freed). Call once, early.
void PreferMappedLargeBlocks();

// Gives the allocator's free pages back to the system where it can.
void ReturnFreeMemory();

}  // namespace dbwire::support
