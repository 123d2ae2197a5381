// Transactions, locks and counters. All of it lives on the server: each
// operation forwards the caller's integers in the header fields and the
// caller's bytes as the payload, and takes at most one piece of data or one
// integer from the reply.
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire::ops {

inline constexpr std::int32_t OpBeginTransaction = 24;
inline constexpr std::int32_t OpEndTransaction = 25;
inline constexpr std::int32_t OpIncFld = 26;
inline constexpr std::int32_t OpLockRecord = 27;
inline constexpr std::int32_t OpUnlockRecord = 28;
inline constexpr std::int32_t OpWhoMadeLock = 29;
inline constexpr std::int32_t OpIsFalse = 32;
inline constexpr std::int32_t OpIncSysFld = 50;
inline constexpr std::int32_t OpAddToTransaction = 52;
inline constexpr std::int32_t OpLockRecords = 62;
inline constexpr std::int32_t OpUnlockRecords = 63;
inline constexpr std::int32_t OpGetRecLocks = 99;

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
