// dbwire-testserver: the scriptable test server as a stand-alone program, for
// the demo and for testing an application against something other than the
// production server. A request is answered by the first matching rule of
// --rules, else (with --demo) by the in-memory demo store, else by the
// built-in defaults; --record logs every request with its reply.
//
// Its options are one table, read by the tools' argument library (CLI11)
// where it is built in, and otherwise by a plain reader of the same table:
// make demo builds this program with nothing but a compiler.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef DBWIRE_TESTSERVER_CLI11
#include <CLI/CLI.hpp>
#endif

#include "dbwire/support/files.h"
#include "dbwire/testserver.h"
#include "demo_store.h"
#ifdef DBWIRE_TESTSERVER_RULES
#include "rules.h"
#endif

namespace ts = dbwire::testserver;

namespace {

volatile std::sig_atomic_t g_signalled = 0;
std::atomic<bool> g_stdinClosed{false};

extern "C" void OnSignal(int) { g_signalled = 1; }

constexpr const char* kProgram = "dbwire-testserver";
constexpr const char* kDescription =
    "A stand-in for the database server, for tests: it accepts any logon and\n"
    "answers every request (status 0 and no data unless told otherwise).";
constexpr int kUsageError = 64;

// What the options set; the defaults are the program's.
struct Settings {
  long long port = 39421;  // the library's default, so that a client needs no port
  bool ipv6 = false, both = false, demo = false, stdinEof = false, verbose = false;
  std::string listen, rules, record, portFile;
  long long recordBytes = 4096;
  long long maxConnections = 64;
  long long maxRequest = 64LL * 1024 * 1024;
  long long maxMemory = 256LL * 1024 * 1024;
  long long idleSeconds = 0;
  long long maxSeconds = 3600;
  std::string version;  // --version's value; given without one, the program's version is printed
};

// One option: a flag, a whole number in [lo, hi] or a text.
struct Option {
  const char* name;
  const char* value;  // what the value is, for the help; null for a flag
  const char* help;
  bool* flag = nullptr;
  long long* number = nullptr;
  std::string* text = nullptr;
  long long lo = 0, hi = 0;
};

std::vector<Option> Options(Settings& s) {
  return {
      {"--port", "N", "TCP port (default 39421; 0: any free port)", nullptr, &s.port, nullptr, 0, 65535},
      {"--ipv6", nullptr, "listen on [::1] only", &s.ipv6},
      {"--both", nullptr, "listen on 127.0.0.1 and [::1]", &s.both},
      {"--listen", "ADDRESS",
       "listen on this numeric IPv4 or IPv6 address instead of loopback (0.0.0.0 or :: for every interface)",
       nullptr, nullptr, &s.listen},
      {"--rules", "FILE", "scripted replies, one JSON rule per line (testserver/README.md)", nullptr, nullptr,
       &s.rules},
      {"--record", "FILE", "write each request and its reply as a JSON line (a file of its owner only)", nullptr,
       nullptr, &s.record},
      {"--record-bytes", "N", "payload bytes recorded per message (default 4096)", nullptr, &s.recordBytes,
       nullptr, 0, 1LL << 30},
      {"--demo", nullptr,
       "answer from the in-memory demo store: a demonstration, not a model of the production server", &s.demo},
      {"--version", "[A.B.C.D]",
       "without a value: print this program's version; with one: the server version reported to version queries "
       "(default: this build's)",
       nullptr, nullptr, &s.version},
      {"--max-connections", "N", "connections served at once (default 64); more are closed at once", nullptr,
       &s.maxConnections, nullptr, 1, 10000},
      {"--max-request", "BYTES", "largest request payload (default 64 MiB); a bigger one closes its connection",
       nullptr, &s.maxRequest, nullptr, 0, 1LL << 30},
      {"--max-memory", "BYTES",
       "memory all requests being received may hold together (default 256 MiB); a request that would need more "
       "closes its connection",
       nullptr, &s.maxMemory, nullptr, 1LL << 16,
       static_cast<long long>(std::min<unsigned long long>(1ULL << 40, SIZE_MAX))},
      {"--idle-timeout", "SECONDS",
       "close a connection that sends nothing for this long, also in the middle of a request (default 0: never)",
       nullptr, &s.idleSeconds, nullptr, 0, 100LL * 24 * 3600},
      {"--port-file", "PATH", "write the port there once listening", nullptr, nullptr, &s.portFile},
      {"--stdin-eof", nullptr, "also stop when standard input reaches end of file", &s.stdinEof},
      {"--max-seconds", "N", "stop by itself after N seconds (default 3600, 0: never)", nullptr, &s.maxSeconds,
       nullptr, 0, 100LL * 24 * 3600},
      {"--verbose", nullptr, "one line per request on standard error", &s.verbose},
  };
}

// The product version; the server version it reports is another matter
// (--version A.B.C.D, by default this build's server version).
std::string ProgramVersion() { return std::string(kProgram) + " " + DBWIRE_TESTSERVER_PROGRAM_VERSION; }

// Reads the arguments into s. Returns -1 to go on, else the exit status
// (0 after --help or --version, kUsageError for a mistake, told on stderr).
#ifdef DBWIRE_TESTSERVER_CLI11
int ParseArguments(int argc, char** argv, Settings& s, bool* printVersion) {
  CLI::App app{kDescription, kProgram};
  CLI::Option* version = nullptr;
  for (const Option& o : Options(s)) {
    const std::string help = o.help;
    if (o.flag) {
      app.add_flag(o.name, *o.flag, help);
    } else if (o.number) {
      app.add_option(o.name, *o.number, help)->check(CLI::Range(o.lo, o.hi))->type_name(o.value);
    } else {
      CLI::Option* opt = app.add_option(o.name, *o.text, help)->type_name(o.value);
      if (std::strcmp(o.name, "--version") == 0) version = opt->expected(0, 1);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsageError;
  }
  *printVersion = version->count() > 0 && s.version.empty();
  return -1;
}
#else
void Usage(std::FILE* to, Settings& s) {
  std::fprintf(
      to, "%s\nUsage: %s [OPTIONS]\n\nOptions:\n  -h,--help                   Print this help message and exit\n",
      kDescription, kProgram);
  for (const Option& o : Options(s)) {
    const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
    std::fprintf(to, "  %-28s%s\n", left.c_str(), o.help);
  }
}

int ParseArguments(int argc, char** argv, Settings& s, bool* printVersion) {
  const std::vector<Option> options = Options(s);
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i], value;
    bool hasValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "--help" || name == "-h") {
      Usage(stdout, s);
      return 0;
    }
    const Option* o = nullptr;
    for (const Option& c : options)
      if (name == c.name) o = &c;
    if (!o) {
      std::fprintf(stderr, "The following argument was not expected: %s\nRun with --help for more information.\n",
                   argv[i]);
      return kUsageError;
    }
    if (o->flag) {
      *o->flag = true;
      continue;
    }
    const bool optional = std::strcmp(o->name, "--version") == 0;
    if (!hasValue && i + 1 < argc && !(optional && std::strncmp(argv[i + 1], "--", 2) == 0)) {
      value = argv[++i];
      hasValue = true;
    }
    if (!hasValue && optional) {
      *printVersion = true;
      continue;
    }
    if (!hasValue) {
      std::fprintf(stderr, "%s: 1 required %s missing\nRun with --help for more information.\n", o->name,
                   o->value);
      return kUsageError;
    }
    if (o->text) {
      *o->text = value;
      continue;
    }
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end || n < o->lo || n > o->hi) {
      std::fprintf(stderr, "%s: Value %s not in range %lld to %lld\nRun with --help for more information.\n",
                   o->name, value.c_str(), o->lo, o->hi);
      return kUsageError;
    }
    *o->number = n;
  }
  return -1;
}
#endif

