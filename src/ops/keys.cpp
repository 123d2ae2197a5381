#include "ops/keys.h"

#include "transport/request.h"

namespace dbwire::ops {

namespace {

// A key length arrives in an unsigned variable, but a count of 2 GiB or more
// is what a negative int looks like there: it is refused as a byte count
// that cannot be sent, never read as a key that long.
std::int64_t KeyBytes(const std::uint32_t* keyLength) { return static_cast<std::int32_t>(*keyLength); }

}  // namespace

std::int32_t KeySearch(DbHandler& h, std::int32_t opcode, std::uint32_t* keyLength, void* const* key,
                       void** result, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  if (keyLength == nullptr) return ErrNoMemory;
  return CallNewBlock(h, Op(h, opcode, param1, param2, param3).Attach(AddressIn(key), KeyBytes(keyLength)),
                      result, keyLength);
}

// Both keys have the one length; they go out as two runs back to back.
std::int32_t FindBetween(DbHandler& h, std::int32_t param1, std::int32_t param2, const void* firstKey,
                         const void* secondKey, void** result, std::int32_t param3, std::uint32_t* keyLength) {
  if (keyLength == nullptr) return ErrNoMemory;
  const std::int64_t n = KeyBytes(keyLength);
  return CallNewBlock(h, Op(h, OpFindBetween, param1, param2, param3).Attach(firstKey, n).Attach(secondKey, n),
                      result, keyLength);
}

std::int32_t GetList(DbHandler& h, std::int32_t param1, std::int32_t param2, std::uint32_t* resultLength,
                     void** result) {
  return CallNewBlock(h, Op(h, OpGetList, param1, param2), result, resultLength);
}

std::int32_t DefineKey(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  return Call(h, Op(h, OpDefineKey, param1, param2, param3));
}

// dataLength only travels in the header: the request has no payload.
std::int32_t FindData(DbHandler& h, std::uint32_t* resultLength, void** result, std::int32_t dataLength,
                      std::int32_t param3, std::int32_t param1, std::int32_t param2) {
  return CallNewBlock(h,
                      WithPayloadLength(Op(h, OpFindData, param1, SignExtend8(param2), param3),
                                        static_cast<std::uint32_t>(dataLength)),
                      result, resultLength);
}

std::int32_t WriteData(DbHandler& h, std::int32_t dataLength, void* const* data, std::int32_t* value,
                       std::int32_t param1, std::int32_t param2) {
  return CallInt(h, Op(h, OpWriteData, param1, SignExtend8(param2)).Attach(AddressIn(data), dataLength),
                 Field::Param3, value);
}

}  // namespace dbwire::ops
