// Handlers, memory, logon, connection and events.
#include "api/frame.h"
#include "api/logon.h"
#include "transport/alloc.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL CreateDbHandler(int32_t* handle) {
  ReadTraceSettings();
  return Direct<Export::CreateDbHandler>([&] { return CreateHandler(handle); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL FreeDbHandler(int32_t handle) {
  return DirectOn<Export::FreeDbHandler>(handle, [&] { return FreeHandler(handle); });
}

// FreeDbHandler's frame and operation: the trace names LogoffUser.
DBWIRE_EXPORT int32_t DBWIRE_CALL LogoffUser(int32_t handle) {
  return Forwarding<Export::LogoffUser>(handle, [&] { return FreeHandler(handle); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL FreePtr(void* block) {
  return Direct<Export::FreePtr>([&] { return block ? (FreeBlock(block), 0) : ErrNoMemory; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DbwireSetCallLock(int32_t mode) {
  return Direct<Export::DbwireSetCallLock>([&] { return SetCallLock(mode); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DbwireSetTimeouts(int32_t handle, int32_t connectMs, int32_t callMs) {
  return DirectOn<Export::DbwireSetTimeouts>(handle, [&] { return SetTimeouts(handle, connectMs, callMs); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL DbwireCancel(int32_t handle) {
  return DirectOn<Export::DbwireCancel>(handle, [&] { return CancelCall(handle); });
}

namespace {

// The per-handler mode: the new handler's set-up runs under its lock.
// The new handler becomes the default one only under its own lock, so that
// another thread's InitUser or SetOpenMode on the default handle waits for
// its connection instead of meeting it unconnected.
int32_t RemoteParamsOnHandler(const char* modeText, const char* address) {
  int32_t h = 0;
  if (int32_t r = CreateHandler(&h); r != 0) {
    SetDefaultHandle(h);
    return r;
  }
  return InFrame<Frame::UnlockedFull>(h, [&](HandlerSlot& s) {
    SetDefaultHandle(h);
    return RemoteParamsSetUp(s, modeText, address);
  });
}

}  // namespace

DBWIRE_EXPORT int32_t DBWIRE_CALL RemoteParams(const char* modeText, const char* address, int32_t, int32_t,
                                               int32_t) {
  ReadTraceSettings();
  return Direct<Export::RemoteParams>([&] {
    return HandlerMode() ? RemoteParamsOnHandler(modeText, address) : RemoteParamsOp(modeText, address);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetOpenMode(const char* modeText, int32_t flag1, int32_t flag2,
                                              const char* text2, int32_t flag3) {
  return UnlockedFull<Export::SetOpenMode>(DefaultHandle(), [&](HandlerSlot& s) {
    return SetOpenModeOp(s, modeText, flag1, flag2, text2, flag3);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL InitUser(const char* text1, const char* text2, const char* text3,
                                           const char* text4) {
  int32_t h = DefaultHandle();
  return UnlockedFull<Export::InitUser>(h, [&](HandlerSlot& s) {
    return InitUserOp(s, h, text1, text2, text3, text4);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL InitUserEx(int32_t handle, const LogonBlock* block) {
  return UnlockedInUse<Export::InitUserEx>(handle, [&](HandlerSlot& s) { return InitUserExOp(s, block); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL Connect(int32_t handle, const char* address) {
  return UnlockedInUse<Export::Connect>(handle, [&](DbHandler& h) { return ConnectOp(h, address); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL UserLogon(int32_t, int32_t) {
  return UnlockedFull<Export::UserLogon>(DefaultHandle(), [](DbHandler&) { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL ServerLog(int32_t, int32_t) {
  return UnlockedFull<Export::ServerLog>(DefaultHandle(), [](DbHandler&) { return int32_t{ErrNotSupported}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetEventPtr(int32_t handle, void*) {
  return UnlockedFull<Export::SetEventPtr>(handle, [](DbHandler&) { return int32_t{0}; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetEventCookie(int32_t handle, int32_t) {
  return UnlockedFull<Export::SetEventCookie>(handle, [](DbHandler&) { return 0; });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetEvents(int32_t handle, void** events, int32_t* eventsSize) {
  return LockedFull<Export::GetEvents>(handle, [&](DbHandler&) {
    if (events) *events = nullptr;
    if (eventsSize) *eventsSize = 0;
    return 0;
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetOrvVersion(int32_t* versionKind, int32_t versionSize,
                                                VersionRecord* version) {
  return Direct<Export::GetOrvVersion>([&] {
    if (!HandlerMode()) return GetOrvVersionOp(versionKind, versionSize, version);
    platform::TableLock();  // the library's path is written when the table is set up
    int32_t r = GetOrvVersionOp(versionKind, versionSize, version);
    platform::TableUnlock();
    return r;
  });
}
