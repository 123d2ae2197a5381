// The 56-byte message header of every request and reply, and its codec. No
// socket code here: the codec is tested on plain byte arrays.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbwire {

inline constexpr std::uint32_t kHeaderSize = 56;

struct MessageHeader {
  std::uint32_t length = kHeaderSize;  // header + payload bytes on the wire
  std::int32_t opcode = 0;
  std::int32_t status = 0;
  std::array<std::uint8_t, 16> clientAddress{};
  std::uint32_t reserved = 0;
  std::int32_t clientId = 0;
  std::uint32_t clientTag = 0;
  std::int32_t param1 = 0;
  std::int32_t param2 = 0;
  std::int32_t param3 = 0;
  std::uint32_t payloadLength = 0;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// On a little-endian host MessageHeader is laid out exactly as the wire
// header (eleven 4-byte fields and the 16 address bytes, no padding), so a
// header goes out from, and comes in to, the struct itself: the header-only
// call, the commonest there is, then encodes and decodes nothing.
inline constexpr bool kHeaderIsWireLayout =
    std::endian::native == std::endian::little && sizeof(MessageHeader) == kHeaderSize &&
    offsetof(MessageHeader, clientAddress) == 12 && offsetof(MessageHeader, reserved) == 28 &&
    offsetof(MessageHeader, payloadLength) == 52;

// On a little-endian host the wire order is the memory order: one plain
// (unaligned) store or load per field, which every call's header pays for.
inline void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }
}
inline std::uint32_t GetU32(const std::uint8_t* p) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}
inline void PutI32(std::uint8_t* p, std::int32_t v) noexcept { PutU32(p, static_cast<std::uint32_t>(v)); }
inline std::int32_t GetI32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(GetU32(p)); }

inline void EncodeHeader(const MessageHeader& h, std::uint8_t* out) noexcept {
  PutU32(out + 0, h.length);
  PutI32(out + 4, h.opcode);
  PutI32(out + 8, h.status);
  std::memcpy(out + 12, h.clientAddress.data(), 16);
  PutU32(out + 28, h.reserved);
  PutI32(out + 32, h.clientId);
  PutU32(out + 36, h.clientTag);
  PutI32(out + 40, h.param1);
  PutI32(out + 44, h.param2);
  PutI32(out + 48, h.param3);
  PutU32(out + 52, h.payloadLength);
}

inline MessageHeader DecodeHeader(const std::uint8_t* in) noexcept {
  MessageHeader h;
  h.length = GetU32(in + 0);
  h.opcode = GetI32(in + 4);
  h.status = GetI32(in + 8);
  std::memcpy(h.clientAddress.data(), in + 12, 16);
  h.reserved = GetU32(in + 28);
  h.clientId = GetI32(in + 32);
  h.clientTag = GetU32(in + 36);
  h.param1 = GetI32(in + 40);
  h.param2 = GetI32(in + 44);
  h.param3 = GetI32(in + 48);
  h.payloadLength = GetU32(in + 52);
  return h;
}

}  // namespace dbwire
