#include "api/drop_database.h"

#include <cstddef>

#include "ops/maintenance.h"
#include "ops/users.h"
#include "transport/alloc.h"
#include "transport/request.h"

namespace dbwire {

namespace {

// Two logon texts of 32-byte fields, equal but for ASCII letter case. A field
// without its zero byte ends at the field's end: entries come from the server.
bool SameUser(const char* a, const char* b, std::size_t field) {
  for (std::size_t i = 0; i < field; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

}  // namespace

std::int32_t LogOffOtherConnections(const HandlerSlot& slot) {
  DbHandler& handler = *slot.handler;
  void* list = nullptr;
  std::uint32_t bytes = 0;
  if (std::int32_t r = ops::GetStatuses(handler, &list, &bytes); r != 0) return r;
  const std::int32_t ownId = handler.headerTemplate().clientId;
  const char* user = slot.logon.logonText4;
  const auto* entries = static_cast<const std::uint8_t*>(list);
  for (std::uint32_t i = 0; i < bytes / ops::kUserInfoSize; ++i) {
    const std::uint8_t* raw = entries + std::size_t{i} * ops::kUserInfoSize;
    const auto* entry = reinterpret_cast<const UserInfoRecord*>(raw);
    if (!SameUser(entry->logonText4, user, sizeof entry->logonText4)) continue;
    if (GetI32(raw + offsetof(UserInfoRecord, clientId)) == ownId) continue;
    if (entry->keepFlag != 0) continue;
    ops::KillUser(handler, entry);  // a refused log-off does not stop the walk
  }
  FreeBlock(list);
  return 0;
}

std::int32_t DropDatabaseOp(HandlerSlot& slot, const char* name) {
  if (name == nullptr) return ErrNoMemory;
  if (slot.handler == nullptr) return ErrBadHandle;
  if (std::int32_t r = LogOffOtherConnections(slot); r != 0) return r;
  return ops::DropDatabase(*slot.handler, name);
}

}  // namespace dbwire
