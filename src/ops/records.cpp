#include "ops/records.h"

#include "transport/request.h"

namespace dbwire::ops {

std::int32_t RecordInPlace(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                           std::int32_t recordLength, void* const* record) {
  void* buffer = AddressIn(record);
  return CallInPlace(h, Op(h, opcode, param1, param2).Attach(buffer, recordLength), buffer, recordLength);
}

std::int32_t RecordNewBlock(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                            std::int32_t recordLength, void** result) {
  return CallNewBlock(h,
                      WithPayloadLength(Op(h, opcode, param1, param2), static_cast<std::uint32_t>(recordLength)),
                      result);
}

// The record part's size is sent and also sizes the caller's record block.
// A negative one could never be allocated, so the request is refused before
// it moves the server's position for nothing. It is refused like a payload
// that cannot be sent, so an unconnected handler still answers
// ErrNotConnected first.
std::int32_t RecordSplit(DbHandler& h, std::int32_t opcode, std::int32_t param1, std::int32_t param2,
                         const std::int32_t* recordLength, void** record, std::int32_t* restLength, void** rest) {
  const std::int32_t n = recordLength ? *recordLength : -1;
  Message request = WithPayloadLength(Op(h, opcode, param1, param2), static_cast<std::uint32_t>(n));
  request.invalid |= n < 0;
  return CallSplitBlocks(h, request, n, record, restLength, rest);
}

std::int32_t FindRecEx(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t recordLength,
                       void* record, std::int32_t* restLength, void** rest) {
  return CallSplitInPlace(h, Op(h, OpFindRecEx, param1, param2).Attach(record, recordLength), record,
                          recordLength, restLength, rest);
}

// resultLength is read for the request and overwritten with the block's size.
std::int32_t GetAllRec(DbHandler& h, std::int32_t param1, std::int32_t param2, std::uint32_t* resultLength,
                       void** result) {
  if (resultLength == nullptr) return ErrNoMemory;
  return CallNewBlock(h, WithPayloadLength(Op(h, OpGetAllRec, param1, param2), *resultLength), result,
                      resultLength);
}

std::int32_t FindByKey(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t keyLength,
                       const void* key, std::int32_t param3, void** result) {
  return CallNewBlock(h, Op(h, OpFindByKey, param1, param2, param3).Attach(key, keyLength), result);
}

std::int32_t GetCount(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* count) {
  return CallInt(h, Op(h, OpGetCount, param1, param2), Field::Param3, count);
}

std::int32_t GetRecSize(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* size) {
  return CallInt(h, Op(h, OpGetRecSize, param1, param2), Field::Param3, size);
}

// The two values go out as two runs back to back, so the two-value payload
// is never assembled in a block of its own. Unlike the other counts, a
// refused request still reports a count: 0.
std::int32_t GetConditionedCount(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* count,
                                 std::int32_t valueLength, const void* firstValue, const void* secondValue,
                                 std::int32_t param3) {
  Reply reply;
  Message request = Op(h, OpGetConditionedCount, param1, param2, param3)
                        .Attach(firstValue, valueLength)
                        .Attach(secondValue, valueLength);
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  if (count) *count = reply.header.status == 0 ? reply.header.param3 : 0;
  return reply.header.status;
}

std::int32_t StepToRelative(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  return Call(h, Op(h, OpStepToRelative, param1, param2, param3));
}

}  // namespace dbwire::ops
