#include "ops/users.h"

#include <cstddef>
#include <cstring>

#include "api/logon.h"
#include "transport/request.h"

namespace dbwire::ops {

// The caller's buffer comes without a capacity; what the server sends here is
// one UserInfoRecord, so the copy stops there whatever the reply announces.
std::int32_t GetUserInfo(DbHandler& h, void* buffer) {
  return CallInPlace(h, Op(h, OpGetUserInfo), buffer, DBWIRE_USER_INFO_MAX);
}

// The record is stamped with this connection's fields before it goes out and
// keeps them; on a handler with no connection it is left as the caller filled
// it.
std::int32_t SetUserInfo(DbHandler& h, UserInfoRecord* record) {
  if (record == nullptr) return ErrNoMemory;
  if (!h.Connected()) return ErrNotConnected;
  return SendUserInfo(h, record);
}

// The server answers with its user limit in the status field, so the status
// is the result whatever its value.
std::int32_t GetMaxuser(DbHandler& h) { return Call(h, Op(h, OpGetMaxuser)); }

std::int32_t GetStatuses(DbHandler& h, void** result, std::uint32_t* resultLength) {
  return CallNewBlock(h, Op(h, OpGetStatuses), result, resultLength);
}

// The server reads the client number from the payload but has always been
// sent a payloadLength of 0 for it: the 4 bytes travel, the field stays 0.
std::int32_t KillUser(DbHandler& h, const UserInfoRecord* entry) {
  if (entry == nullptr) return ErrNoMemory;
  std::uint8_t clientId[4];
  std::memcpy(clientId, reinterpret_cast<const std::uint8_t*>(entry) + offsetof(UserInfoRecord, clientId),
              sizeof clientId);
  Message m = Op(h, OpKillUser).Attach(clientId, sizeof clientId);
  m.header.payloadLength = 0;
  return Call(h, m);
}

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

std::int32_t LogOffOtherConnections(std::int32_t handle, const HandlerSlot& slot) {
  void* list = nullptr;
  std::uint32_t bytes = 0;
  if (std::int32_t r = ::GetStatuses(handle, &list, &bytes); r != 0) return r;
  // The status query passed the full check, so the slot has its handler.
  const std::int32_t ownId = slot.handler->headerTemplate().clientId;
  const char* user = slot.logon.logonText4;
  const auto* entries = static_cast<const std::uint8_t*>(list);
  for (std::uint32_t i = 0; i < bytes / kUserInfoSize; ++i) {
    const std::uint8_t* raw = entries + std::size_t{i} * kUserInfoSize;
    const auto* entry = reinterpret_cast<const UserInfoRecord*>(raw);
    if (!SameUser(entry->logonText4, user, sizeof entry->logonText4)) continue;
    if (GetI32(raw + offsetof(UserInfoRecord, clientId)) == ownId) continue;
    if (entry->keepFlag != 0) continue;
    ::KillUser(handle, entry);  // a refused log-off does not stop the walk
  }
  ::FreePtr(list);
  return 0;
}

}  // namespace dbwire::ops
