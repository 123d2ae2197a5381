// Records: create, modify, delete, find and walk records, and ask for counts
// and sizes. The library never looks inside a record: the integers travel
// unchanged in the header, the record bytes as the payload, and the reply
// comes back by one of the shared reply patterns.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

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
