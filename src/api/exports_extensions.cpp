// Extension packages.
#include "api/frame.h"
#include "ops/extensions.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL OpenExtPackage(int32_t handle, const char* packageName) {
  return LockedFull<Export::OpenExtPackage>(handle,
                                            [&](DbHandler& h) { return ops::OpenExtPackage(h, packageName); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CloseExtPackage(int32_t handle, const char* packageName) {
  return LockedFull<Export::CloseExtPackage>(handle,
                                             [&](DbHandler& h) { return ops::CloseExtPackage(h, packageName); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CallExtFnc(int32_t handle, const char* packageName, const char* functionName,
                                             const void* data, void** result, uint32_t* resultLength) {
  return LockedFull<Export::CallExtFnc>(handle, [&](DbHandler& h) {
    return ops::CallExtFnc(h, packageName, functionName, data, result, resultLength);
  });
}
