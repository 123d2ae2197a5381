// Addresses, the same on every platform: getaddrinfo and the choice of the
// address, the numeric IPv6 test, the loopback address and the socket
// address. Only the numbering of the resolver's errors differs
// (ResolverErrorNumber).
#ifdef _WIN32
#include "platform/win32/win32.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/cancel.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace dbwire::platform {

namespace {

#ifdef DBWIRE_TEST_HOOKS
ResolverFn gResolver = nullptr;
#endif

int SystemResolve(const char* name, Family wanted, Family* found, std::uint8_t address[16]) {
  addrinfo hints{};
  hints.ai_family = NativeFamily(wanted);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) return ResolverErrorNumber(rc);
  int result = kWsaEAFNOSUPPORT;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (wanted != Family::Unspecified && ai->ai_family != NativeFamily(wanted)) continue;
    if (ai->ai_family == AF_INET6) {
      std::memcpy(address, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
      *found = Family::IPv6;
      result = 0;
    } else if (ai->ai_family == AF_INET) {
      std::memcpy(address, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      *found = Family::IPv4;
      result = 0;
    }
    break;  // the first result (of the wanted family) decides
  }
  ::freeaddrinfo(list);
  return result;
}

}  // namespace

int NativeFamily(Family f) noexcept {
  switch (f) {
    case Family::IPv4: return AF_INET;
    case Family::IPv6: return AF_INET6;
    default: return AF_UNSPEC;
  }
}

int SocketAddress(Family family, const std::uint8_t address[16], std::uint16_t port,
                  sockaddr_storage* out) noexcept {
  std::memset(out, 0, sizeof *out);
  if (family == Family::IPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::memcpy(&a->sin6_addr, address, 16);
    return static_cast<int>(sizeof(sockaddr_in6));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  std::memcpy(&a->sin_addr, address, 4);
  return static_cast<int>(sizeof(sockaddr_in));
}

#ifdef DBWIRE_TEST_HOOKS
void SetResolverForTesting(ResolverFn fn) noexcept { gResolver = fn; }
#endif

int Resolve(const char* name, Family wanted, Family* found, std::uint8_t address[16]) {
  std::memset(address, 0, 16);
  try {
#ifdef DBWIRE_TEST_HOOKS
    if (gResolver) return gResolver(name, wanted, found, address);
#endif
    return SystemResolve(name, wanted, found, address);
  } catch (...) {
    if (Cancelling()) throw;  // a cancelled thread, waiting on the name service
    return kWsaNO_RECOVERY;
  }
}

bool IsNumericIPv6(const char* text) noexcept {
  if (text == nullptr) return false;
  // Windows' getaddrinfo also takes "[::1]" and even "[::1]:80" as numeric;
  // brackets belong to our address grammar around the address, so a text
  // with them is never the bare address asked about here.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '[' || *c == ']') return false;
  }
  // AI_NUMERICHOST: parsed locally (scope ids included), never sent to a
  // name server.
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(text, nullptr, &hints, &list) != 0) return false;
  ::freeaddrinfo(list);
  return true;
}

void LoopbackAddress(Family family, std::uint8_t address[16]) noexcept {
  std::memset(address, 0, 16);
  if (family == Family::IPv6) {
    address[15] = 1;
  } else {
    address[0] = 127;
    address[3] = 1;
  }
}

}  // namespace dbwire::platform
