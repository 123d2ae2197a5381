// Inside the platform layer: what the shared resolver code and the two
// socket layers need of each other.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct sockaddr_storage;

namespace dbwire::platform {

// AF_INET, AF_INET6 or AF_UNSPEC for the family.
int NativeFamily(Family family) noexcept;

// Fills in the socket address for the 16 address bytes (IPv4: the first 4)
// and the port; returns its size (sockaddr_in6 or sockaddr_in).
int SocketAddress(Family family, const std::uint8_t address[16], std::uint16_t port,
                  sockaddr_storage* out) noexcept;

// Each platform numbers getaddrinfo's errors: the Windows Sockets error
// number for a getaddrinfo result code.
int ResolverErrorNumber(int code) noexcept;

}  // namespace dbwire::platform
