// SQL, cursors and bookmarks.
#include "api/frame.h"
#include "ops/sql.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL SqlOperation(int32_t handle, const char* sqlText, int32_t param1) {
  return LockedFull<Export::SqlOperation>(handle,
                                          [&](DbHandler& h) { return ops::SqlOperation(h, sqlText, param1); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SqlGetResult(int32_t handle, int32_t, int32_t, void** result,
                                               int32_t* resultLength, char** text) {
  return LockedFull<Export::SqlGetResult>(handle, [&](DbHandler& h) {
    return ops::SqlGetResult(h, result, resultLength, text);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SqlGetResultText(int32_t handle, void** result) {
  return LockedFull<Export::SqlGetResultText>(handle,
                                              [&](DbHandler& h) { return ops::SqlGetResultText(h, result); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CursorCreate(int32_t handle, int32_t param1, int32_t param2, int32_t param3,
                                               int32_t* value) {
  return LockedInUse<Export::CursorCreate>(handle, [&](DbHandler& h) {
    return ops::CursorCreate(h, param1, param2, param3, value);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CursorDrop(int32_t handle, int32_t cursor) {
  return LockedInUse<Export::CursorDrop>(handle, [&](DbHandler& h) { return ops::CursorDrop(h, cursor); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL CursorOperation(int32_t handle, int32_t cursor, int32_t param2,
                                                  int32_t dataLength, void** result) {
  return LockedInUse<Export::CursorOperation>(handle, [&](DbHandler& h) {
    return ops::CursorOperation(h, cursor, param2, dataLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL BookmarkCreate(int32_t handle, int32_t param1, int32_t param2, int32_t* value) {
  return LockedInUse<Export::BookmarkCreate>(handle, [&](DbHandler& h) {
    return ops::BookmarkCreate(h, param1, param2, value);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL BookmarkDrop(int32_t handle, int32_t bookmark) {
  return LockedInUse<Export::BookmarkDrop>(handle, [&](DbHandler& h) { return ops::BookmarkDrop(h, bookmark); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL BookmarkOperation(int32_t handle, int32_t bookmark, int32_t param2) {
  return LockedInUse<Export::BookmarkOperation>(handle, [&](DbHandler& h) {
    return ops::BookmarkOperation(h, bookmark, param2);
  });
}
