#include "transport/address.h"

#include <cstring>

namespace dbwire {

SplitResult SplitAddress(const char* text) {
  SplitResult r;
  std::string s = text ? text : "";
  std::size_t colon = s.rfind(':');
  if (colon != std::string::npos && !s.empty() && s[0] == '[' && colon > 0 && s[colon - 1] == ']') {
    r.host = s.substr(1, colon - 2);
    r.port = s.substr(colon + 1);
  } else if (colon != std::string::npos && !platform::IsNumericIPv6(s.c_str())) {
    // The IPv6 test is numeric: asking a name server about "host:80" would
    // send a bogus query on every connect that names a port.
    r.host = s.substr(0, colon);
    r.port = s.substr(colon + 1);
  } else {
    r.host = s;
  }
  std::uint16_t port = 0;
  r.accepted = PortValue(r.port, &port);
  return r;
}

bool PortValue(const std::string& portText, std::uint16_t* port) {
  std::uint32_t value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  *port = static_cast<std::uint16_t>(value);
  return true;
}

int ResolveAddress(const char* name, platform::Family wanted, ResolvedAddress* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  out->family = platform::Family::Unspecified;
  return platform::Resolve(name, wanted, &out->family, out->bytes);
}

}  // namespace dbwire
