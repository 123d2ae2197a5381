#include "ops/users.h"

#include <cstddef>
#include <cstring>

#include "ops/logon.h"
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

// The server reads the client number from the payload, and the request's
// payloadLength is 0: the 4 bytes travel, the field stays 0.
std::int32_t KillUser(DbHandler& h, const UserInfoRecord* entry) {
  if (entry == nullptr) return ErrNoMemory;
  std::uint8_t clientId[4];
  std::memcpy(clientId, reinterpret_cast<const std::uint8_t*>(entry) + offsetof(UserInfoRecord, clientId),
              sizeof clientId);
  Message m = Op(h, OpKillUser).Attach(clientId, sizeof clientId);
  m.header.payloadLength = 0;
  return Call(h, m);
}

}  // namespace dbwire::ops
