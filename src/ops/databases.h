// Opening and closing databases: one request each, the reply's status is the
// result. OpenDb finds the name for a number in the deployment's table.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// Database numbers 0 to 24 name the entries of the table.
inline constexpr std::int32_t kDatabaseCount = DBWIRE_DATABASE_COUNT;

// The deployment's name for a database number; null outside 0 to 24.
const char* DatabaseName(std::int32_t dbNumber);

std::int32_t OpenDbExA(DbHandler& h, std::int32_t dbNumber, const char* dbName, std::int32_t openMode);
std::int32_t OpenDbEx(DbHandler& h, std::int32_t dbNumber, const char* dbName);
std::int32_t OpenDb(DbHandler& h, std::int32_t dbNumber);
std::int32_t CloseDb(DbHandler& h, std::int32_t dbNumber);

}  // namespace dbwire::ops
