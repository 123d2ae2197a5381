// Extension packages: functions on the server, called by package and
// function name with a block of caller bytes. The library knows no package
// and keeps no state for them.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

std::int32_t OpenExtPackage(DbHandler& h, const char* packageName);
std::int32_t CloseExtPackage(DbHandler& h, const char* packageName);
std::int32_t CallExtFnc(DbHandler& h, const char* packageName, const char* functionName, const void* data,
                        void** result, std::uint32_t* resultLength);

}  // namespace dbwire::ops
