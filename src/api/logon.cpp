#include "api/logon.h"

#include <cstring>

#include "ops/logon.h"

namespace dbwire {

// RemoteParams makes its handler the default one, connects it and chooses
// the logon mode of the process: "init_ex" logs on with the LogonBlock.
std::int32_t RemoteParamsOp(const char* modeText, const char* address) {
  ProcessState& s = State();
  if (std::int32_t r = CreateHandler(&s.defaultHandle); r != 0) return r;
  return RemoteParamsSetUp(s.table->slots[s.defaultHandle], modeText, address);
}

std::int32_t RemoteParamsSetUp(HandlerSlot& slot, const char* modeText, const char* address) {
  ProcessState& s = State();
  if (std::int32_t r = ops::ConnectAndVerify(*slot.handler, address, s.modulePath); r != 0) return r;
  const bool withBlock = modeText && std::strcmp(modeText, "init_ex") == 0;
  s.logonMode = withBlock;
  if (withBlock) ops::StartLogonBlock(slot.logon, address);
  return 0;
}

// The full slot check gives these two a handler.
std::int32_t SetOpenModeOp(HandlerSlot& slot, const char* modeText, std::int32_t flag1, std::int32_t flag2,
                           const char* text2, std::int32_t flag3) {
  return ops::SetOpenMode(*slot.handler, slot.logon, State().logonMode, modeText, flag1, flag2, text2, flag3);
}

std::int32_t InitUserOp(HandlerSlot& slot, std::int32_t handle, const char* text1, const char* text2,
                        const char* text3, const char* text4) {
  return ops::InitUser(*slot.handler, slot.logon, State().logonMode, handle, text1, text2, text3, text4);
}

// The in-use check may meet a slot whose handler is being built.
std::int32_t InitUserExOp(HandlerSlot& slot, const LogonBlock* block) {
  if (slot.handler == nullptr) return ErrNotConnected;
  return ops::InitUserEx(*slot.handler, slot.logon, block, State().modulePath);
}

std::int32_t ConnectOp(DbHandler& h, const char* address) {
  return ops::ConnectAndVerify(h, address, State().modulePath);
}

std::int32_t GetOrvVersionOp(std::int32_t* versionKind, std::int32_t versionSize, VersionRecord* version) {
  return ops::GetOrvVersion(State().modulePath, versionKind, versionSize, version);
}

}  // namespace dbwire
