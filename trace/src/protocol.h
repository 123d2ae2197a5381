// The shapes of the decoding table: which exports send an opcode, which header
// fields carry which argument, and how a payload is laid out. The table itself
// is generated from protocol/protocol.json (protocol_table.inc), the same source
// as the Wireshark dissector's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dbwire::trace {

enum class ItemType { kI32, kU32, kU8, kTEXT, kBYTES, kHALF, kLAYOUT, kSKIP };

struct Item {
  const char* name;
  ItemType type;
  int width;           // fixed width in bytes; 0: up to the zero (text) or the rest (bytes)
  bool secret;         // a logon text: masked unless the user asks for it
  const char* layout;  // kLAYOUT: the named layout
  bool repeat;         // kLAYOUT: as many whole ones as the payload holds
};

struct Layout {
  const char* name;
  int size;
  std::span<const Item> items;
};

// The header fields that may carry an argument or a result, in this order.
inline constexpr const char* kArgFields[] = {"status", "clientId", "param1", "param2", "param3", "payloadLength"};
inline constexpr std::size_t kArgFieldCount = std::size(kArgFields);

struct Side {
  const char* args[kArgFieldCount];  // the argument's name per field, or null
  std::span<const Item> payload;
  const char* altField;  // when this header field holds altValue, altPayload applies
  std::int32_t altValue;
  std::span<const Item> altPayload;
};

struct Message {
  std::int32_t opcode;
  const char* name;     // OpFindRec
  const char* exports;  // the exports that send it, comma-separated
  Side request;
  Side reply;
};

const Message* FindMessage(std::int32_t opcode);
const Layout* FindLayout(std::string_view name);

}  // namespace dbwire::trace
