/* Links against the installed library and calls it once. */
#include <dbwire.h>
#include <stdio.h>

int main(void) {
  int32_t h = -1;
  int32_t created = CreateDbHandler(&h);
  int32_t freed = FreeDbHandler(h);
  printf("CreateDbHandler %d, FreeDbHandler %d\n", (int)created, (int)freed);
  return created == 0 && freed == ErrNotConnected ? 0 : 1;
}
