// The test server's command line: one table of options, read by the tools'
// argument library (CLI11) where it is built in and otherwise by a plain
// reader of the same table (make demo builds the program with nothing but a
// compiler), into one struct.
#pragma once

#include <string>

#include "dbwire/testserver.h"

namespace dbwire::testserver {

struct ProgramSettings {
  Options server;  // what the server is started with
  std::string rules, record, portFile;
  size_t recordBytes = 4096;  // payload bytes recorded per message
  bool demo = false, stdinEof = false, verbose = false;
  long long maxSeconds = 3600;  // 0: never
};

inline constexpr int kUsageError = 64;

// Reads the command line into *out. Returns -1 to go on, else the exit
// status: 0 after --help or --version (printed), kUsageError for a mistake
// (told on stderr).
int ParseOptions(int argc, char** argv, ProgramSettings* out);

}  // namespace dbwire::testserver
