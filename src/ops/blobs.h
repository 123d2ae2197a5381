// Blobs and blob streams: whole blobs stored and read in one message each,
// and streams moved piece by piece. The library keeps no blob or stream
// state; every number is the server's.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// The database that FindBlob, NewBlob and DelBlob use.
inline constexpr std::int32_t kBlobDatabase = DBWIRE_BLOB_DATABASE;

std::int32_t FindBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t blobId, std::uint32_t* resultLength,
                        void** result);
std::int32_t NewBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t* blobId, std::int32_t dataLength,
                       const void* data);
std::int32_t DelBlobEx(DbHandler& h, std::int32_t dbNumber, std::int32_t blobId);
std::int32_t OpenBlob(DbHandler& h, std::int32_t param1, const char* name);
std::int32_t TruncateFile(DbHandler& h, std::int32_t param1, std::int32_t param2);
std::int32_t CreateBlobStream(DbHandler& h, std::int32_t param1, std::int32_t* value);
std::int32_t WriteBlobStream(DbHandler& h, std::int32_t stream, std::int32_t dataLength, const void* data);
std::int32_t ReadBlobStream(DbHandler& h, std::int32_t stream, std::uint32_t* resultLength, void** result);
std::int32_t CloseBlobStream(DbHandler& h, std::int32_t stream, std::int32_t param2);
std::int32_t DestroyBlobStream(DbHandler& h, std::int32_t stream);

}  // namespace dbwire::ops
