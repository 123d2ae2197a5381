// Transactions, locks and counters. All of it lives on the server: each
// operation forwards the caller's integers in the header fields and the
// caller's bytes as the payload, and takes at most one piece of data or one
// integer from the reply.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

std::int32_t BeginTransaction(DbHandler& h, const char* name, std::int32_t dataLength, const void* data);
std::int32_t AddToTransaction(DbHandler& h, std::int32_t dataLength, const void* data);
std::int32_t EndTransaction(DbHandler& h, std::int32_t param1);
std::int32_t LockRecords(DbHandler& h, std::int32_t dataLength, const void* data);
std::int32_t UnlockRecords(DbHandler& h);
std::int32_t LockRecord(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3);
std::int32_t UnlockRecord(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3);
std::int32_t WhoMadeLock(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                         void* ownerInfo);
std::int32_t GetRecLocks(DbHandler& h, std::uint32_t* resultLength, void** result);
std::int32_t IncSysFld(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                       std::int32_t* value);
std::int32_t IncFld(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                    std::int32_t recordLength, void* const* record);
std::int32_t IsFalse(DbHandler& h);

}  // namespace dbwire::ops
