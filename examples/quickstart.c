/*
 * quickstart: a first session with dbwire, in plain C through the public
 * header only.
 *
 *   quickstart [address]      address defaults to 127.0.0.1 (port 39421)
 *
 * It creates a handler, connects (with the server version check), logs on
 * with four texts, asks the library for its own version and logs off.
 */
#include <stdio.h>
#include <string.h>

#include "dbwire.h"

static int check(const char* what, int32_t result) {
  printf("%-28s -> %d\n", what, (int)result);
  return result;
}

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  int32_t handle = -1;
  int failed = 0;

  printf("dbwire quickstart against %s\n", address);
  if (check("CreateDbHandler", CreateDbHandler(&handle)) != 0) return 1;
  printf("  handler number %d\n", (int)handle);

  {
    int32_t kind = 0;
    VersionRecord v;
    if (check("GetOrvVersion", GetOrvVersion(&kind, (int32_t)sizeof v, &v)) == 0)
      printf("  library version %d.%d.%d.%d\n", (int)v.major, (int)v.minor, (int)v.build, (int)v.revision);
  }

  {
    /* Logon with a parameter block: it names the server too. */
    LogonBlock block;
    memset(&block, 0, sizeof block);
    block.blockSize = (int32_t)sizeof block;
    block.blockVersion = 4;
    strncpy(block.logonText1, "demo", sizeof block.logonText1 - 1);
    strncpy(block.logonText2, "demo-password", sizeof block.logonText2 - 1);
    strncpy(block.logonText3, "quickstart", sizeof block.logonText3 - 1);
    strncpy(block.logonText4, "demo-user", sizeof block.logonText4 - 1);
    strncpy(block.serverAddress, address, sizeof block.serverAddress - 1);
    if (check("InitUserEx (connect + logon)", InitUserEx(handle, &block)) != 0) failed = 1;
  }

  {
    void* events = NULL;
    int32_t size = -1;
    check("GetEvents", GetEvents(handle, &events, &size));
    printf("  %d pending events\n", (int)size);
  }

  /* __DEMO_STEPS__ */

  check("FreeDbHandler (log off)", FreeDbHandler(handle));
  printf(failed ? "quickstart: FAILED\n" : "quickstart: done\n");
  return failed;
}
