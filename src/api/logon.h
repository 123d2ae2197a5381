// The logon exports' side of the handler table: which slot, which logon mode
// and which module path each logon operation of ops/logon.h works with.
#pragma once

#include <cstdint>

#include "api/handler_table.h"

namespace dbwire {

std::int32_t RemoteParamsOp(const char* modeText, const char* address);
// After the handler is created: connect and verify, choose the logon mode.
std::int32_t RemoteParamsSetUp(HandlerSlot& slot, const char* modeText, const char* address);
std::int32_t SetOpenModeOp(HandlerSlot& slot, const char* modeText, std::int32_t flag1, std::int32_t flag2,
                           const char* text2, std::int32_t flag3);
std::int32_t InitUserOp(HandlerSlot& slot, std::int32_t handle, const char* text1, const char* text2,
                        const char* text3, const char* text4);
std::int32_t InitUserExOp(HandlerSlot& slot, const LogonBlock* block);
std::int32_t ConnectOp(DbHandler& h, const char* address);
std::int32_t GetOrvVersionOp(std::int32_t* versionKind, std::int32_t versionSize, VersionRecord* version);

}  // namespace dbwire
