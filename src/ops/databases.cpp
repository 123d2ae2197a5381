#include "ops/databases.h"

#include "transport/request.h"

namespace dbwire::ops {

namespace {

// The names belong to the deployment, not to the library: the build takes
// them from the names file it is configured with (DBWIRE_DATABASE_NAMES),
// and checks there that the file names exactly 25 databases.
const char* const kDatabaseNames[kDatabaseCount] = {
#include "database_names.inc"
};

// The open mode of OpenDb and OpenDbEx.
constexpr std::int32_t kDefaultOpenMode = 1;

}  // namespace

const char* DatabaseName(std::int32_t dbNumber) {
  return dbNumber >= 0 && dbNumber < kDatabaseCount ? kDatabaseNames[dbNumber] : nullptr;
}

std::int32_t OpenDbExA(DbHandler& h, std::int32_t dbNumber, const char* dbName, std::int32_t openMode) {
  return Call(h, Op(h, OpOpenDbExA, dbNumber, 0, openMode).AttachText(dbName));
}

std::int32_t OpenDbEx(DbHandler& h, std::int32_t dbNumber, const char* dbName) {
  return OpenDbExA(h, dbNumber, dbName, kDefaultOpenMode);
}

// A number without an entry has no name to send; the call is refused as a
// missing name rather than sent with something made up.
std::int32_t OpenDb(DbHandler& h, std::int32_t dbNumber) {
  const char* name = DatabaseName(dbNumber);
  return name ? OpenDbEx(h, dbNumber, name) : ErrNameEmpty;
}

std::int32_t CloseDb(DbHandler& h, std::int32_t dbNumber) { return Call(h, Op(h, OpCloseDb, dbNumber)); }

}  // namespace dbwire::ops
