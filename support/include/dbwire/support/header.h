// The 56-byte header that starts every message in both directions, as the
// tools read and write it: little-endian on the wire whatever the host's byte
// order. The test server, dbwire-trace and the client all use this one codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dbwire::support {

inline constexpr std::size_t kHeaderSize = 56;

struct MessageHeader {
  std::uint32_t length = kHeaderSize;  // header + payload bytes on the wire
  std::int32_t opcode = 0, status = 0;
  std::array<std::uint8_t, 16> clientAddress{};
  std::uint32_t reserved = 0;
  std::int32_t clientId = 0;
  std::uint32_t clientTag = 0;
  std::int32_t param1 = 0, param2 = 0, param3 = 0;
  std::uint32_t payloadLength = 0;
};

void EncodeHeader(const MessageHeader& h, std::uint8_t out[kHeaderSize]);
MessageHeader DecodeHeader(const std::uint8_t in[kHeaderSize]);

// Little-endian 32-bit fields, as in the header and most payloads.
void PutU32(std::uint8_t* p, std::uint32_t v);
std::uint32_t GetU32(const std::uint8_t* p);
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }

}  // namespace dbwire::support
