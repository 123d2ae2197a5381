// Database maintenance: creating, dropping, archiving, restoring,
// reindexing and restructuring databases on the server, and two queries
// about their files. The server does the work; each operation forwards its
// texts and integers unread and returns the reply's status.
#pragma once

#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

std::int32_t ArchiveDb(DbHandler& h);
std::int32_t RestoreArchive(DbHandler& h, const char* name);
std::int32_t CreateDatabase(DbHandler& h, const char* firstText, const char* secondText, const char* thirdText);
// The drop request alone; the export first logs off the user's other
// connections (api/drop_database.h).
std::int32_t DropDatabase(DbHandler& h, const char* name);
std::int32_t CreateTablespace(DbHandler& h, const char* name);
std::int32_t Reindex(DbHandler& h, std::int32_t param1);
std::int32_t RestoreTimestamps(DbHandler& h, const char* firstText, const char* secondText,
                               const char* thirdText);
std::int32_t GetV3FileInfo(DbHandler& h, const char* firstText, const char* secondText, std::int32_t* result1,
                           std::int32_t* result2, std::int32_t* result3);
std::int32_t GetAllBinaryDescriptor(DbHandler& h, const char* name, void** result, std::uint32_t* resultLength);
std::int32_t Restructure(DbHandler& h, const char* name, const void* data, std::int32_t dataLength);

}  // namespace dbwire::ops
