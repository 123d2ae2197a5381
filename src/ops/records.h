// Records: create, modify, delete, find and walk records, and ask for counts
// and sizes. The library never looks inside a record: the integers travel
// unchanged in the header, the record bytes as the payload, and the reply
// comes back by one of the shared reply patterns.
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire::ops {

inline constexpr std::int32_t OpNewRec = 1;
inline constexpr std::int32_t OpDelRec = 2;
inline constexpr std::int32_t OpModRec = 3;
inline constexpr std::int32_t OpFindRec = 4;
inline constexpr std::int32_t OpFirstRec = 5;
inline constexpr std::int32_t OpLastRec = 6;
inline constexpr std::int32_t OpNextRec = 7;
inline constexpr std::int32_t OpPrevRec = 8;
inline constexpr std::int32_t OpFindRecEx = 33;
inline constexpr std::int32_t OpFirstRecEx = 34;
inline constexpr std::int32_t OpLastRecEx = 35;
inline constexpr std::int32_t OpNextRecEx = 36;
inline constexpr std::int32_t OpPrevRecEx = 37;
inline constexpr std::int32_t OpGetAllRec = 38;
inline constexpr std::int32_t OpFindRecNext = 40;
inline constexpr std::int32_t OpFindRecPrev = 41;
inline constexpr std::int32_t OpGetCount = 42;
inline constexpr std::int32_t OpFindByKey = 43;
inline constexpr std::int32_t OpGetConditionedCount = 47;
inline constexpr std::int32_t OpStepToRelative = 48;
inline constexpr std::int32_t OpReadCurrentRec = 49;
inline constexpr std::int32_t OpGetRecSize = 51;

// In place (NewRec, DelRec, ModRec, FindRec, FindRecNext, FindRecPrev):
// record points to the caller's variable that holds the buffer's address.
std::int32_t RecordInPlace(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                           std::int32_t recordLength, void* const* record);

// New block (FirstRec, LastRec, NextRec, PrevRec, ReadCurrentRec):
// recordLength travels in payloadLength, nothing else is sent.
std::int32_t RecordNewBlock(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                            std::int32_t recordLength, void** result);

// Split, two blocks (FirstRecEx, LastRecEx, NextRecEx, PrevRecEx).
std::int32_t RecordSplit(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                         const std::int32_t* recordLength, void** record, std::int32_t* restLength, void** rest);

std::int32_t FindRecEx(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                       void* record, std::int32_t* restLength, void** rest);
std::int32_t GetAllRec(DbHandler& h, std::int32_t param1, std::int32_t param2, std::uint32_t* resultLength,
                       void** result);
std::int32_t FindByKey(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t keyLength,
                       const void* key, std::int32_t param3, void** result);
std::int32_t GetCount(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* count);
std::int32_t GetRecSize(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* size);
std::int32_t GetConditionedCount(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* count,
                                 std::int32_t valueLength, const void* firstValue, const void* secondValue,
                                 std::int32_t param3);
std::int32_t StepToRelative(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3);

}  // namespace dbwire::ops
