// Extension packages: functions on the server, called by package and
// function name with a block of caller bytes. The library knows no package
// and keeps no state for them.
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire::ops {

inline constexpr std::int32_t OpOpenExtPackage = 87;
inline constexpr std::int32_t OpCloseExtPackage = 88;
inline constexpr std::int32_t OpCallExtFnc = 89;

std::int32_t OpenExtPackage(DbHandler& h, const char* packageName);
std::int32_t CloseExtPackage(DbHandler& h, const char* packageName);
std::int32_t CallExtFnc(DbHandler& h, const char* packageName, const char* functionName, const void* data,
                        void** result, std::uint32_t* resultLength);

}  // namespace dbwire::ops
