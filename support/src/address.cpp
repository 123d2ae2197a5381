/*
 * Turns address text into a host and port or a socket address, and socket addresses back into
 * header bytes or text. Parsing only splits the text, so a host may still be a name; the numeric
 * conversion goes through inet_pton and never looks a name up. The functions share no state and
 * can be called in any order.
 */
#include "dbwire/support/address.h"

#include <array>
#include <cstring>

namespace dbwire::support {

// *out is written only after every check has passed, so a failed parse leaves the caller's
// defaults as they were.
bool ParseHostPort(const std::string& text, HostPort* out, std::string* error) {
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return *error = "a '[' without its ']'", false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return *error = "expected ':port' after ']'", false;
      port = text.substr(close + 2);
      // Exactly one colon separates a port: "db:80" splits, while "::1" has several and stays
      // whole as a bare IPv6 host.
      if (port.empty()) return *error = "no port after ':'", false;
    }
  } else if (const auto colon = text.find(':'); colon != std::string::npos && colon == text.rfind(':')) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return *error = "no port after ':'", false;
  }
  if (host.empty()) return *error = "no host", false;
  if (!port.empty()) {
    unsigned long n = 0;
    // At most five digits get through, so stoul can neither throw nor overflow; "00080" is read as
    // 80.
    const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) n = std::stoul(port);
    if (!digits || n == 0 || n > 65535) return *error = "bad port '" + port + "' (1 to 65535)", false;
    out->port = static_cast<std::uint16_t>(n);
  }
  out->host = host;
  return true;
}

bool NumericAddress(const char* text, std::uint16_t port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  auto* a4 = reinterpret_cast<sockaddr_in*>(out);
  if (inet_pton(AF_INET, text, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    return true;
  }
  char v6[64];
  std::size_t n = std::strlen(text);
  if (n >= 2 && text[0] == '[' && text[n - 1] == ']') {
    text += 1;
    n -= 2;
  }
  // The copy drops the closing bracket, since inet_pton needs a terminated string; the bound
  // leaves room for that terminator.
  if (n >= sizeof v6) return false;
  std::memcpy(v6, text, n);
  v6[n] = '\0';
  auto* a6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, v6, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    return true;
  }
  return false;
}

std::array<std::uint8_t, 16> AddressBytes(const sockaddr_storage& ss) {
  // Bytes not filled stay zero: the last twelve for IPv4, all sixteen for another family.
  std::array<std::uint8_t, 16> out{};
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    std::memcpy(out.data(), &a.sin_addr, 4);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    std::memcpy(out.data(), &a.sin6_addr, 16);
  }
  return out;
}

std::string EndpointText(const sockaddr* a) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (a->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(a);
    inet_ntop(AF_INET6, &s->sin6_addr, host, sizeof host);
    std::string out = "[";
    out.append(host).append("]:").append(std::to_string(ntohs(s->sin6_port)));
    return out;
  }
  // Any family but AF_INET6 is read as IPv4 here.
  const auto* s = reinterpret_cast<const sockaddr_in*>(a);
  inet_ntop(AF_INET, &s->sin_addr, host, sizeof host);
  std::string out = host;
  out.append(":").append(std::to_string(ntohs(s->sin_port)));
  return out;
}

}  // namespace dbwire::support
