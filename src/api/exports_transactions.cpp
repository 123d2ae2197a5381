// Transactions, locks and counters.
#include "api/frame.h"
#include "ops/transactions.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL BeginTransaction(int32_t handle, const char* name, int32_t dataLength,
                                                   const void* data) {
  return LockedFull<Export::BeginTransaction>(handle, [&](DbHandler& h) {
    return ops::BeginTransaction(h, name, dataLength, data);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL AddToTransaction(int32_t handle, int32_t dataLength, const void* data) {
  return LockedFull<Export::AddToTransaction>(handle, [&](DbHandler& h) {
    return ops::AddToTransaction(h, dataLength, data);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL EndTransaction(int32_t handle, int32_t param1) {
  return LockedFull<Export::EndTransaction>(handle, [&](DbHandler& h) { return ops::EndTransaction(h, param1); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL LockRecords(int32_t handle, int32_t dataLength, const void* data) {
  return LockedFull<Export::LockRecords>(handle,
                                         [&](DbHandler& h) { return ops::LockRecords(h, dataLength, data); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL UnlockRecords(int32_t handle) {
  return LockedFull<Export::UnlockRecords>(handle, [&](DbHandler& h) { return ops::UnlockRecords(h); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL LockRecord(int32_t handle, int32_t param1, int32_t param2, int32_t param3) {
  return LockedFull<Export::LockRecord>(handle,
                                        [&](DbHandler& h) { return ops::LockRecord(h, param1, param2, param3); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL UnlockRecord(int32_t handle, int32_t param1, int32_t param2, int32_t param3) {
  return LockedFull<Export::UnlockRecord>(handle, [&](DbHandler& h) {
    return ops::UnlockRecord(h, param1, param2, param3);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL WhoMadeLock(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                              void* ownerInfo) {
  return LockedFull<Export::WhoMadeLock>(handle, [&](DbHandler& h) {
    return ops::WhoMadeLock(h, param1, param2, param3, ownerInfo);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetRecLocks(int32_t handle, uint32_t* resultLength, void** result) {
  return LockedFull<Export::GetRecLocks>(handle,
                                         [&](DbHandler& h) { return ops::GetRecLocks(h, resultLength, result); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL IncSysFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                            int32_t* value) {
  return LockedFull<Export::IncSysFld>(handle, [&](DbHandler& h) {
    return ops::IncSysFld(h, param1, param2, param3, value);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL IncFld(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                         int32_t recordLength, void* const* record) {
  return LockedFull<Export::IncFld>(handle, [&](DbHandler& h) {
    return ops::IncFld(h, param1, param2, param3, recordLength, record);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL isFalse(int32_t handle) {
  return LockedFull<Export::isFalse>(handle, [&](DbHandler& h) { return ops::IsFalse(h); });
}
