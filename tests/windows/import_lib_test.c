/*
 * A C program linked against one of the import libraries (IMPORT_LIB_NAME)
 * and calling the DLL through the header's prototypes: the names that the
 * compiler emits for those prototypes (Name@bytes on 32-bit Windows) must be
 * found in the import library and bound to the DLL's plain exports.
 */
#include <stdio.h>

#include "dbwire.h"

int main(void) {
  int32_t handle = -1, kind = 0, r;
  VersionRecord v = {0, 0, 0, 0};
  int failures = 0;

  r = CreateDbHandler(&handle);
  if (r != 0 || handle != 0) {
    fprintf(stderr, "FAILED: CreateDbHandler returned %ld, handle %ld\n", (long)r, (long)handle);
    ++failures;
  }
  r = GetOrvVersion(&kind, (int32_t)sizeof v, &v);
  if (r != 0 || kind != 1 || v.major != DBWIRE_TEST_SERVER_VERSION_MAJOR ||
      v.minor != DBWIRE_TEST_SERVER_VERSION_MINOR || v.build != DBWIRE_TEST_SERVER_VERSION_BUILD ||
      v.revision != DBWIRE_TEST_SERVER_VERSION_REVISION) {
    fprintf(stderr, "FAILED: GetOrvVersion returned %ld: %ld.%ld.%ld.%ld\n", (long)r, (long)v.major,
            (long)v.minor, (long)v.build, (long)v.revision);
    ++failures;
  }
  r = FreeDbHandler(handle);
  if (r != ErrNotConnected) {
    fprintf(stderr, "FAILED: FreeDbHandler returned %ld\n", (long)r);
    ++failures;
  }
  r = FreePtr(NULL);
  if (r != ErrNoMemory) {
    fprintf(stderr, "FAILED: FreePtr(NULL) returned %ld\n", (long)r);
    ++failures;
  }
  if (failures != 0) return 1;
  printf("linked with %s: all checks passed\n", IMPORT_LIB_NAME);
  return 0;
}
