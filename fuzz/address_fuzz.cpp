// Feeds arbitrary text to the server address grammar and to a whole connect
// with the resolver replaced, so that nothing is ever looked up and no socket
// is opened. An accepted text has a port of decimal digits up to 65535 and a
// host that is a piece of the text; a connect gives ErrBadAddress exactly
// when the grammar rejects the text, and otherwise the replaced resolver's
// error, touching the handler's port only through a valid port text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbwire.h"
#include "fuzz_support.h"
#include "transport/address.h"
#include "transport/db_handler.h"

using dbwire::fuzz::Check;
using dbwire::fuzz::NoSuchHost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the address is a zero-terminated text
  dbwire::platform::SetResolverForTesting(NoSuchHost);

  dbwire::SplitResult split = dbwire::SplitAddress(text.c_str());
  if (split.accepted) {
    Check(split.port.size() <= text.size() && split.host.size() <= text.size());
    Check(text.find(split.host) != std::string::npos);
    std::uint32_t value = 0;
    for (char c : split.port) {
      Check(c >= '0' && c <= '9');
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      Check(value <= 65535);
    }
  }

  dbwire::DbHandler h(1);
  const std::int32_t r = h.Connect(text.c_str());
  Check(!h.Connected());
  if (!split.accepted) {
    Check(r == ErrBadAddress && h.port() == DBWIRE_DEFAULT_PORT);
  } else {
    Check(r == dbwire::SocketErrorCode(dbwire::platform::kWsaHOST_NOT_FOUND));
    std::uint16_t port = DBWIRE_DEFAULT_PORT;
    if (!split.port.empty()) dbwire::PortValue(split.port, &port);
    Check(h.port() == port);
  }
  return 0;
}
