#include "ops/sql.h"

#include <cstring>

#include "transport/alloc.h"
#include "transport/request.h"

namespace dbwire::ops {

std::int32_t SqlOperation(DbHandler& h, const char* sqlText, std::int32_t param1) {
  return Call(h, Op(h, OpSqlOperation, param1).AttachText(sqlText));
}

// The reply's data is a text and its zero byte, then the result data. The
// text gets a block of its own; the data is moved to the front of the reply
// block, which is then handed over as the result block, so the data is
// copied once and never allocated twice. A reply whose data holds no zero
// byte (an empty one included) has no text to split at: ErrBadReply, with
// every output as it was.
std::int32_t SqlGetResult(DbHandler& h, void** result, std::int32_t* resultLength, char** text) {
  Reply reply;
  if (std::int32_t r = h.Exchange(Op(h, OpSqlGetResult), reply); r != 0) return r;
  if (reply.header.status != 0) return reply.header.status;
  const std::uint32_t p = reply.header.payloadLength;
  if (p > reply.received) return ErrBadReply;
  const void* end = p ? std::memchr(reply.payload, 0, p) : nullptr;
  if (end == nullptr) return ErrBadReply;
  if (result == nullptr || text == nullptr) return ErrNoMemory;

  const std::uint32_t textBytes =
      static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - reply.payload) + 1;
  const std::uint32_t dataBytes = p - textBytes;
  if (resultLength) *resultLength = static_cast<std::int32_t>(dataBytes);
  *text = static_cast<char*>(AllocBlock(textBytes));
  if (*text == nullptr) return ErrNoMemory;
  std::memcpy(*text, reply.payload, textBytes);
  std::memmove(reply.payload, reply.payload + textBytes, dataBytes);
  reply.payload[dataBytes] = 0;  // the result block's terminator, behind the moved data
  *result = reply.TakePayload();
  return 0;
}

std::int32_t SqlGetResultText(DbHandler& h, void** result) {
  return CallNewBlock(h, Op(h, OpSqlGetResultText), result);
}

// The new cursor's number comes back in the reply's payloadLength field.
std::int32_t CursorCreate(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                          std::int32_t* value) {
  return CallInt(h, Op(h, OpCursorCreate, param1, param2, param3), Field::PayloadLength, value);
}

std::int32_t CursorDrop(DbHandler& h, std::int32_t cursor) { return Call(h, Op(h, OpCursorDrop, cursor)); }

// dataLength is an argument that the server reads from the payloadLength
// field; no payload bytes go with it.
std::int32_t CursorOperation(DbHandler& h, std::int32_t cursor, std::int32_t param2, std::int32_t dataLength,
                             void** result) {
  const Message m = Op(h, OpCursorOperation, cursor, param2);
  return CallNewBlock(h, WithPayloadLength(m, static_cast<std::uint32_t>(dataLength)), result);
}

// The new bookmark's number comes back in the reply's payloadLength field.
std::int32_t BookmarkCreate(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* value) {
  return CallInt(h, Op(h, OpBookmarkCreate, param1, param2), Field::PayloadLength, value);
}

std::int32_t BookmarkDrop(DbHandler& h, std::int32_t bookmark) {
  return Call(h, Op(h, OpBookmarkDrop, bookmark));
}

std::int32_t BookmarkOperation(DbHandler& h, std::int32_t bookmark, std::int32_t param2) {
  return Call(h, Op(h, OpBookmarkOperation, bookmark, param2));
}

}  // namespace dbwire::ops
