// Key searches and lists.
#include "api/frame.h"
#include "ops/keys.h"

using namespace dbwire;

// FindListOr and Find are two more names of FindList: its frame and its
// operation, under their own names.
#define DBWIRE_KEY_SEARCH(FrameName, Name, Opcode)                                                             \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, uint32_t* keyLength, void* const* key, void** result, \
                                         int32_t param1, int32_t param2, int32_t param3) {                     \
    return FrameName<Export::Name>(handle, [&](DbHandler& h) {                                                 \
      return ops::KeySearch(h, ops::Opcode, keyLength, key, result, param1, param2, param3);                   \
    });                                                                                                        \
  }
DBWIRE_KEY_SEARCH(LockedFull, FindList, OpFindList)
DBWIRE_KEY_SEARCH(LockedFull, FindGreater, OpFindGreater)
DBWIRE_KEY_SEARCH(LockedFull, FindLess, OpFindLess)
DBWIRE_KEY_SEARCH(Forwarding, FindListOr, OpFindList)
DBWIRE_KEY_SEARCH(Forwarding, Find, OpFindList)

// The result comes before param3 and the key length last: the export's
// parameter order.
DBWIRE_EXPORT int32_t DBWIRE_CALL FindBetween(int32_t handle, int32_t param1, int32_t param2,
                                              const void* firstKey, const void* secondKey, void** result,
                                              int32_t param3, uint32_t* keyLength) {
  return LockedFull<Export::FindBetween>(handle, [&](DbHandler& h) {
    return ops::FindBetween(h, param1, param2, firstKey, secondKey, result, param3, keyLength);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetList(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                          void** result) {
  return LockedFull<Export::GetList>(handle, [&](DbHandler& h) {
    return ops::GetList(h, param1, param2, resultLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DefineKey(int32_t handle, int32_t param1, int32_t param2, int32_t param3) {
  return LockedFull<Export::DefineKey>(handle,
                                       [&](DbHandler& h) { return ops::DefineKey(h, param1, param2, param3); });
}

// Outputs first, then the values in the order payloadLength, param3, param1,
// param2: the export's parameter order.
DBWIRE_EXPORT int32_t DBWIRE_CALL FindData(int32_t handle, uint32_t* resultLength, void** result,
                                           int32_t dataLength, int32_t param3, int32_t param1, int32_t param2) {
  return LockedFull<Export::FindData>(handle, [&](DbHandler& h) {
    return ops::FindData(h, resultLength, result, dataLength, param3, param1, param2);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL WriteData(int32_t handle, int32_t dataLength, void* const* data, int32_t* value,
                                            int32_t param1, int32_t param2) {
  return LockedFull<Export::WriteData>(handle, [&](DbHandler& h) {
    return ops::WriteData(h, dataLength, data, value, param1, param2);
  });
}
