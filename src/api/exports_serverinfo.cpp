// Server information and parameters (GetOrvVersion is with the handler
// exports: it needs no connection).
//
// An export whose request is its row of the decoding table and whose reply
// is one of the reply patterns needs no operation of its own: its
// definition builds the request with the shared helpers (GetServerTime).
#include "api/frame.h"
#include "ops/opcodes.h"
#include "ops/serverinfo.h"
#include "transport/request.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL RaimaStatistic(int32_t handle, int32_t param1, int32_t, void* buffer) {
  return UnlockedFull<Export::RaimaStatistic>(handle, [&](DbHandler& h) {
    return ops::RaimaStatistic(h, param1, buffer);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetDbDescription(int32_t handle, int32_t dbNumber, void** result,
                                                   uint32_t* resultLength) {
  return LockedInUse<Export::GetDbDescription>(handle, [&](DbHandler& h) {
    return ops::GetDbDescription(h, dbNumber, result, resultLength);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetCompanyDataFile(int32_t handle, void** result, uint32_t* resultLength) {
  return LockedInUse<Export::GetCompanyDataFile>(handle, [&](DbHandler& h) {
    return ops::GetCompanyDataFile(h, result, resultLength);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetServerTime(int32_t handle, int32_t* serverTime) {
  return LockedInUse<Export::GetServerTime>(handle, [&](DbHandler& h) {
    return CallInt(h, Op(h, ops::OpGetServerTime), Field::Param3, serverTime);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetCode(int32_t handle, int32_t dataLength, const void* data) {
  return LockedInUse<Export::SetCode>(handle, [&](DbHandler& h) { return ops::SetCode(h, dataLength, data); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetServiceNames(int32_t handle, void** result, uint32_t* resultLength,
                                                  int32_t* value) {
  return UnlockedFull<Export::GetServiceNames>(handle, [&](DbHandler& h) {
    return ops::GetServiceNames(h, result, resultLength, value);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetNextId(int32_t handle, const char* name, int32_t* nextId) {
  return LockedFull<Export::GetNextId>(handle, [&](DbHandler& h) { return ops::GetNextId(h, name, nextId); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetServerParam(int32_t handle, const char* name, void** result) {
  return LockedInUse<Export::GetServerParam>(handle,
                                             [&](DbHandler& h) { return ops::GetServerParam(h, name, result); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetServerParam(int32_t handle, const char* name, const char* valueText) {
  return LockedInUse<Export::SetServerParam>(handle, [&](DbHandler& h) {
    return ops::SetServerParam(h, name, valueText);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL WriteDbLog(int32_t handle, int32_t param1, int32_t param2,
                                             const char* firstText, const char* secondText) {
  return LockedInUse<Export::WriteDbLog>(handle, [&](DbHandler& h) {
    return ops::WriteDbLog(h, param1, param2, firstText, secondText);
  });
}
