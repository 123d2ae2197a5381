/* Links against an installed library and calls it. With an address argument
 * it also connects to a server there (the packaged test server), which
 * passes the version check only when the library reads its own version from
 * the file it was installed as. */
#include <dbwire.h>
#include <dbwire_result.h>
#include <dbwire_version.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char line[160];
  int32_t h = -1;
  int32_t created = CreateDbHandler(&h);
  int32_t connected = 0;
  int32_t freed;
  printf("dbwire headers %s\n", DBWIRE_VERSION_STRING);
  if (argc > 1) {
    connected = Connect(h, argv[1]);
    printf("Connect %s: %s\n", argv[1], DbwireResultDescribe(connected, line, sizeof line));
  }
  freed = FreeDbHandler(h);
  printf("CreateDbHandler %d, FreeDbHandler %d\n", (int)created, (int)freed);
  if (created != 0 || connected != 0) return 1;
  /* Connected, the log-off is answered; never connected, there is nobody to log off from. */
  return freed == (argc > 1 ? 0 : ErrNotConnected) ? 0 : 1;
}
