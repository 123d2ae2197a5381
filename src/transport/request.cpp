#include "transport/request.h"

#include <algorithm>
#include <cstring>

#include "transport/alloc.h"

namespace dbwire {

std::int32_t TakeReplyData(Reply& reply, std::uint32_t* length, const ReplyDestination& to) noexcept {
  if (reply.header.status != 0) return reply.header.status;
  const std::uint32_t announced = reply.header.payloadLength;
  if (length) *length = announced;

  if (to.allocate) {
    if (to.block == nullptr) return reply.header.status = ErrNoMemory;
    if (announced > reply.received) return ErrBadReply;
    // The block the payload was received into is handed over as it is when
    // it holds the data; it is never smaller than payloadLength here.
    void* block = reply.payload ? reply.TakePayload() : AllocBlock(0);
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

std::int32_t Call(DbHandler& h, const Message& request) noexcept {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  return reply.header.status;
}

std::int32_t CallInPlace(DbHandler& h, const Message& request, void* buffer,
                         std::int64_t capacity) noexcept {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  ReplyDestination to;
  to.buffer = buffer;
  to.capacity = capacity > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(capacity, UINT32_MAX)) : 0;
  return TakeReplyData(reply, nullptr, to);
}

std::int32_t CallNewBlock(DbHandler& h, const Message& request, void** result,
                          std::uint32_t* length) noexcept {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  ReplyDestination to;
  to.allocate = true;
  to.block = result;
  return TakeReplyData(reply, length, to);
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

std::int32_t CallInt(DbHandler& h, const Message& request, Field f, std::int32_t* out) noexcept {
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  if (reply.header.status != 0) return reply.header.status;
  if (out) *out = ReplyField(reply, f);
  return 0;
}

}  // namespace dbwire
