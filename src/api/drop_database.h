// DropDatabase: before the drop request it logs off the other connections of
// the same user, with the status query and the log-off requests made on the
// handler the export already holds (under its call lock and slot check).
#pragma once

#include <cstdint>

#include "api/handler_table.h"

namespace dbwire {

// Logs off the other connections of the user that the slot's handler is
// logged on as. 0, or the result of the status query.
std::int32_t LogOffOtherConnections(const HandlerSlot& slot);

// The log-off, then the drop request; a failed status query is returned and
// no drop is sent. The caller holds the call lock and has made the in-use
// check; a slot whose handler is not built yet is ErrBadHandle, as the full
// check of the status query finds it.
std::int32_t DropDatabaseOp(HandlerSlot& slot, const char* name);
// The export's frame passes its handler number too; the slot is all it needs.
inline std::int32_t DropDatabaseOp(std::int32_t, HandlerSlot& slot, const char* name) {
  return DropDatabaseOp(slot, name);
}

}  // namespace dbwire
