// Connecting, the version check and the logon.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/handler_table.h"

namespace dbwire {

inline constexpr std::int32_t OpInitUser = 17;
inline constexpr std::int32_t OpSetOpenMode = 53;
inline constexpr std::int32_t OpLogonBlock = 60;
inline constexpr std::int32_t OpVersionQuery = 83;
inline constexpr std::int32_t OpSetUserInfo = 108;

// Copies a text into a fixed field: at most size - 1 characters and a zero,
// the rest of the field zero. A null text counts as empty.
void CopyText(char* field, std::size_t size, const char* text);

// The library's own version, read from its file; false when unreadable.
bool OwnVersion(VersionRecord* version);

// Connect, then compare the server's version with the library's.
std::int32_t ConnectAndVerify(DbHandler& h, const char* address);

// Sends a user-information record after filling in the connection's fields.
std::int32_t SendUserInfo(DbHandler& h, UserInfoRecord* record);

std::int32_t RemoteParamsOp(const char* modeText, const char* address);
// After the handler is created: connect and verify, choose the logon mode.
std::int32_t RemoteParamsSetUp(HandlerSlot& slot, const char* modeText, const char* address);
std::int32_t SetOpenModeOp(HandlerSlot& slot, const char* modeText, std::int32_t flag1,
                           std::int32_t flag2, const char* text2, std::int32_t flag3);
std::int32_t InitUserOp(HandlerSlot& slot, std::int32_t handle, const char* text1,
                        const char* text2, const char* text3, const char* text4);
// An older block (neither 251 bytes nor version 4) becomes a current one:
// blockSize 251, and the options that older versions lacked get their
// defaults. A current block is left as it is.
void UpgradeLogonBlock(LogonBlock& block);
std::int32_t InitUserExOp(HandlerSlot& slot, const LogonBlock* block);
std::int32_t GetOrvVersionOp(std::int32_t* versionKind, std::int32_t versionSize,
                             VersionRecord* version);

}  // namespace dbwire
