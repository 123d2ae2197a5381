// dbwire-testserver: the scriptable test server as a stand-alone program, for
// the demo and for testing an application against something other than the
// production server. A request is answered by the first matching rule of
// --rules, else (with --demo) by the in-memory demo store, else by the
// built-in defaults; --record logs every request with its reply.
//
// Its arguments are read by hand rather than with the tools' argument
// library: make demo builds this program with nothing but a compiler.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dbwire/testserver.h"
#include "demo_store.h"
#include "dbwire/support/files.h"
#ifdef DBWIRE_TESTSERVER_RULES
#include "rules.h"
#endif

namespace ts = dbwire::testserver;

namespace {

volatile std::sig_atomic_t g_signalled = 0;
std::atomic<bool> g_stdinClosed{false};

extern "C" void OnSignal(int) { g_signalled = 1; }

// The library's default port, so that a client needs no port to find us.
constexpr uint16_t kDefaultPort = 39421;
constexpr long kDefaultMaxConnections = 64;
constexpr long kDefaultMaxRequest = 64L * 1024 * 1024;
constexpr long kDefaultRecordBytes = 4096;

void Usage(FILE* to) {
  std::fputs(
      "usage: dbwire-testserver [--port N] [--ipv6 | --both | --listen ADDRESS]\n"
      "                         [--rules FILE] [--record FILE] [--record-bytes N]\n"
      "                         [--demo] [--version A.B.C.D] [--max-connections N]\n"
      "                         [--max-request BYTES] [--port-file PATH] [--stdin-eof]\n"
      "                         [--max-seconds N] [--verbose]\n"
      "A stand-in for the database server, for tests: it accepts any logon and\n"
      "answers every request (status 0 and no data unless told otherwise).\n"
      "  --port N            TCP port (default 39421; 0: any free port)\n"
      "  --ipv6              listen on [::1] only; --both: on 127.0.0.1 and [::1]\n"
      "  --listen ADDRESS    listen on this numeric IPv4 or IPv6 address instead of\n"
      "                      loopback (0.0.0.0 or :: for every interface)\n"
      "  --rules FILE        scripted replies, one JSON rule per line\n"
      "                      (testserver/README.md)\n"
      "  --record FILE       write each request and its reply as a JSON line\n"
      "  --record-bytes N    payload bytes recorded per message (default 4096)\n"
      "  --demo              answer from the in-memory demo store: a demonstration,\n"
      "                      not a model of the production server\n"
      "  --version A.B.C.D   server version reported to version queries\n"
      "                      (default: this build's)\n"
      "  --max-connections N connections served at once (default 64); more are\n"
      "                      closed at once\n"
      "  --max-request BYTES largest request payload (default 64 MiB); a bigger one\n"
      "                      closes its connection\n"
      "  --port-file PATH    write the port there once listening\n"
      "  --stdin-eof         also stop when standard input reaches end of file\n"
      "  --max-seconds N     stop by itself after N seconds (default 3600, 0: never)\n"
      "  --verbose           one line per request on standard error\n",
      to);
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseVersion(const char* text, std::array<int32_t, 4>* out) {
  std::string s = text;
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = s.find('.', at);
    if ((i < 3) != (dot != std::string::npos)) return false;
    long v;
    if (!ParseInt(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at).c_str(), 0,
                  2147483647L, &v))
      return false;
    (*out)[i] = static_cast<int32_t>(v);
    at = dot + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ts::Options options;
  options.port = kDefaultPort;
  options.maxConnections = kDefaultMaxConnections;
  options.maxRequestPayload = kDefaultMaxRequest;
  // A long-running server must not keep every request it ever saw.
  options.keepRequests = false;
  std::string portFile, rulesFile, recordFile;
  bool stdinEof = false, verbose = false, demo = false;
  long maxSeconds = 3600, recordBytes = kDefaultRecordBytes;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long n;
    if (a == "--port" && value && ParseInt(value, 0, 65535, &n)) {
      options.port = static_cast<uint16_t>(n);
      ++i;
    } else if (a == "--ipv6") {
      options.ipv4 = false;
      options.ipv6 = true;
    } else if (a == "--both") {
      options.ipv4 = options.ipv6 = true;
    } else if (a == "--listen" && value) {
      options.listenAddress = value;
      ++i;
    } else if (a == "--rules" && value) {
      rulesFile = value;
      ++i;
    } else if (a == "--record" && value) {
      recordFile = value;
      ++i;
    } else if (a == "--record-bytes" && value && ParseInt(value, 0, 1L << 30, &n)) {
      recordBytes = n;
      ++i;
    } else if (a == "--max-connections" && value && ParseInt(value, 1, 10000, &n)) {
      options.maxConnections = static_cast<size_t>(n);
      ++i;
    } else if (a == "--max-request" && value && ParseInt(value, 0, 1L << 30, &n)) {
      options.maxRequestPayload = static_cast<uint32_t>(n);
      ++i;
    } else if (a == "--version" && value && ParseVersion(value, &options.version)) {
      ++i;
    } else if (a == "--port-file" && value) {
      portFile = value;
      ++i;
    } else if (a == "--max-seconds" && value && ParseInt(value, 0, 100L * 24 * 3600, &n)) {
      maxSeconds = n;
      ++i;
    } else if (a == "--stdin-eof") {
      stdinEof = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "dbwire-testserver: bad argument '%s'\n", a.c_str());
      Usage(stderr);
      return 64;
    }
  }

