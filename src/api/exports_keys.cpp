// Key searches and lists.
#include "api/frame.h"
#include "ops/keys.h"

using namespace dbwire;

#define DBWIRE_KEY_SEARCH(Name)                                                                                \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, uint32_t* keyLength, void* const* key, void** result, \
                                         int32_t param1, int32_t param2, int32_t param3) {                     \
    return LockedFull(handle, [&](DbHandler& h) {                                                              \
      return ops::KeySearch(h, ops::Op##Name, keyLength, key, result, param1, param2, param3);                 \
    });                                                                                                        \
  }
DBWIRE_KEY_SEARCH(FindList)
DBWIRE_KEY_SEARCH(FindGreater)
DBWIRE_KEY_SEARCH(FindLess)

// Two more names of FindList.
DBWIRE_EXPORT int32_t DBWIRE_CALL FindListOr(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                             int32_t param1, int32_t param2, int32_t param3) {
  return Forwarding(handle, "FindList",
                    [&] { return FindList(handle, keyLength, key, result, param1, param2, param3); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL Find(int32_t handle, uint32_t* keyLength, void* const* key, void** result,
                                       int32_t param1, int32_t param2, int32_t param3) {
  return Forwarding(handle, "FindList",
                    [&] { return FindList(handle, keyLength, key, result, param1, param2, param3); });
}

// The result comes before param3 and the key length last: the export's
// parameter order.
DBWIRE_EXPORT int32_t DBWIRE_CALL FindBetween(int32_t handle, int32_t param1, int32_t param2,
                                              const void* firstKey, const void* secondKey, void** result,
                                              int32_t param3, uint32_t* keyLength) {
  return LockedFull(handle, [&](DbHandler& h) {
    return ops::FindBetween(h, param1, param2, firstKey, secondKey, result, param3, keyLength);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetList(int32_t handle, int32_t param1, int32_t param2, uint32_t* resultLength,
                                          void** result) {
  return LockedFull(handle, [&](DbHandler& h) { return ops::GetList(h, param1, param2, resultLength, result); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DefineKey(int32_t handle, int32_t param1, int32_t param2, int32_t param3) {
  return LockedFull(handle, [&](DbHandler& h) { return ops::DefineKey(h, param1, param2, param3); });
}

// Outputs first, then the values in the order payloadLength, param3, param1,
// param2: the export's parameter order.
DBWIRE_EXPORT int32_t DBWIRE_CALL FindData(int32_t handle, uint32_t* resultLength, void** result,
                                           int32_t dataLength, int32_t param3, int32_t param1, int32_t param2) {
  return LockedFull(handle, [&](DbHandler& h) {
    return ops::FindData(h, resultLength, result, dataLength, param3, param1, param2);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL WriteData(int32_t handle, int32_t dataLength, void* const* data, int32_t* value,
                                            int32_t param1, int32_t param2) {
  return LockedFull(handle,
                    [&](DbHandler& h) { return ops::WriteData(h, dataLength, data, value, param1, param2); });
}
