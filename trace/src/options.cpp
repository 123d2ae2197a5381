#include "options.h"

#include <CLI/CLI.hpp>

#include <dbwire_version.h>

namespace dbwire::trace {

int ParseOptions(int argc, char** argv, ProxyOptions* out) {
  ProxyOptions& o = *out;
  CLI::App app{
      "Relays connections from loopback to a dbwire server unchanged and shows every message decoded:\n"
      "one block per call (request, reply, time taken), or one JSON line per message.\n"
      "Point the application at the address printed at start-up instead of the server's.",
      "dbwire-trace"};
  app.add_option("server", o.server, "the server: host[:port], [IPv6]:port (port 39421 by default)")->required();
  app.add_option("-p,--port", o.listenPort, "loopback port to listen on (0, the default: a free one, printed)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--ipv6", o.ipv6, "listen on [::1] instead of 127.0.0.1");
  app.add_option("--port-file", o.portFile, "write the port listened on to this file");
  app.add_flag("--json", o.json, "one JSON object per line for every message, instead of blocks");
  app.add_option("--pcap", o.pcapPath, "also write the traffic to this capture file (for Wireshark)");
  app.add_option("--pcap-segment", o.mss, "largest TCP segment written to the capture (bytes)")
      ->check(CLI::Range(1, 65495));
  app.add_option("-o,--output", o.outputPath, "write the trace to this file instead of standard output");
  app.add_option("--color", o.colour, "colour the blocks: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("--show-secrets", o.showSecrets,
               "show logon texts and logon blocks in the clear (in the trace and the capture)");
  app.add_option("--max-connections", o.maxConnections, "client connections at once (default 64)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--idle-timeout", o.idleSeconds,
                 "close a connection after this many seconds without a byte from either side; a full proxy gives "
                 "a newcomer the place of the connection idle the longest (default 600, 0: never)")
      ->check(CLI::Range(0, 100 * 24 * 3600));
  app.add_option("--exit-after", o.exitAfter, "stop after this many client connections have ended (0: never)")
      ->check(CLI::Range(0, 1000000));
  app.add_option("--max-seconds", o.maxSeconds, "stop after this many seconds (0, the default: never)")
      ->check(CLI::Range(0, 100 * 24 * 3600));
  app.set_version_flag("--version", "dbwire-trace " DBWIRE_VERSION_STRING,
                       "print this program's version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here with 0; a bad option is a usage error,
    // 64 as in the other programs.
    const int r = app.exit(e);
    return r == 0 ? 0 : 64;
  }
  return -1;
}

}  // namespace dbwire::trace
