#include "ops/relations.h"

#include "transport/request.h"

namespace dbwire::ops {

namespace {

// Parents and children differ only in their opcode. The link goes out as
// seven little-endian words in the payload, never in the header's argument
// fields; it is encoded on the stack, so nothing is allocated.
std::int32_t SendLink(DbHandler& h, std::int32_t opcode, const LinkValues& link) {
  std::uint8_t payload[4 * std::tuple_size_v<LinkValues>];
  for (std::size_t i = 0; i < link.size(); ++i) PutI32(payload + 4 * i, link[i]);
  return Call(h, Op(h, opcode).Attach(payload, sizeof payload));
}

}  // namespace

std::int32_t NewRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2) {
  return Call(h, Op(h, OpNewRelationGroup, param1, param2));
}

std::int32_t AddRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2) {
  return Call(h, Op(h, OpAddRelationGroup, param1, param2));
}

std::int32_t AddParent(DbHandler& h, const LinkValues& link) { return SendLink(h, OpAddParent, link); }

std::int32_t AddChild(DbHandler& h, const LinkValues& link) { return SendLink(h, OpAddChild, link); }

std::int32_t SetRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  return Call(h, Op(h, OpSetRelationGroup, param1, param2, param3));
}

}  // namespace dbwire::ops
