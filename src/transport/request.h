// The request helpers every operation is written with: build a message from
// the handler's template, exchange it, and take the reply by one of the
// reply patterns. An operation then reads like its row in the table:
//
//   return CallInPlace(h, Op(h, OpFindRec, a, b).Attach(buf, n), buf, n);
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire {

// A request message with opcode and the three argument fields set.
inline Message Op(const DbHandler& h, std::int32_t opcode, std::int32_t param1 = 0,
                  std::int32_t param2 = 0, std::int32_t param3 = 0) noexcept {
  Message m = h.NewMessage(opcode);
  m.header.param1 = param1;
  m.header.param2 = param2;
  m.header.param3 = param3;
  return m;
}

// Where TakeReplyData puts the data.
struct ReplyDestination {
  void* buffer = nullptr;        // a caller's buffer (allocate clear)
  std::uint32_t capacity = 0;    // its capacity
  bool allocate = false;         // hand the data over in a new result block
  void** block = nullptr;        // receives that block (allocate set)
};

// Hands the reply's data to the caller: stores payloadLength in *length
// (when given), then copies into the caller's buffer (at most capacity bytes)
// or hands over a result block of exactly payloadLength bytes. Never reads
// past the data received: a payloadLength beyond it is refused with
// ErrBadReply when a block must be made of it, and bounds the copy otherwise.
// ErrNoMemory when there is no destination.
std::int32_t TakeReplyData(Reply& reply, std::uint32_t* length, const ReplyDestination& to) noexcept;

// Status pattern: the reply's status is the result; any data is released.
std::int32_t Call(DbHandler& h, const Message& request) noexcept;

// In place: on a zero status the data is copied back into buffer, at most
// capacity bytes.
std::int32_t CallInPlace(DbHandler& h, const Message& request, void* buffer,
                         std::int64_t capacity) noexcept;

// New block: on a zero status the data goes to the caller in a result block
// stored in *result, its byte count in *length where the operation has one.
std::int32_t CallNewBlock(DbHandler& h, const Message& request, void** result,
                          std::uint32_t* length = nullptr) noexcept;

// Integer: on a zero status one reply header field is stored in *out.
enum class Field { Param1, Param2, Param3, PayloadLength };
std::int32_t ReplyField(const Reply& reply, Field f) noexcept;
std::int32_t CallInt(DbHandler& h, const Message& request, Field f, std::int32_t* out) noexcept;

}  // namespace dbwire
