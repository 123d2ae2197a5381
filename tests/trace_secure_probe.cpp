// Run by trace_test as another user, once with rights of its own (a file
// capability, so that the kernel asks for secure execution) and once
// without: says which it was, then makes calls that the trace and the
// statistics would show, with every variable of the library set by the
// test (a trace file, statistics on standard error, values that would cost
// a complaint each).
#include <sys/auxv.h>

#include <cstdio>

#include "dbwire.h"

int main() {
  std::printf("secure %lu\n", getauxval(AT_SECURE));
  std::fflush(stdout);
  int32_t h = -1, count = 0;
  const int32_t created = CreateDbHandler(&h);
  const int32_t counted = GetCount(99, 0, 0, &count);
  const int32_t freed = FreeDbHandler(h);
  std::printf("results %d %d %d\n", created, counted, freed);
  return 0;
}
