// Blobs and blob streams. FindBlob, NewBlob and DelBlob make the request of
// their Ex variant with the blob database inside their own frame, so the
// call mutex is taken once.
#include "api/frame.h"
#include "ops/blobs.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL FindBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId,
                                             uint32_t* resultLength, void** result) {
  return LockedFull<Export::FindBlobEx>(handle, [&](DbHandler& h) {
    return ops::FindBlobEx(h, dbNumber, blobId, resultLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL FindBlob(int32_t handle, int32_t blobId, uint32_t* resultLength,
                                           void** result) {
  return LockedFull<Export::FindBlob>(handle, [&](DbHandler& h) {
    return ops::FindBlobEx(h, ops::kBlobDatabase, blobId, resultLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL NewBlobEx(int32_t handle, int32_t dbNumber, int32_t* blobId, int32_t dataLength,
                                            const void* data) {
  return LockedFull<Export::NewBlobEx>(handle, [&](DbHandler& h) {
    return ops::NewBlobEx(h, dbNumber, blobId, dataLength, data);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL NewBlob(int32_t handle, int32_t* blobId, int32_t dataLength, const void* data) {
  return LockedFull<Export::NewBlob>(handle, [&](DbHandler& h) {
    return ops::NewBlobEx(h, ops::kBlobDatabase, blobId, dataLength, data);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DelBlobEx(int32_t handle, int32_t dbNumber, int32_t blobId) {
  return LockedFull<Export::DelBlobEx>(handle, [&](DbHandler& h) { return ops::DelBlobEx(h, dbNumber, blobId); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DelBlob(int32_t handle, int32_t blobId) {
  return LockedFull<Export::DelBlob>(handle,
                                     [&](DbHandler& h) { return ops::DelBlobEx(h, ops::kBlobDatabase, blobId); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL OpenBlob(int32_t handle, int32_t param1, const char* name) {
  return LockedFull<Export::OpenBlob>(handle, [&](DbHandler& h) { return ops::OpenBlob(h, param1, name); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL TruncateFile(int32_t handle, int32_t param1, int32_t param2) {
  return LockedInUse<Export::TruncateFile>(handle,
                                           [&](DbHandler& h) { return ops::TruncateFile(h, param1, param2); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CreateBlobStream(int32_t handle, int32_t param1, int32_t* value) {
  return LockedInUse<Export::CreateBlobStream>(handle, [&](DbHandler& h) {
    return ops::CreateBlobStream(h, param1, value);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL WriteBlobStream(int32_t handle, int32_t stream, int32_t dataLength,
                                                  const void* data) {
  return LockedInUse<Export::WriteBlobStream>(handle, [&](DbHandler& h) {
    return ops::WriteBlobStream(h, stream, dataLength, data);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL ReadBlobStream(int32_t handle, int32_t stream, uint32_t* resultLength,
                                                 void** result) {
  return LockedInUse<Export::ReadBlobStream>(handle, [&](DbHandler& h) {
    return ops::ReadBlobStream(h, stream, resultLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CloseBlobStream(int32_t handle, int32_t stream, int32_t param2) {
  return LockedInUse<Export::CloseBlobStream>(handle, [&](DbHandler& h) {
    return ops::CloseBlobStream(h, stream, param2);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DestroyBlobStream(int32_t handle, int32_t stream) {
  return LockedInUse<Export::DestroyBlobStream>(handle,
                                                [&](DbHandler& h) { return ops::DestroyBlobStream(h, stream); });
}
