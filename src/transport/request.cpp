#include "transport/request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "transport/alloc.h"

namespace dbwire {

std::int32_t TakeReplyData(Reply& reply, std::uint32_t* length, const ReplyDestination& to) {
  if (reply.header.status != 0) return reply.header.status;
  const std::uint32_t announced = reply.header.payloadLength;
  // A block must hold all it announces; a reply that cannot fill it is
  // refused before the caller's length variable is touched.
  const std::uint32_t carried = reply.payloadDropped ? reply.header.length - kHeaderSize : reply.received;
  if (to.allocate && announced > carried) return ErrBadReply;
  if (length) *length = announced;
  // The data had no room when it arrived: the block it needed cannot be made.
  if (reply.payloadDropped) return reply.header.status = ErrNoMemory;

  if (to.allocate) {
    if (to.block == nullptr) return reply.header.status = ErrNoMemory;
    // The block the payload was received into is handed over as it is when
    // it holds the data; it is never smaller than payloadLength here.
    void* block = reply.payload ? reply.TakePayload() : AllocResultBlock(0);
    if (block == nullptr) return reply.header.status = ErrNoMemory;
    *to.block = block;
    return 0;
  }
  if (to.buffer == nullptr) return reply.header.status = ErrNoMemory;
  std::uint32_t n = std::min({announced, reply.received, to.capacity});
  if (n > 0) std::memcpy(to.buffer, reply.payload, n);
  reply.ReleasePayload();
  return 0;
}

std::int32_t Call(DbHandler& h, const Message& request) {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply, ReplyInto::ConnectionBlock, 0); r != 0) return r;
  return reply.header.status;
}

std::int32_t CallInPlace(DbHandler& h, const Message& request, void* buffer, std::int64_t capacity) {
  ReplyDestination to;
  to.buffer = buffer;
  to.capacity = capacity > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(capacity, UINT32_MAX)) : 0;
  // Only what fits the caller's buffer is kept of the reply.
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply, ReplyInto::ConnectionBlock, buffer ? to.capacity : 0); r != 0)
    return r;
  return TakeReplyData(reply, nullptr, to);
}

std::int32_t ExchangeForBlock(DbHandler& h, const Message& request, Reply& reply) {
  std::int32_t r = h.Exchange(request, reply);
  return r == ErrNoMemory && reply.payloadDropped && reply.header.status == 0 ? 0 : r;
}

std::int32_t CallNewBlock(DbHandler& h, const Message& request, void** result, std::uint32_t* length) {
  Reply reply;
  if (std::int32_t r = ExchangeForBlock(h, request, reply); r != 0) return r;
  ReplyDestination to;
  to.allocate = true;
  to.block = result;
  return TakeReplyData(reply, length, to);
}

namespace {

// The checks both split patterns make of a reply before anything is taken
// from it. On 0, *rest (also stored in *restLength) is the rest as the
// caller is told it: payloadLength minus the record part, negative when the
// reply is shorter. It is computed wide so that neither operand can wrap; a
// rest that does not fit the caller's 32-bit count is a reply the library
// cannot describe.
std::int32_t CheckSplitReply(const Reply& reply, std::int32_t recordLength, std::int32_t* restLength,
                             std::int64_t* rest) {
  if (reply.header.status != 0) return reply.header.status;
  if (reply.header.payloadLength > reply.received) return ErrBadReply;
  *rest = std::int64_t{reply.header.payloadLength} - recordLength;
  if (*rest > INT32_MAX) return ErrBadReply;
  if (restLength) *restLength = static_cast<std::int32_t>(*rest);
  return 0;
}

}  // namespace

std::int32_t CallSplitBlocks(DbHandler& h, const Message& request, std::int32_t recordLength, void** record,
                             std::int32_t* restLength, void** rest) {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  std::int64_t restBytes;
  if (std::int32_t r = CheckSplitReply(reply, recordLength, restLength, &restBytes); r != 0) return r;

  // Rest first, then the record part. A negative size is never allocated,
  // and a half-made split is undone rather than handed out: the caller gets
  // either both blocks with the data in them, or neither.
  void* restBlock = nullptr;
  void* recordBlock = nullptr;
  if (record && rest && restBytes >= 0 && recordLength >= 0) {
    restBlock = AllocResultBlock(static_cast<std::size_t>(restBytes));
    if (restBlock) recordBlock = AllocResultBlock(static_cast<std::size_t>(recordLength));
  }
  if (recordBlock == nullptr) {
    FreeBlock(restBlock);
    if (record) *record = nullptr;
    if (rest) *rest = nullptr;
    return ErrNoMemory;
  }
  const auto n = static_cast<std::size_t>(recordLength);
  if (n > 0) std::memcpy(recordBlock, reply.payload, n);
  if (restBytes > 0) std::memcpy(restBlock, reply.payload + n, static_cast<std::size_t>(restBytes));
  *record = recordBlock;
  *rest = restBlock;
  return 0;
}

std::int32_t CallSplitInPlace(DbHandler& h, const Message& request, void* record, std::int32_t recordLength,
                              std::int32_t* restLength, void** rest) {
  // The record part is copied back into record: it must be a buffer of
  // recordLength bytes (the request sends the same bytes, so it is refused
  // the same way, and like that only once the handler is known to be
  // connected).
  if (!h.Connected()) return ErrNotConnected;
  if (recordLength < 0 || (recordLength > 0 && record == nullptr)) return ErrNoMemory;
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  std::int64_t restBytes;
  if (std::int32_t r = CheckSplitReply(reply, recordLength, restLength, &restBytes); r != 0) return r;

  if (rest == nullptr) return ErrNoMemory;
  void* restBlock = restBytes >= 0 ? AllocResultBlock(static_cast<std::size_t>(restBytes)) : nullptr;
  *rest = restBlock;
  if (restBlock == nullptr) return ErrNoMemory;
  const auto n = static_cast<std::size_t>(recordLength);
  if (n > 0) std::memcpy(record, reply.payload, n);
  if (restBytes > 0) std::memcpy(restBlock, reply.payload + n, static_cast<std::size_t>(restBytes));
  return 0;
}

std::int32_t ReplyField(const Reply& reply, Field f) noexcept {
  switch (f) {
    case Field::Param1: return reply.header.param1;
    case Field::Param2: return reply.header.param2;
    case Field::Param3: return reply.header.param3;
    case Field::PayloadLength: return static_cast<std::int32_t>(reply.header.payloadLength);
  }
  return 0;
}

std::int32_t CallInt(DbHandler& h, const Message& request, Field f, std::int32_t* out) {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply, ReplyInto::ConnectionBlock, 0); r != 0) return r;
  if (reply.header.status != 0) return reply.header.status;
  if (out) *out = ReplyField(reply, f);
  return 0;
}

}  // namespace dbwire
