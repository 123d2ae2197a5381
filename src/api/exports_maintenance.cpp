// Database maintenance.
#include "api/drop_database.h"
#include "api/frame.h"
#include "ops/maintenance.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL ArchiveDb(int32_t handle) {
  return LockedFull<Export::ArchiveDb>(handle, [&](DbHandler& h) { return ops::ArchiveDb(h); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL RestoreArchive(int32_t handle, const char* name) {
  return LockedFull<Export::RestoreArchive>(handle, [&](DbHandler& h) { return ops::RestoreArchive(h, name); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CreateDatabase(int32_t handle, const char* firstText, const char* secondText,
                                                 const char* thirdText) {
  return LockedInUse<Export::CreateDatabase>(handle, [&](DbHandler& h) {
    return ops::CreateDatabase(h, firstText, secondText, thirdText);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DropDatabase(int32_t handle, const char* name) {
  return LockedInUse<Export::DropDatabase>(handle,
                                           [&](HandlerSlot& s) { return DropDatabaseOp(handle, s, name); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CreateTablespace(int32_t handle, const char* name) {
  return LockedInUse<Export::CreateTablespace>(handle,
                                               [&](DbHandler& h) { return ops::CreateTablespace(h, name); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL Reindex(int32_t handle, int32_t param1) {
  return LockedFull<Export::Reindex>(handle, [&](DbHandler& h) { return ops::Reindex(h, param1); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL RestoreTimestamps(int32_t handle, const char* firstText, const char* secondText,
                                                    const char* thirdText) {
  return LockedInUse<Export::RestoreTimestamps>(handle, [&](DbHandler& h) {
    return ops::RestoreTimestamps(h, firstText, secondText, thirdText);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetV3FileInfo(int32_t handle, const char* firstText, const char* secondText,
                                                int32_t* result1, int32_t* result2, int32_t* result3) {
  return LockedInUse<Export::GetV3FileInfo>(handle, [&](DbHandler& h) {
    return ops::GetV3FileInfo(h, firstText, secondText, result1, result2, result3);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetAllBinaryDescriptor(int32_t handle, const char* name, void** result,
                                                         uint32_t* resultLength) {
  return LockedInUse<Export::GetAllBinaryDescriptor>(handle, [&](DbHandler& h) {
    return ops::GetAllBinaryDescriptor(h, name, result, resultLength);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL Restructure(int32_t handle, const char* name, const void* data,
                                              int32_t dataLength) {
  return LockedInUse<Export::Restructure>(handle, [&](DbHandler& h) {
    return ops::Restructure(h, name, data, dataLength);
  });
}
