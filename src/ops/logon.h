// Connecting, the version check and the logon: the requests that bring a
// handler from connected to logged on, and the LogonBlock they keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/opcodes.h"
#include "transport/db_handler.h"

namespace dbwire::ops {

// Copies a text into a fixed field: at most size - 1 characters and a zero,
// the rest of the field zero. A null text counts as empty.
void CopyText(char* field, std::size_t size, const char* text);

// The library's own version, read from its file at modulePath; false when
// unreadable.
bool OwnVersion(const char* modulePath, VersionRecord* version);

// Connect, then compare the server's version with the library's own (the
// file at modulePath).
std::int32_t ConnectAndVerify(DbHandler& h, const char* address, const char* modulePath);

// Sends a user-information record after filling in the connection's fields.
std::int32_t SendUserInfo(DbHandler& h, UserInfoRecord* record);

// The block that RemoteParams "init_ex" starts a logon with: the address,
// open mode "s" and the first two open flags set, everything else zero.
void StartLogonBlock(LogonBlock& block, const char* address);

// With the LogonBlock logon (logonMode) the open mode goes into the block;
// otherwise it is a request of its own.
std::int32_t SetOpenMode(DbHandler& h, LogonBlock& block, bool logonMode, const char* modeText,
                         std::int32_t flag1, std::int32_t flag2, const char* text2, std::int32_t flag3);

// The logon with four texts (kept in the block): handle on success, else a
// result code.
std::int32_t InitUser(DbHandler& h, LogonBlock& block, bool logonMode, std::int32_t handle, const char* text1,
                      const char* text2, const char* text3, const char* text4);

// A block of another version (neither 251 bytes nor version 4) becomes a
// version 4 one: blockSize 251, and the options that versions 1 to 3 lack
// get their defaults. A version 4 block is left as it is.
void UpgradeLogonBlock(LogonBlock& block);

// The logon with the caller's block, copied into own and upgraded.
std::int32_t InitUserEx(DbHandler& h, LogonBlock& own, const LogonBlock* block, const char* modulePath);

std::int32_t GetOrvVersion(const char* modulePath, std::int32_t* versionKind, std::int32_t versionSize,
                           VersionRecord* version);

}  // namespace dbwire::ops
