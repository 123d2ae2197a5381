// The address grammar of the tools: a server as host, host:port, a bare
// IPv6 address, [IPv6] or [IPv6]:port; and numeric addresses as socket
// addresses, with nothing resolved.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dbwire/support/net.h"

namespace dbwire::support {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// Splits text into host and port; a text without a port keeps *out's port.
// False with the reason in *error for an empty host, a '[' without its ']',
// or a port outside 1 to 65535.
bool ParseHostPort(const std::string& text, HostPort* out, std::string* error);

// A numeric IPv4 or IPv6 address (an IPv6 one with or without brackets) as a
// socket address; false for anything else, names included.
bool NumericAddress(const char* text, std::uint16_t port, sockaddr_storage* out);

// The 16 address bytes of the header for a peer's socket address: the IPv4
// address in the first four (network order), or the IPv6 address.
std::array<std::uint8_t, 16> AddressBytes(const sockaddr_storage& address);

// "1.2.3.4:5" or "[::1]:5".
std::string EndpointText(const sockaddr* address);

}  // namespace dbwire::support
