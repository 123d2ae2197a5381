// The demo store: a small in-memory database behind dbwire-testserver --demo.
//
// The client library carries numbers and bytes without looking at them, so it
// is the server that decides what they mean. The demo store gives them the
// following meaning, enough for the quickstart session; every other request
// falls through to the test server's defaults.
//
//   Databases. The server has the deployment's 25 databases, by name (letter
//   case ignored). A connection opens one under a database number 0 to 24 of
//   its own choosing (its handle for it on this connection) and an open mode:
//   0 read-only, 1 read/write. Records and blobs belong to the database and are
//   seen by every connection; what a connection has open, and where it stands
//   in each database, is its own.
//
//   Records. param1 is the database number. A record is the bytes sent; its
//   first param2 bytes (NewRec, FindRec) are its key. NewRec refuses a second
//   record with the same key (param2 0: no key, no check), stores the record
//   and sends it back. FindRec looks for the first record whose key equals the
//   leading param2 bytes sent, sends that record back and makes it the current
//   one. FirstRec starts at the first record, NextRec goes on after the current
//   one (from the start when there is none); past the last, the status is
//   kEndOfData. Records are kept in the order they were made. GetCount answers
//   the number of records in the reply's param3.
//
//   Blobs. NewBlobEx stores the bytes sent as a blob of database param1 and
//   answers its number (1, 2, ...) in param3; FindBlobEx sends back blob param3
//   of database param1. The database must be open, for NewBlobEx read/write.
//
//   Blob streams. CreateBlobStream with param1 a database number open on the
//   connection and value 0 starts a new blob of that database (open
//   read/write) and answers its number in value (the reply's param2); that
//   number is also the stream's. WriteBlobStream appends the bytes sent to
//   it; CloseBlobStream stores it (from then on FindBlobEx and reading
//   streams see it); DestroyBlobStream, a log-off, or the end of the server
//   drops it. CreateBlobStream with value N > 0 opens blob N for reading and
//   answers its size in bytes in value; the stream's number is N.
//   ReadBlobStream sends the next piece (at most 1 MiB), an empty one at the
//   end; CloseBlobStream or DestroyBlobStream ends the stream. A connection
//   has at most 16 streams at once, and one stream per number.
//
//   Server information. SetServerParam keeps a text under a name (at most 64
//   names); GetServerParam sends it back with its zero byte. GetNextId
//   answers 1, 2, ... per name in param3 (at most 256 names). GetServerTime
//   answers the seconds since 1970-01-01 UTC in param3.
//
//   Users. The entry that a connection sends with SetUserInfo is kept with the
//   number the connection goes by; once it has logged on (any logon text is
//   accepted) the entry is in the status list that GetStatuses sends, the
//   entries back to back in connection order, and GetUserInfo sends it back. A
//   log-off removes the connection's entry and everything it had open. (The
//   store hears only requests, not closed sockets: a connection that goes
//   away without logging off stays in the list until the server stops.)
//
//   SQL. SqlOperation understands "SELECT COUNT(*) FROM db" and
//   "SELECT * FROM db" (db: a database name; keywords in any case, a trailing
//   ';' allowed). The result waits for SqlGetResult: its text, a zero byte, then
//   the data. COUNT(*): text "COUNT(*)", data the count as a 4-byte
//   little-endian integer. *: text "<n> rows from <db>", data the records back
//   to back. A connection has at most one result waiting; SqlGetResult hands
//   it over once.
//
// A request that doesn't fit these rules (a name without its zero byte, a key
// longer than the record, a user entry of the wrong size, ...) is answered
// with kBadRequest and changes nothing.
#pragma once

#include <cstdint>

#include "dbwire/testserver.h"

namespace dbwire::testserver::demo {

// The demo store's statuses. Small numbers, so that they can't be mistaken for
// the client library's own result codes (10000 and up, or negative).
enum Status : int32_t {
  kOk = 0,
  kEndOfData = 1,        // FirstRec/NextRec: no (further) record
  kNotFound = 2,         // FindRec, FindBlobEx: nothing matches
  kDuplicateKey = 3,     // NewRec: a record with that key exists
  kNotOpen = 4,          // the database number isn't open on this connection
  kUnknownDatabase = 5,  // OpenDbExA: no such name, or a number outside 0 to 24
  kBadMode = 6,          // OpenDbExA: an open mode other than 0 or 1
  kReadOnly = 7,         // a change to a database opened read-only
  kBadRequest = 8,       // a request that makes no sense (see above)
  kSqlError = 9,         // SqlOperation: a statement the store doesn't understand
  kNoResult = 10,        // SqlGetResult: no result is waiting
  kStoreFull = 11,       // a limit of the store is reached
  kNoStream = 12,        // Write/Read/Close/DestroyBlobStream: no such stream on this connection
};

// A fresh, empty store as a handler for Server::SetHandler. Each call makes a
// store of its own; the handler may be called from many connection threads at
// once.
Handler MakeHandler();

}  // namespace dbwire::testserver::demo
