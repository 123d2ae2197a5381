// Relation groups: five requests whose arguments travel unchanged in the
// header fields or, for parents and children, in a fixed 28-byte link
// payload. Only the reply's status comes back.
#pragma once

#include <array>
#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// The seven values of a parent or child link, in parameter order.
using LinkValues = std::array<std::int32_t, 7>;

std::int32_t NewRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2);
std::int32_t AddRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2);
std::int32_t AddParent(DbHandler& h, const LinkValues& link);
std::int32_t AddChild(DbHandler& h, const LinkValues& link);
std::int32_t SetRelationGroup(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3);

}  // namespace dbwire::ops
