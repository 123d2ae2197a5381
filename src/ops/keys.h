// Key searches and lists: the caller's key or data bytes go out as the
// payload, the integers unchanged in the header, and a list comes back whole
// in a new block. The lists are opaque to the library.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// FindList, FindGreater, FindLess: keyLength is read for the key's size and
// overwritten with the list's; key points to the variable that holds the
// key's address.
std::int32_t KeySearch(DbHandler& h, std::int32_t opcode, std::uint32_t* keyLength, void* const* key,
                       void** result, std::int32_t param1, std::int32_t param2, std::int32_t param3);
std::int32_t FindBetween(DbHandler& h, std::int32_t param1, std::int32_t param2, const void* firstKey,
                         const void* secondKey, void** result, std::int32_t param3, std::uint32_t* keyLength);
std::int32_t GetList(DbHandler& h, std::int32_t param1, std::int32_t param2, std::uint32_t* resultLength,
                     void** result);
std::int32_t DefineKey(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3);
std::int32_t FindData(DbHandler& h, std::uint32_t* resultLength, void** result, std::int32_t dataLength,
                      std::int32_t param3, std::int32_t param1, std::int32_t param2);
std::int32_t WriteData(DbHandler& h, std::int32_t dataLength, void* const* data, std::int32_t* value,
                       std::int32_t param1, std::int32_t param2);

// The low 8 bits of an argument as a signed byte, widened back to 32 bits.
constexpr std::int32_t SignExtend8(std::int32_t v) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace dbwire::ops
