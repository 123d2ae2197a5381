// SQL statements and their results, server cursors and bookmarks. The
// library parses no statement and remembers no cursor: integers go out in
// the header fields, results come back as blocks or as one header field.
#pragma once

#include <cstdint>

#include "transport/db_handler.h"

namespace dbwire::ops {

inline constexpr std::int32_t OpSqlOperation = 71;
inline constexpr std::int32_t OpSqlGetResult = 74;
inline constexpr std::int32_t OpSqlGetResultText = 78;
inline constexpr std::int32_t OpCursorCreate = 90;
inline constexpr std::int32_t OpCursorDrop = 91;
inline constexpr std::int32_t OpCursorOperation = 92;
inline constexpr std::int32_t OpBookmarkCreate = 93;
inline constexpr std::int32_t OpBookmarkDrop = 94;
inline constexpr std::int32_t OpBookmarkOperation = 95;

std::int32_t SqlOperation(DbHandler& h, const char* sqlText, std::int32_t param1);
std::int32_t SqlGetResult(DbHandler& h, void** result, std::int32_t* resultLength, char** text);
std::int32_t SqlGetResultText(DbHandler& h, void** result);
std::int32_t CursorCreate(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t param3,
                          std::int32_t* value);
std::int32_t CursorDrop(DbHandler& h, std::int32_t cursor);
std::int32_t CursorOperation(DbHandler& h, std::int32_t cursor, std::int32_t param2, std::int32_t dataLength,
                             void** result);
std::int32_t BookmarkCreate(DbHandler& h, std::int32_t param1, std::int32_t param2, std::int32_t* value);
std::int32_t BookmarkDrop(DbHandler& h, std::int32_t bookmark);
std::int32_t BookmarkOperation(DbHandler& h, std::int32_t bookmark, std::int32_t param2);

}  // namespace dbwire::ops
