// The proxy's command line: every option in one struct, filled by one parse
// function (the only part of the tool that uses the argument library).
#pragma once

#include <string>

namespace dbwire::trace {

struct ProxyOptions {
  std::string server;  // host[:port], [IPv6]:port
  int listenPort = 0;  // 0: a free one, printed
  bool ipv6 = false;   // listen on [::1]
  std::string portFile;
  bool json = false;
  std::string pcapPath;
  int mss = 1460;  // largest TCP segment written to the capture
  std::string outputPath;
  std::string colour = "auto";
  bool showSecrets = false;
  int maxConnections = 64;
  int idleSeconds = 600;  // 0: never
  int exitAfter = 0;      // 0: never
  int maxSeconds = 0;     // 0: never
};

// Reads the command line into *out. Returns -1 to go on, else the exit
// status: 0 after --help or --version, 64 for a mistake (told on stderr).
int ParseOptions(int argc, char** argv, ProxyOptions* out);

}  // namespace dbwire::trace
