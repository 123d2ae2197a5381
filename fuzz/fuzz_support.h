// What the fuzzers share: a resolver that finds nothing (so that no input is
// ever looked up), and a check that stops the run on a broken property.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace dbwire::fuzz {

inline int NoSuchHost(const char*, platform::Family, platform::Family*, std::uint8_t*) {
  return platform::kWsaHOST_NOT_FOUND;
}

inline void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace dbwire::fuzz
