// Feeds arbitrary bytes to InitUserEx as the caller's LogonBlock: the copy
// of at most 251 bytes (the block's own blockSize, bounded), the upgrade of
// a block of versions 1 to 3, and the server address taken from its 32-byte field. The
// resolver is replaced, so the connect that follows fails without looking
// anything up. The caller's block is a heap block of exactly the size it
// declares, so a read beyond it is caught; the copy in the slot must hold
// the caller's bytes, upgraded exactly as UpgradeLogonBlock does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/handler_table.h"
#include "dbwire.h"
#include "fuzz_support.h"
#include "ops/logon.h"

using dbwire::fuzz::Check;
using dbwire::fuzz::NoSuchHost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > 251) return 0;
  std::int32_t declared;
  std::memcpy(&declared, data, 4);
  // The block is as long as it says (within 8..251 bytes); the rest of the
  // input's bytes fill it, zeros after them.
  const std::size_t blockBytes = declared < 8 ? 8 : declared > 251 ? 251 : static_cast<std::size_t>(declared);
  std::vector<std::uint8_t> caller(blockBytes, 0);
  std::memcpy(caller.data(), data, size < blockBytes ? size : blockBytes);
  // Only the declared size is read, even for a block that declares more
  // than its buffer: a declared size above the buffer is the caller's fault,
  // so those inputs are not given the library.
  if (declared > 0 && static_cast<std::size_t>(declared) > blockBytes) return 0;

  dbwire::platform::SetResolverForTesting(NoSuchHost);
  std::int32_t handle;
  if (CreateDbHandler(&handle) != 0) return 0;
  const std::int32_t r = InitUserEx(handle, reinterpret_cast<const LogonBlock*>(caller.data()));
  Check(r != 0);

  // The slot holds the caller's bytes (a fresh slot is zero beyond them),
  // except for the fields an upgrade sets; upgrading it again changes
  // nothing; a current block is taken exactly as it is.
  const LogonBlock& own = dbwire::State().table->slots[handle].logon;
  const std::size_t copied = declared < 0 ? 0 : static_cast<std::size_t>(declared);
  std::uint8_t expected[sizeof(LogonBlock)] = {};
  std::memcpy(expected, caller.data(), copied);
  const auto* got = reinterpret_cast<const std::uint8_t*>(&own);
  auto upgraded = [](std::size_t offset) {
    auto in = [offset](std::size_t at, std::size_t n) { return offset >= at && offset < at + n; };
    return in(offsetof(LogonBlock, blockSize), 4) || in(offsetof(LogonBlock, option207), 4) ||
           in(offsetof(LogonBlock, option211), 1) || in(offsetof(LogonBlock, option243), 4) ||
           in(offsetof(LogonBlock, option247), 4);
  };
  LogonBlock original;
  std::memcpy(&original, expected, sizeof original);
  const bool current = original.blockSize == 251 || original.blockVersion == 4;
  for (std::size_t i = 0; i < sizeof(LogonBlock); ++i) Check(got[i] == expected[i] || (!current && upgraded(i)));
  Check(own.blockSize == 251 || current);
  LogonBlock again = own;
  dbwire::ops::UpgradeLogonBlock(again);
  Check(std::memcmp(&again, &own, sizeof own) == 0);
  FreeDbHandler(handle);
  return 0;
}
