#include "ops/extensions.h"

#include <cstdint>

#include "transport/request.h"

namespace dbwire::ops {

std::int32_t OpenExtPackage(DbHandler& h, const char* packageName) {
  return Call(h, Op(h, OpOpenExtPackage).AttachText(packageName));
}

std::int32_t CloseExtPackage(DbHandler& h, const char* packageName) {
  return Call(h, Op(h, OpCloseExtPackage).AttachText(packageName));
}

// resultLength carries the data's byte count in and the answer's out. Once
// the count is read the outputs say "no answer" (null, 0), and only a zero
// status with data replaces that, so a caller never sees a length without a
// block. The answer is the reply block itself, handed over uncopied.
std::int32_t CallExtFnc(DbHandler& h, const char* packageName, const char* functionName, const void* data,
                        void** result, std::uint32_t* resultLength) {
  if (result == nullptr || resultLength == nullptr) return ErrNoMemory;
  const std::uint32_t n = *resultLength;
  *result = nullptr;
  *resultLength = 0;
  // A count that would be negative as a 32-bit signed length is refused.
  if (n > static_cast<std::uint32_t>(INT32_MAX)) return ErrNoMemory;

  Reply reply;
  Message m = Op(h, OpCallExtFnc).AttachText(packageName).AttachText(functionName).Attach(data, n);
  if (std::int32_t r = h.Exchange(m, reply); r != 0) return r;
  if (reply.header.payloadLength == 0 || reply.header.status != 0) return reply.header.status;
  void* block = nullptr;
  std::uint32_t length = 0;
  ReplyDestination to;
  to.allocate = true;
  to.block = &block;
  if (std::int32_t r = TakeReplyData(reply, &length, to); r != 0) return r;
  *result = block;
  *resultLength = length;
  return 0;
}

}  // namespace dbwire::ops
