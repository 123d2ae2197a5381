// Inside the platform layer: what the shared resolver code and the two
// socket layers need of each other.
#pragma once

#include "platform/platform.h"

namespace dbwire::platform {

// AF_INET, AF_INET6 or AF_UNSPEC for the family.
int NativeFamily(Family family) noexcept;

// Each platform numbers getaddrinfo's errors: the Windows Sockets error
// number for a getaddrinfo result code.
int ResolverErrorNumber(int code) noexcept;

}  // namespace dbwire::platform
