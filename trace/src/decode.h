// Decoding of one message (a copy of the bytes relayed) by the decoding table:
// header fields, the named arguments and the payload, with what is malformed
// about it. Nothing here touches a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbwire/deps/json.h"
#include "dbwire/support/header.h"
#include "protocol.h"

namespace dbwire::trace {

using Json = nlohmann::ordered_json;

using support::DecodeHeader;
using support::kHeaderSize;
using support::MessageHeader;

std::string AddressText(const std::array<std::uint8_t, 16>& address);

struct Decoded {
  Json header;                        // every header field
  Json args;                          // the arguments (or results) that header fields carry, by name
  Json payload;                       // the payload, item by item
  std::vector<std::string> problems;  // what makes it malformed
  bool masked = false;                // a secret was replaced by kMask
  // Byte ranges of the message that hold secrets (for a capture file).
  std::vector<std::pair<std::size_t, std::size_t>> secrets;
};

inline constexpr const char* kMask = "***";

// `bytes` holds the message from its first byte: at least the header, and of
// the payload what was received; `cut` tells that the stream ended before the
// announced length (otherwise fewer bytes mean a very large message of which
// only the first part is held).
// `message` is the table entry that applies (for a reply: the request's), or
// null for an opcode that the table does not know.
Decoded DecodeMessage(const Message* message, bool request, const std::uint8_t* bytes, std::size_t size, bool cut,
                      bool showSecrets);

// Bytes as JSON: their count and up to `limit` of them in hex.
Json BytesJson(const std::uint8_t* p, std::size_t n, std::size_t limit = 64);

}  // namespace dbwire::trace