bool ParseInt(const std::string& text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseVersion(const std::string& s, std::array<int32_t, 4>* out) {
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t dot = s.find('.', at);
    if ((i < 3) != (dot != std::string::npos)) return false;
    long v;
    if (!ParseInt(s.substr(at, dot == std::string::npos ? std::string::npos : dot - at), 0, 2147483647L, &v))
      return false;
    (*out)[i] = static_cast<int32_t>(v);
    at = dot + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool printVersion = false;
  if (const int rc = ParseArguments(argc, argv, settings, &printVersion); rc >= 0) return rc;
  if (printVersion) {
    std::printf("%s\n", ProgramVersion().c_str());
    return 0;
  }
  ts::Options options;
  options.port = static_cast<uint16_t>(settings.port);
  if (settings.ipv6) {
    options.ipv4 = false;
    options.ipv6 = true;
  }
  if (settings.both) options.ipv4 = options.ipv6 = true;
  options.listenAddress = settings.listen;
  options.maxConnections = static_cast<size_t>(settings.maxConnections);
  options.maxRequestPayload = static_cast<uint32_t>(settings.maxRequest);
  options.maxMemory = static_cast<size_t>(settings.maxMemory);
  options.idleTimeoutMs = settings.idleSeconds * 1000;
  if (!settings.version.empty() && !ParseVersion(settings.version, &options.version)) {
    std::fprintf(stderr, "--version: Value %s is not a version A.B.C.D\nRun with --help for more information.\n",
                 settings.version.c_str());
    return kUsageError;
  }
  // A long-running server must not keep every request it ever saw.
  options.keepRequests = false;
  const std::string &portFile = settings.portFile, &rulesFile = settings.rules, &recordFile = settings.record;
  const bool stdinEof = settings.stdinEof, verbose = settings.verbose, demo = settings.demo;
  const long long maxSeconds = settings.maxSeconds;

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
    recorder = std::make_unique<ts::rules::Recorder>(recordOut.get(), static_cast<size_t>(settings.recordBytes));
  }
#else
  if (!rulesFile.empty() || !recordFile.empty()) {
    std::fputs(
        "dbwire-testserver: --rules and --record need a build with nlohmann-json "
        "(tools/install-deps tools)\n",
        stderr);
    return kUsageError;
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
    server.SetObserver(
        [rec = recorder.get()](const ts::Request& r, const ts::Reply& reply) { rec->Write(r, reply); });
#endif
  if (verbose || store) {
    server.SetHandler([verbose, store](const ts::Request& r) -> std::optional<ts::Reply> {
      if (verbose) {
        const auto& h = r.header;
        std::fprintf(stderr,
                     "conn %d: opcode %d length %u clientId %d tag %u params %d %d %d "
                     "payloadLength %u (%zu payload bytes in %zu reads)\n",
                     r.connection, h.opcode, h.length, h.clientId, h.clientTag, h.param1, h.param2, h.param3,
                     h.payloadLength, r.payload.size(), r.reads.size());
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
    std::printf(v6 ? "listening on [%s]:%u\n" : "listening on %s:%u\n", bare.c_str(),
                static_cast<unsigned>(port));
    std::fprintf(stderr, "dbwire-testserver: note: it accepts any logon; whoever can reach %s can use it\n",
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
  while (!g_signalled && !g_stdinClosed && (maxSeconds == 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  server.Stop();
  return 0;
}
