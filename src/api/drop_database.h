// DropDatabase: the one export that makes other exports' calls. Before the
// drop request it logs off the other connections of the same user through
// the exports GetStatuses and KillUser, which take the call mutex again on
// this thread (it is re-entrant) and make their own slot checks.
#pragma once

#include <cstdint>

#include "api/handler_table.h"

namespace dbwire {

// Logs off the other connections of the user that handle is logged on as.
// 0, or the result of the status query.
std::int32_t LogOffOtherConnections(std::int32_t handle, const HandlerSlot& slot);

// The log-off, then the drop request; a failed status query is returned and
// no drop is sent. The caller holds the call mutex.
std::int32_t DropDatabaseOp(std::int32_t handle, HandlerSlot& slot, const char* name);

}  // namespace dbwire
