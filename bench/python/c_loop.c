/*
 * The C side of the Python bench: the same calls as the Python loop, made
 * from C through the public header, on a connection of its own.
 *
 *   dbwire_pybench_c ADDRESS
 *
 * Reads commands from standard input, one a line, and answers each with the
 * seconds its loop took (the connection is made once, before the first):
 *   header N      N UnlockRecords calls (header only)
 *   blob N BYTES  N FindBlobEx reads of BYTES bytes, each block released
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dbwire.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  int32_t h = -1;
  char line[128];
  if (argc != 2 || CreateDbHandler(&h) != 0 || Connect(h, argv[1]) != 0) {
    fprintf(stderr, "dbwire_pybench_c: cannot connect to %s\n", argc == 2 ? argv[1] : "(no address)");
    return 1;
  }
  while (fgets(line, sizeof line, stdin)) {
    long n = 0, bytes = 0, i;
    int failed = 0;
    double start;
    if (sscanf(line, "header %ld", &n) == 1) {
      start = now();
      for (i = 0; i < n; ++i) failed |= UnlockRecords(h) != 0;
    } else if (sscanf(line, "blob %ld %ld", &n, &bytes) == 2) {
      start = now();
      for (i = 0; i < n; ++i) {
        uint32_t length = 0;
        void* block = NULL;
        failed |= FindBlobEx(h, 0, (int32_t)bytes, &length, &block) != 0 || length != (uint32_t)bytes;
        if (block) FreePtr(block);
      }
    } else {
      fprintf(stderr, "dbwire_pybench_c: unknown command %s", line);
      return 2;
    }
    if (failed) {
      fprintf(stderr, "dbwire_pybench_c: a call failed\n");
      return 1;
    }
    printf("%.9f\n", now() - start);
    fflush(stdout);
  }
  FreeDbHandler(h);
  return 0;
}
