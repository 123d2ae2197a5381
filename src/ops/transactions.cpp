#include "ops/transactions.h"

#include "transport/request.h"

namespace dbwire::ops {

// The name and the data go out as two runs of one payload: name, its zero
// byte, then the data, with payloadLength covering all of it. Sending them
// from where they lie needs no staging block. A null name or a negative
// dataLength is refused before anything is sent.
std::int32_t BeginTransaction(DbHandler& h, const char* name, std::int32_t dataLength, const void* data) {
  return Call(h, Op(h, OpBeginTransaction).AttachText(name).Attach(data, dataLength));
}

std::int32_t AddToTransaction(DbHandler& h, std::int32_t dataLength, const void* data) {
  return Call(h, Op(h, OpAddToTransaction).Attach(data, dataLength));
}

std::int32_t EndTransaction(DbHandler& h, std::int32_t param1) {
  return Call(h, Op(h, OpEndTransaction, param1));
}

std::int32_t LockRecords(DbHandler& h, std::int32_t dataLength, const void* data) {
  return Call(h, Op(h, OpLockRecords).Attach(data, dataLength));
}

std::int32_t UnlockRecords(DbHandler& h) { return Call(h, Op(h, OpUnlockRecords)); }

std::int32_t LockRecord(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  return Call(h, Op(h, OpLockRecord, param1, param2, param3));
}

std::int32_t UnlockRecord(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3) {
  return Call(h, Op(h, OpUnlockRecord, param1, param2, param3));
}

// The caller passes no capacity, so the copy stops at the documented maximum
// for the owner's entry; a longer reply is cut there.
std::int32_t WhoMadeLock(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                         void* ownerInfo) {
  return CallInPlace(h, Op(h, OpWhoMadeLock, param1, param2, param3), ownerInfo, DBWIRE_WHO_MADE_LOCK_MAX);
}

std::int32_t GetRecLocks(DbHandler& h, std::uint32_t* resultLength, void** result) {
  return CallNewBlock(h, Op(h, OpGetRecLocks), result, resultLength);
}

// The counter's new value comes back in the reply's payloadLength field; no
// data is taken.
std::int32_t IncSysFld(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                       std::int32_t* value) {
  return CallInt(h, Op(h, OpIncSysFld, param1, param2, param3), Field::PayloadLength, value);
}

// record points at the caller's variable holding the buffer's address; the
// variable is read, never changed. A null buffer is refused before sending
// when recordLength is not 0, and after the exchange (no destination for the
// reply) when it is.
std::int32_t IncFld(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                    std::int32_t recordLength, void* const* record) {
  void* buffer = AddressIn(record);
  return CallInPlace(h, Op(h, OpIncFld, param1, param2, param3).Attach(buffer, recordLength), buffer,
                     recordLength);
}

std::int32_t IsFalse(DbHandler& h) { return Call(h, Op(h, OpIsFalse)); }

}  // namespace dbwire::ops
