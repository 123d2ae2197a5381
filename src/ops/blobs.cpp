#include "ops/blobs.h"

#include "transport/request.h"

namespace dbwire::ops {

std::int32_t FindBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t blobId, std::uint32_t* resultLength,
                        void** result) {
  return CallNewBlock(h, Op(h, OpFindBlobEx, dbNumber, 0, blobId), result, resultLength);
}

// The blob's bytes go out as they are, no terminator added; the new blob's
// number comes back in the reply's param3.
std::int32_t NewBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t* blobId, std::int32_t dataLength,
                       const void* data) {
  return CallInt(h, Op(h, OpNewBlobEx, dbNumber).Attach(data, dataLength), Field::Param3, blobId);
}

std::int32_t DelBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t blobId) {
  return Call(h, Op(h, OpDelBlobEx, dbNumber, 0, blobId));
}

std::int32_t OpenBlob(DbHandler& h, std::int32_t param1, const char* name) {
  return Call(h, Op(h, OpOpenBlob, param1).AttachText(name));
}

std::int32_t TruncateFile(DbHandler& h, std::int32_t param1, std::int32_t param2) {
  return Call(h, Op(h, OpTruncateFile, param1, param2));
}

// value travels both ways: read and sent in param2, then overwritten by the
// reply's param2 whenever a reply arrived, also one with a non-zero status,
// so this cannot use the integer pattern. Only a failed exchange leaves it
// as it was. A null value has nothing to send and is refused like a null
// payload, after the connection check.
std::int32_t CreateBlobStream(DbHandler& h, std::int32_t param1, std::int32_t* value) {
  Message request = Op(h, OpCreateBlobStream, param1, value ? *value : 0);
  request.invalid |= value == nullptr;
  Reply reply;
  if (std::int32_t r = h.Exchange(request, reply); r != 0) return r;
  *value = reply.header.param2;
  return reply.header.status;
}

// A negative dataLength is refused with ErrNoMemory, but only once the
// handler is known to be connected: an unconnected handler always answers
// ErrNotConnected.
std::int32_t WriteBlobStream(DbHandler& h, std::int32_t stream, std::int32_t dataLength, const void* data) {
  return Call(h, Op(h, OpWriteBlobStream, stream).Attach(data, dataLength));
}

std::int32_t ReadBlobStream(DbHandler& h, std::int32_t stream, std::uint32_t* resultLength, void** result) {
  return CallNewBlock(h, Op(h, OpReadBlobStream, stream), result, resultLength);
}

std::int32_t CloseBlobStream(DbHandler& h, std::int32_t stream, std::int32_t param2) {
  return Call(h, Op(h, OpCloseBlobStream, stream, param2));
}

std::int32_t DestroyBlobStream(DbHandler& h, std::int32_t stream) {
  return Call(h, Op(h, OpDestroyBlobStream, stream));
}

}  // namespace dbwire::ops
