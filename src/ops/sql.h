// SQL statements and their results, server cursors and bookmarks. The
// library parses no statement and remembers no cursor: integers go out in
// the header fields, results come back as blocks or as one header field.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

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
