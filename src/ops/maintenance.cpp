#include "ops/maintenance.h"

#include "transport/request.h"

namespace dbwire::ops {

// Texts travel as a list of runs, each with its zero byte, straight from the
// caller's strings; a null text is refused before anything is sent.

std::int32_t ArchiveDb(DbHandler& h) { return Call(h, Op(h, OpArchiveDb)); }

std::int32_t RestoreArchive(DbHandler& h, const char* name) {
  return Call(h, Op(h, OpRestoreArchive).AttachText(name));
}

std::int32_t CreateDatabase(DbHandler& h, const char* firstText, const char* secondText, const char* thirdText) {
  return Call(h, Op(h, OpCreateDatabase).AttachText(firstText).AttachText(secondText).AttachText(thirdText));
}

// The drop must not leave the user's other connections working on a database
// that is gone, so they are logged off first; if the server's list of them
// cannot be had, nothing is dropped. A null name is refused before any of it.
std::int32_t DropDatabase(DbHandler& h, const char* name) {
  return Call(h, Op(h, OpDropDatabase).AttachText(name));
}

std::int32_t CreateTablespace(DbHandler& h, const char* name) {
  return Call(h, Op(h, OpCreateTablespace).AttachText(name));
}

std::int32_t Reindex(DbHandler& h, std::int32_t param1) { return Call(h, Op(h, OpReindex, param1)); }

std::int32_t RestoreTimestamps(DbHandler& h, const char* firstText, const char* secondText,
                               const char* thirdText) {
  return Call(h, Op(h, OpRestoreTimestamps).AttachText(firstText).AttachText(secondText).AttachText(thirdText));
}

// The answer is the three integers of the reply header; a null output is
// skipped.
std::int32_t GetV3FileInfo(DbHandler& h, const char* firstText, const char* secondText, std::int32_t* result1,
                           std::int32_t* result2, std::int32_t* result3) {
  Reply reply;
  if (std::int32_t r = h.Exchange(Op(h, OpGetV3FileInfo).AttachText(firstText).AttachText(secondText), reply))
    return r;
  if (reply.header.status != 0) return reply.header.status;
  if (result1) *result1 = reply.header.param1;
  if (result2) *result2 = reply.header.param2;
  if (result3) *result3 = reply.header.param3;
  return 0;
}

std::int32_t GetAllBinaryDescriptor(DbHandler& h, const char* name, void** result, std::uint32_t* resultLength) {
  return CallNewBlock(h, Op(h, OpGetAllBinaryDescriptor).AttachText(name), result, resultLength);
}

// With a name the server restructures that database (param1 0, the name and
// its zero byte before the data); without one it takes the data alone
// (param1 -1).
std::int32_t Restructure(DbHandler& h, const char* name, const void* data, std::int32_t dataLength) {
  const bool named = name != nullptr && name[0] != '\0';
  Message m = Op(h, OpRestructure, named ? 0 : -1);
  if (named) m.AttachText(name);
  return Call(h, m.Attach(data, dataLength));
}

}  // namespace dbwire::ops
