// The number of file descriptors this process has open, for the tests that
// check a path gives back every socket it made (POSIX: /proc/self/fd).
#pragma once

#ifndef _WIN32
#include <dirent.h>

namespace dbwire::test {

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace dbwire::test
#endif
