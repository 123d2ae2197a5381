#include "ops/serverinfo.h"

#include "transport/request.h"

namespace dbwire::ops {

// The caller's buffer comes without a capacity, so the copy stops at the
// documented maximum. A null buffer is allowed: the statistics are then
// asked for and dropped.
std::int32_t RaimaStatistic(DbHandler& h, std::int32_t param1, void* buffer) {
  Message m = Op(h, OpRaimaStatistic, param1);
  return buffer ? CallInPlace(h, m, buffer, DBWIRE_STATISTIC_MAX) : Call(h, m);
}

std::int32_t GetDbDescription(DbHandler& h, std::int32_t dbNumber, void** result, std::uint32_t* resultLength) {
  return CallNewBlock(h, Op(h, OpGetDbDescription, dbNumber), result, resultLength);
}

std::int32_t GetCompanyDataFile(DbHandler& h, void** result, std::uint32_t* resultLength) {
  return CallNewBlock(h, Op(h, OpGetCompanyDataFile), result, resultLength);
}

std::int32_t SetCode(DbHandler& h, std::int32_t dataLength, const void* data) {
  return Call(h, Op(h, OpSetCode).Attach(data, dataLength));
}

// The reply's param1 comes with the names and is stored even when the block
// for them could not be handed over.
std::int32_t GetServiceNames(DbHandler& h, void** result, std::uint32_t* resultLength, std::int32_t* value) {
  Reply reply;
  if (std::int32_t r = ExchangeForBlock(h, Op(h, OpGetServiceNames), reply); r != 0) return r;
  if (reply.header.status != 0) return reply.header.status;
  ReplyDestination to;
  to.allocate = true;
  to.block = result;
  std::int32_t r = TakeReplyData(reply, resultLength, to);
  if (value) *value = reply.header.param1;
  return r;
}

// The server keeps its counters under names of at most 30 characters; the
// name is looked at no further than that, so an unterminated one is never
// read past its 31st byte.
std::int32_t GetNextId(DbHandler& h, const char* name, std::int32_t* nextId) {
  if (name == nullptr || name[0] == '\0') return ErrNameEmpty;
  std::size_t n = 0;
  while (n <= kMaxIdName && name[n] != '\0') ++n;
  if (n > kMaxIdName) return ErrNameTooLong;
  return CallInt(h, Op(h, OpGetNextId).Attach(name, static_cast<std::int64_t>(n) + 1), Field::Param3, nextId);
}

std::int32_t GetServerParam(DbHandler& h, const char* name, void** result) {
  return CallNewBlock(h, Op(h, OpGetServerParam).AttachText(name), result);
}

std::int32_t SetServerParam(DbHandler& h, const char* name, const char* valueText) {
  return Call(h, Op(h, OpSetServerParam).AttachText(name).AttachText(valueText));
}

std::int32_t WriteDbLog(DbHandler& h, std::int32_t param1, std::int32_t param2, const char* firstText,
                        const char* secondText) {
  return Call(h, Op(h, OpWriteDbLog, param1, param2).AttachText(firstText).AttachText(secondText));
}

}  // namespace dbwire::ops