#ifdef DBWIRE_TESTSERVER_RULES
  std::unique_ptr<ts::rules::RuleSet> rules;
  if (!rulesFile.empty()) {
    std::string error;
    rules = ts::rules::Load(rulesFile, &error);
    if (!rules) {
      std::fprintf(stderr, "dbwire-testserver: %s\n", error.c_str());
      return 65;
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> recordOut(nullptr, std::fclose);
  std::unique_ptr<ts::rules::Recorder> recorder;
  if (!recordFile.empty()) {
    // The record holds the logon texts as the application sent them,
    // passwords among them: readable by its owner only.
    std::string why;
    recordOut.reset(dbwire::support::OpenPrivate(recordFile, &why));
    if (!recordOut) {
      std::fprintf(stderr, "dbwire-testserver: cannot write %s: %s\n", recordFile.c_str(), why.c_str());
      return 73;
    }
    recorder = std::make_unique<ts::rules::Recorder>(recordOut.get(), static_cast<size_t>(recordBytes));
  }
#else
  if (!rulesFile.empty() || !recordFile.empty()) {
    std::fputs("dbwire-testserver: --rules and --record need a build with nlohmann-json "
               "(tools/install-deps tools)\n", stderr);
    return 64;
  }
#endif

  if (!portFile.empty()) {
    // A file left over from an earlier run must not be taken for this one's.
    std::error_code ec;
    std::filesystem::remove(portFile, ec);
  }

  ts::Server server(options);

  // With --demo the in-memory demo store answers what it knows; the defaults
  // answer the rest (and everything without --demo).
  ts::Handler store;
  if (demo) store = ts::demo::MakeHandler();
#ifdef DBWIRE_TESTSERVER_RULES
  if (rules) {
    // Rules come first; what they don't match goes on to the demo store.
    store = [store, set = rules.get()](const ts::Request& r) -> std::optional<ts::Reply> {
      if (auto reply = set->Match(r)) return reply;
      return store ? store(r) : std::nullopt;
    };
  }
  if (recorder)
    server.SetObserver([rec = recorder.get()](const ts::Request& r, const ts::Reply& reply) { rec->Write(r, reply); });
#endif
  if (verbose || store) {
    server.SetHandler([verbose, store](const ts::Request& r) -> std::optional<ts::Reply> {
      if (verbose) {
        const auto& h = r.header;
        std::fprintf(stderr,
                     "conn %d: opcode %d length %u clientId %d tag %u params %d %d %d "
                     "payloadLength %u (%zu payload bytes in %zu reads)\n",
                     r.connection, h.opcode, h.length, h.clientId, h.clientTag, h.param1, h.param2,
                     h.param3, h.payloadLength, r.payload.size(), r.reads.size());
        std::fflush(stderr);
      }
      return store ? store(r) : std::nullopt;
    });
  }

  if (!server.Start()) {
    const std::string where = !options.listenAddress.empty() ? options.listenAddress : "loopback";
    std::fprintf(stderr, "dbwire-testserver: cannot listen on %s port %u%s\n", where.c_str(),
                 static_cast<unsigned>(options.port),
                 options.listenAddress.empty() ? " (is another server using the port? --port 0 picks a free one)"
                                               : " (--listen takes a numeric address of this machine)");
    return 1;
  }
  const uint16_t port = server.port();
  if (!portFile.empty() && !dbwire::support::WritePortFile(portFile, port)) {
    std::fprintf(stderr, "dbwire-testserver: cannot write %s\n", portFile.c_str());
    return 1;
  }
  if (!options.listenAddress.empty()) {
    const bool v6 = options.listenAddress.find(':') != std::string::npos;
    const std::string bare = options.listenAddress.front() == '['
                                 ? options.listenAddress.substr(1, options.listenAddress.size() - 2)
                                 : options.listenAddress;
    std::printf(v6 ? "listening on [%s]:%u\n" : "listening on %s:%u\n", bare.c_str(), static_cast<unsigned>(port));
    std::fprintf(stderr,
                 "dbwire-testserver: note: it accepts any logon; whoever can reach %s can use it\n",
                 options.listenAddress.c_str());
  } else {
    if (options.ipv4) std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    if (options.ipv6) std::printf("listening on [::1]:%u\n", static_cast<unsigned>(port));
  }
#ifdef DBWIRE_TESTSERVER_RULES
  if (rules) std::printf("%zu rules from %s\n", rules->size(), rulesFile.c_str());
#endif
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (stdinEof) {
    // Detached: a blocking read can't be interrupted portably, and the process
    // is about to end anyway when the main loop stops for another reason.
    std::thread([] {
      char b[256];
      while (std::fread(b, 1, sizeof b, stdin) > 0) {
      }
      g_stdinClosed = true;
    }).detach();
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  while (!g_signalled && !g_stdinClosed &&
         (maxSeconds == 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  server.Stop();
  return 0;
}
