// The library's one-line complaints on standard error, the same on every
// platform: only the file they go to (TraceFileOpen's "stderr") differs.
#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace dbwire::platform {

void Complain(const char* what, const char* detail) noexcept {
  char line[600];
  int n = std::snprintf(line, sizeof line, "dbwire: %s%s%s", what, detail ? ": " : "", detail ? detail : "");
  if (n < 0) return;
  // Cut to leave room for the newline; a control character in a value (a
  // path with a newline) would make more than one line.
  std::size_t size = std::min(static_cast<std::size_t>(n), sizeof line - 2);
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) line[i] = '?';
  line[size++] = '\n';
  TraceFile* err = TraceFileOpen("stderr", nullptr, 0);
  if (err == nullptr) return;
  TraceFileWrite(err, line, size);
  TraceFileClose(err);
}

}  // namespace dbwire::platform
