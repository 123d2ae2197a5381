// Users and statuses.
#include "api/frame.h"
#include "ops/users.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserInfo(int32_t handle, void* buffer) noexcept {
  return LockedFull(handle, [&](DbHandler& h) { return ops::GetUserInfo(h, buffer); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetUserInfo(int32_t handle, UserInfoRecord* record) noexcept {
  return LockedFull(handle, [&](DbHandler& h) { return ops::SetUserInfo(h, record); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetMaxuser(int32_t handle) noexcept {
  return LockedInUse(handle, [&](DbHandler& h) { return ops::GetMaxuser(h); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetStatuses(int32_t handle, void** result,
                                              uint32_t* resultLength) noexcept {
  return LockedFull(handle, [&](DbHandler& h) { return ops::GetStatuses(h, result, resultLength); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL KillUser(int32_t handle, const UserInfoRecord* entry) noexcept {
  return LockedFull(handle, [&](DbHandler& h) { return ops::KillUser(h, entry); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserStatus(int32_t, int32_t) noexcept {
  return LockedOnly([] { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetUserCount(void) noexcept {
  return LockedOnly([] { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL RefreshUser(int32_t) noexcept {
  return LockedOnly([] { return int32_t{ErrNotSupported}; });
}
