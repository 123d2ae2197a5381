// The request helpers every operation is written with: build a message from
// the handler's template, exchange it, and take the reply by one of the
// reply patterns. An operation then reads like its row in the table:
//
//   return CallInPlace(h, Op(h, OpFindRec, a, b).Attach(buf, n), buf, n);
//
// Null output pointers are never written through. A null pointer for an
// integer or a length skips that store; a null destination for reply data
// (a block pointer, an in-place buffer) gives ErrNoMemory once the reply is
// in, because the data then has nowhere to go.
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire {

// A request message with opcode and the three argument fields set.
inline Message Op(const DbHandler& h, std::int32_t opcode, std::int32_t param1 = 0, std::int32_t param2 = 0,
                  std::int32_t param3 = 0) {
  Message m = h.NewMessage(opcode);
  m.header.param1 = param1;
  m.header.param2 = param2;
  m.header.param3 = param3;
  return m;
}

// A request that carries a value in payloadLength with no payload bytes
// behind it (length stays 56): the navigation and fetch requests tell the
// server there how much data the caller expects back.
inline Message WithPayloadLength(Message m, std::uint32_t value) {
  m.header.payloadLength = value;
  return m;
}

// The address held in a caller's pointer variable (the record, key and data
// arguments that are passed by reference). A null variable pointer reads as
// a null address, so a non-zero count with it is refused like a null buffer.
inline void* AddressIn(void* const* variable) noexcept { return variable ? *variable : nullptr; }

// Where TakeReplyData puts the data.
struct ReplyDestination {
  void* buffer = nullptr;      // a caller's buffer (allocate clear)
  std::uint32_t capacity = 0;  // its capacity
  bool allocate = false;       // hand the data over in a new result block
  void** block = nullptr;      // receives that block (allocate set)
};

// Hands the reply's data to the caller: stores payloadLength in *length
// (when given), then copies into the caller's buffer (at most capacity bytes)
// or hands over a result block of exactly payloadLength bytes. Never reads
// past the data received: a payloadLength beyond it is refused with
// ErrBadReply (nothing stored) when a block must be made of it, and bounds
// the copy otherwise.
// ErrNoMemory when there is no destination.
std::int32_t TakeReplyData(Reply& reply, std::uint32_t* length, const ReplyDestination& to);

// Status pattern: the reply's status is the result; any data is released.
std::int32_t Call(DbHandler& h, const Message& request);

// In place: on a zero status the data is copied back into buffer, at most
// capacity bytes.
std::int32_t CallInPlace(DbHandler& h, const Message& request, void* buffer, std::int64_t capacity);

// New block: on a zero status the data goes to the caller in a result block
// stored in *result, its byte count in *length where the operation has one.
// When the block cannot be allocated the result is ErrNoMemory and *length
// still receives the reply's payloadLength.
std::int32_t CallNewBlock(DbHandler& h, const Message& request, void** result, std::uint32_t* length = nullptr);
// The exchange of a new-block operation: as DbHandler::Exchange, except that
// a reply whose data had no room counts as received, with a zero status
// leaving ErrNoMemory for TakeReplyData to report once the length is stored.
std::int32_t ExchangeForBlock(DbHandler& h, const Message& request, Reply& reply);

// Split, two blocks: the first recordLength bytes of the reply data go to the
// caller in a new block stored in *record, the rest (payloadLength -
// recordLength bytes, stored in *restLength, negative when the reply is
// shorter) in a second new block stored in *rest. When the split cannot be
// made (a short reply, a block that cannot be allocated, a null *record or
// *rest destination) the result is ErrNoMemory, *restLength still holds the
// difference, and no block is handed out: *record and *rest receive null.
// Both split patterns refuse with ErrBadReply, storing nothing, a reply whose
// payloadLength exceeds the data received or leaves a rest too large for the
// 32-bit count.
std::int32_t CallSplitBlocks(DbHandler& h, const Message& request, std::int32_t recordLength, void** record,
                             std::int32_t* restLength, void** rest);

// Split, in place: the first recordLength bytes of the reply data are copied
// back into the buffer at record (the bytes that were sent), the rest goes to
// the caller in a new block stored in *rest, its byte count (negative when
// the reply is shorter) in *restLength. When the rest block cannot be made
// the result is ErrNoMemory, *rest receives null and the buffer is left as
// it was.
std::int32_t CallSplitInPlace(DbHandler& h, const Message& request, void* record, std::int32_t recordLength,
                              std::int32_t* restLength, void** rest);

// Integer: on a zero status one reply header field is stored in *out.
enum class Field { Param1, Param2, Param3, PayloadLength };
std::int32_t ReplyField(const Reply& reply, Field f) noexcept;
std::int32_t CallInt(DbHandler& h, const Message& request, Field f, std::int32_t* out);

}  // namespace dbwire
