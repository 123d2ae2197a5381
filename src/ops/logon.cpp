#include "ops/logon.h"

#include <cstring>

#include "transport/request.h"

namespace dbwire::ops {

// The transport sends these two on its own, with constants of its own: they
// are the table's.
static_assert(OpHello == dbwire::OpHello && OpLogoffUser == dbwire::OpLogoffUser);

// The zero fill covers the terminator and keeps old bytes out of records that are sent whole. With
// size 4, "abcdef" gives n = 3: "abc" and one zero.
void CopyText(char* field, std::size_t size, const char* text) {
  std::size_t n = 0;
  if (text) {
    while (n + 1 < size && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  std::memset(field + n, 0, size - n);
}

// Each 32-bit half packs two 16-bit numbers, the higher one first: ms 0x00020005 gives major 2,
// minor 5.
bool OwnVersion(const char* modulePath, VersionRecord* version) {
  if (modulePath[0] == '\0') return false;
  std::uint32_t ms = 0, ls = 0;
  if (!platform::ReadFileVersion(modulePath, &ms, &ls)) return false;
  version->major = static_cast<std::int32_t>(ms >> 16);
  version->minor = static_cast<std::int32_t>(ms & 0xFFFF);
  version->build = static_cast<std::int32_t>(ls >> 16);
  version->revision = static_cast<std::int32_t>(ls & 0xFFFF);
  return true;
}

namespace {
std::int32_t ConnectAndCheck(DbHandler& h, const char* address, const char* modulePath) {
  if (std::int32_t r = h.Connect(address); r != 0) return r;

  Reply reply;
  std::int32_t r = h.Exchange(h.NewMessage(OpVersionQuery), reply);
  VersionRecord own;
  if (!OwnVersion(modulePath, &own)) return ErrVersionMismatch;
  if (r != 0) return r;
  if (reply.header.status != 0) return reply.header.status;
  // 4 unused bytes, then major, minor, build, revision. A reply too short to
  // hold major, minor and build cannot pass the check.
  if (reply.received < 16) return ErrVersionMismatch;
  const std::uint8_t* v = reply.payload + 4;
  bool same = GetI32(v) == own.major && GetI32(v + 4) == own.minor && GetI32(v + 8) == own.build;
  return same ? 0 : ErrVersionMismatch;
}
}  // namespace

// The connect limit covers the connect, the opening message and the version
// check; the call's own deadline is back afterwards.
std::int32_t ConnectAndVerify(DbHandler& h, const char* address, const char* modulePath) {
  if (h.Connected()) return 0;
  const std::int64_t callDeadline = h.BeginConnectLimit();
  const std::int32_t r = ConnectAndCheck(h, address, modulePath);
  h.EndConnectLimit(callDeadline);
  return r;
}

std::int32_t SendUserInfo(DbHandler& h, UserInfoRecord* record) {
  record->clientTag = h.headerTemplate().clientTag;
  record->clientId = h.headerTemplate().clientId;
  record->logonResult = h.logonResult;
  record->mark1 = 1;
  record->mark2 = 1;
  record->keepFlag = 0;
  return Call(h, h.NewMessage(OpSetUserInfo).Attach(record, sizeof *record));
}

namespace {

// The user information sent at logon, built from the logon block.
void BuildUserInfo(const LogonBlock& block, UserInfoRecord* record) {
  std::memset(record, 0, sizeof *record);
  CopyText(record->logonText1, sizeof record->logonText1, block.logonText1);
  CopyText(record->logonText2, sizeof record->logonText2, block.logonText2);
  CopyText(record->logonText4, sizeof record->logonText4, block.logonText4);
  char path[1024];
  if (platform::ProgramFilePath(path, sizeof path)) {
    // Keeps only what follows the last separator: "C:\app\tool.exe" moves name past the colon,
    // then past each backslash, and ends at "tool.exe".
    const char* name = path;
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    CopyText(record->programName, sizeof record->programName, name);
  } else {
    CopyText(record->programName, sizeof record->programName, "<unknown>");
  }
}

// Sends the logon block; a status of 0 to 255 is success.
std::int32_t SendLogonBlock(DbHandler& h, const LogonBlock& block) {
  Reply reply;
  if (std::int32_t r = h.Exchange(h.NewMessage(OpLogonBlock).Attach(&block, sizeof block), reply)) return r;
  // Stored before the range test, so a refused logon leaves its status here as well.
  h.logonResult = reply.header.status;
  return (reply.header.status >= 0 && reply.header.status <= 255) ? 0 : reply.header.status;
}

}  // namespace

void StartLogonBlock(LogonBlock& block, const char* address) {
  std::memset(&block, 0, sizeof block);
  CopyText(block.serverAddress, sizeof block.serverAddress, address);
  CopyText(block.openModeText, sizeof block.openModeText, "s");
  block.openFlag1 = 1;
  block.openFlag2 = 1;
}

std::int32_t SetOpenMode(DbHandler& h, LogonBlock& block, bool logonMode, const char* modeText,
                         std::int32_t flag1, std::int32_t flag2, const char* text2, std::int32_t flag3) {
  // Nothing is sent in this mode: the values wait in the block until InitUser sends it, and text2
  // is not used.
  if (logonMode) {
    CopyText(block.openModeText, sizeof block.openModeText, modeText);
    block.openFlag1 = static_cast<std::uint8_t>(flag1);
    block.openFlag2 = static_cast<std::uint8_t>(flag2);
    block.openFlag3 = static_cast<std::uint8_t>(flag3);
    return 0;
  }
  // Packed by hand without padding: text at 0, two flag bytes at 32 and 33, second text at 34,
  // last flag at 66, 67 bytes in all. Each flag keeps only its low 8 bits.
  std::uint8_t payload[67];
  CopyText(reinterpret_cast<char*>(payload), 32, modeText);
  payload[32] = static_cast<std::uint8_t>(flag1);
  payload[33] = static_cast<std::uint8_t>(flag2);
  CopyText(reinterpret_cast<char*>(payload + 34), 32, text2);
  payload[66] = static_cast<std::uint8_t>(flag3);
  return Call(h, h.NewMessage(OpSetOpenMode).Attach(payload, sizeof payload));
}

std::int32_t InitUser(DbHandler& h, LogonBlock& block, bool logonMode, std::int32_t handle, const char* text1,
                      const char* text2, const char* text3, const char* text4) {
  block.blockVersion = 4;
  block.blockSize = 251;
  CopyText(block.logonText3, sizeof block.logonText3, text3);
  CopyText(block.logonText2, sizeof block.logonText2, text2);
  CopyText(block.logonText1, sizeof block.logonText1, text1);
  CopyText(block.logonText4, sizeof block.logonText4, text4);

  UserInfoRecord info;
  // Must follow the four copies above, since the record takes its texts from the block.
  BuildUserInfo(block, &info);
  if (std::int32_t r = SendUserInfo(h, &info); r != 0) return r;

  std::int32_t r;
  if (logonMode) {
    r = SendLogonBlock(h, block);
  } else {
    const char* empty = "";
    Reply reply;
    Message m = h.NewMessage(OpInitUser);
    // A null text would make the request invalid, so it goes out as an empty one and the server
    // still gets four texts in order.
    for (const char* t : {text1, text2, text3, text4}) m.AttachText(t ? t : empty);
    r = h.Exchange(m, reply);
    if (r == 0) {
      h.logonResult = reply.header.status;
      if (reply.header.status < 0 || reply.header.status > 256) r = reply.header.status;
    }
  }
  if (r != 0) return r;
  SendUserInfo(h, &info);  // now carrying the logon result; its own result is not used
  return handle;
}

void UpgradeLogonBlock(LogonBlock& block) {
  if (block.blockSize == 251 || block.blockVersion == 4) return;
  block.blockSize = 251;
  // The tests add up: version 1 gets all four defaults, version 2 only the last three, version 3
  // just the new size.
  if (block.blockVersion < 2) block.option207 = 10;
  if (block.blockVersion < 3) {
    block.option247 = 5;
    block.option243 = 17;
    block.option211 = 0;
  }
}

std::int32_t InitUserEx(DbHandler& h, LogonBlock& own, const LogonBlock* block, const char* modulePath) {
  if (block == nullptr) return ErrNoMemory;
  std::int32_t size = block->blockSize;
  // Clamps the caller's size to 0 to 251 before copying: -5 copies nothing, 300 copies 251 bytes.
  std::size_t n = size < 0 ? 0 : (size > 251 ? 251 : static_cast<std::size_t>(size));
  std::memcpy(&own, block, n);
  UpgradeLogonBlock(own);
  // The block goes to the server as the caller filled it; only the address
  // is read here, and never beyond its field.
  char address[sizeof own.serverAddress + 1];
  std::memcpy(address, own.serverAddress, sizeof own.serverAddress);
  address[sizeof own.serverAddress] = '\0';

  if (std::int32_t r = ConnectAndVerify(h, address, modulePath); r != 0) return r;
  UserInfoRecord info;
  BuildUserInfo(own, &info);
  if (std::int32_t r = SendUserInfo(h, &info); r != 0) return r;
  return SendLogonBlock(h, own);
}

std::int32_t GetOrvVersion(const char* modulePath, std::int32_t* versionKind, std::int32_t versionSize,
                           VersionRecord* version) {
  // The size must be exactly that of four 32-bit numbers. Both outputs are written only after
  // every check has passed, so a failed call leaves them untouched.
  if (versionSize != 16) return ErrBadReply;
  VersionRecord v;
  if (!OwnVersion(modulePath, &v)) return ErrBadReply;
  if (versionKind == nullptr || version == nullptr) return ErrNoMemory;
  *versionKind = 1;
  *version = v;
  return 0;
}

}  // namespace dbwire::ops
