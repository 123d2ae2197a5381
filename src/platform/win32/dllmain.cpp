// Load and unload of dbwire.dll. Windows Sockets must be up before any
// export can run, and nothing else is set up here: the handler table and the
// call mutex come with the first CreateDbHandler.
#include "platform/win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Without sockets the library can do nothing, and an application that
      // loaded it has no way to learn why from a plain function result: we
      // end the process with -1 rather than fail every later call.
      if (!dbwire::platform::win32::StartSockets()) ::ExitProcess(static_cast<UINT>(-1));
      // We keep no per-thread state; the notifications would only cost time
      // at every thread start and end in the application.
      ::DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      // reserved is null for FreeLibrary. At process exit (non-null) the
      // other threads are already gone, possibly while inside Windows
      // Sockets, and the system releases everything anyway; cleaning up then
      // can only deadlock.
      if (reserved == nullptr) dbwire::platform::win32::StopSockets();
      break;
    default: break;
  }
  return TRUE;
}
