// Users and their statuses: the entry the server keeps for each logged-on
// connection. The library keeps no list of its own; every operation is one
// request, and the status list goes to the caller as it came.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// Bytes of one entry of the status list (a UserInfoRecord).
inline constexpr std::uint32_t kUserInfoSize = sizeof(UserInfoRecord);

std::int32_t GetUserInfo(DbHandler& h, void* buffer);
std::int32_t SetUserInfo(DbHandler& h, UserInfoRecord* record);
std::int32_t GetMaxuser(DbHandler& h);
std::int32_t GetStatuses(DbHandler& h, void** result, std::uint32_t* resultLength);
std::int32_t KillUser(DbHandler& h, const UserInfoRecord* entry);

}  // namespace dbwire::ops
