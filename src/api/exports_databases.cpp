// Databases: open by number and name, close by number.
#include "api/frame.h"
#include "ops/databases.h"

using namespace dbwire;

// OpenDb and OpenDbEx continue as OpenDbExA inside their own frame, so each
// call takes the mutex once.
DBWIRE_EXPORT int32_t DBWIRE_CALL OpenDbExA(int32_t handle, int32_t dbNumber, const char* dbName,
                                            int32_t openMode) {
  return LockedFull<Export::OpenDbExA>(handle, [&](DbHandler& h) {
    return ops::OpenDbExA(h, dbNumber, dbName, openMode);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL OpenDbEx(int32_t handle, int32_t dbNumber, const char* dbName) {
  return LockedFull<Export::OpenDbEx>(handle, [&](DbHandler& h) { return ops::OpenDbEx(h, dbNumber, dbName); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL OpenDb(int32_t handle, int32_t dbNumber) {
  return LockedFull<Export::OpenDb>(handle, [&](DbHandler& h) { return ops::OpenDb(h, dbNumber); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CloseDb(int32_t handle, int32_t dbNumber) {
  return LockedFull<Export::CloseDb>(handle, [&](DbHandler& h) { return ops::CloseDb(h, dbNumber); });
}
