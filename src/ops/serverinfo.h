// Server information and parameters: statistics, descriptions, service
// names, server parameters, next numbers, the database log and the code
// block (GetServerTime is its export's definition alone). Strings and
// integers are forwarded unread; answers come back as header integers or
// blocks.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// The longest name GetNextId sends.
inline constexpr std::size_t kMaxIdName = 30;

std::int32_t RaimaStatistic(DbHandler& h, std::int32_t param1, void* buffer);
std::int32_t GetDbDescription(DbHandler& h, std::int32_t dbNumber, void** result, std::uint32_t* resultLength);
std::int32_t GetCompanyDataFile(DbHandler& h, void** result, std::uint32_t* resultLength);
std::int32_t SetCode(DbHandler& h, std::int32_t dataLength, const void* data);
std::int32_t GetServiceNames(DbHandler& h, void** result, std::uint32_t* resultLength, std::int32_t* value);
std::int32_t GetNextId(DbHandler& h, const char* name, std::int32_t* nextId);
std::int32_t GetServerParam(DbHandler& h, const char* name, void** result);
std::int32_t SetServerParam(DbHandler& h, const char* name, const char* valueText);
std::int32_t WriteDbLog(DbHandler& h, std::int32_t param1, std::int32_t param2, const char* firstText,
                        const char* secondText);

}  // namespace dbwire::ops
