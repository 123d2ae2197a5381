// Users and statuses.
#include "api/frame.h"
#include "ops/users.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserInfo(int32_t handle, void* buffer) {
  return LockedFull<Export::GetUserInfo>(handle, [&](DbHandler& h) { return ops::GetUserInfo(h, buffer); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetUserInfo(int32_t handle, UserInfoRecord* record) {
  return LockedFull<Export::SetUserInfo>(handle, [&](DbHandler& h) { return ops::SetUserInfo(h, record); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetMaxuser(int32_t handle) {
  return LockedInUse<Export::GetMaxuser>(handle, [&](DbHandler& h) { return ops::GetMaxuser(h); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetStatuses(int32_t handle, void** result, uint32_t* resultLength) {
  return LockedFull<Export::GetStatuses>(handle,
                                         [&](DbHandler& h) { return ops::GetStatuses(h, result, resultLength); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL KillUser(int32_t handle, const UserInfoRecord* entry) {
  return LockedFull<Export::KillUser>(handle, [&](DbHandler& h) { return ops::KillUser(h, entry); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserStatus(int32_t handle, int32_t) {
  return LockedOnly<Export::GetUserStatus>(handle, [] { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserCount(void) {
  return LockedOnly<Export::GetUserCount>([] { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL RefreshUser(int32_t) {
  return LockedOnly<Export::RefreshUser>([] { return int32_t{ErrNotSupported}; });
}
