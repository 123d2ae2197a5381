// The server address text: host, IPv4 or IPv6 address, optional port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace dbwire {

struct SplitResult {
  bool accepted = false;
  std::string host;
  std::string port;  // empty: keep the handler's port
};

// host | host:port | IPv4:port | IPv6 alone | [IPv6]:port. The port text must
// be decimal digits with a value of at most 65535 (empty is accepted).
SplitResult SplitAddress(const char* text);

// Parses an accepted port text (empty: no port).
bool PortValue(const std::string& portText, std::uint16_t* port);

struct ResolvedAddress {
  platform::Family family = platform::Family::Unspecified;
  std::uint8_t bytes[16] = {};
};

// 0, or the error number that explains the failure.
int ResolveAddress(const char* name, platform::Family wanted, ResolvedAddress* out);

}  // namespace dbwire
