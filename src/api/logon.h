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
void CopyText(char* field, std::size_t size, const char* text) noexcept;

// The library's own version, read from its file; false when unreadable.
bool OwnVersion(VersionRecord* version) noexcept;

// Connect, then compare the server's version with the library's.
std::int32_t ConnectAndVerify(DbHandler& h, const char* address) noexcept;

// Sends a user-information record after filling in the connection's fields.
std::int32_t SendUserInfo(DbHandler& h, UserInfoRecord* record) noexcept;

std::int32_t RemoteParamsOp(const char* modeText, const char* address) noexcept;
std::int32_t SetOpenModeOp(HandlerSlot& slot, const char* modeText, std::int32_t flag1,
                           std::int32_t flag2, const char* text2, std::int32_t flag3) noexcept;
std::int32_t InitUserOp(HandlerSlot& slot, std::int32_t handle, const char* text1,
                        const char* text2, const char* text3, const char* text4) noexcept;
std::int32_t InitUserExOp(HandlerSlot& slot, const LogonBlock* block) noexcept;
std::int32_t GetOrvVersionOp(std::int32_t* versionKind, std::int32_t versionSize,
                             VersionRecord* version) noexcept;

}  // namespace dbwire
