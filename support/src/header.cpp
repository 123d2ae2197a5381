/*
 * Turns a message header into its 56 bytes on the wire and back, both directions using the same
 * fixed offsets, so a field moved in one must move in the other.
 */
#include "dbwire/support/header.h"

#include <cstring>

namespace dbwire::support {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  // Bytes are widened to 32 unsigned bits before the shift; left as a promoted int, a top byte of
  // 0x80 or more shifted by 24 would reach the sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void EncodeHeader(const MessageHeader& h, std::uint8_t out[kHeaderSize]) {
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

MessageHeader DecodeHeader(const std::uint8_t in[kHeaderSize]) {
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

}  // namespace dbwire::support
