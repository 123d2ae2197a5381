#include "options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef DBWIRE_TESTSERVER_CLI11
#include <CLI/CLI.hpp>
#endif

namespace dbwire::testserver {
namespace {

constexpr const char* kProgram = "dbwire-testserver";
constexpr const char* kDescription =
    "A stand-in for the database server, for tests: it accepts any logon and\n"
    "answers every request (status 0 and no data unless told otherwise).";
// What the options set, as the table reads them; the defaults are the
// program's.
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

std::vector<Option> OptionTable(Settings& s) {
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
  for (const Option& o : OptionTable(s)) {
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
  for (const Option& o : OptionTable(s)) {
    const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
    std::fprintf(to, "  %-28s%s\n", left.c_str(), o.help);
  }
}

int ParseArguments(int argc, char** argv, Settings& s, bool* printVersion) {
  const std::vector<Option> options = OptionTable(s);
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

int ParseOptions(int argc, char** argv, ProgramSettings* out) {
  Settings settings;
  bool printVersion = false;
  if (const int rc = ParseArguments(argc, argv, settings, &printVersion); rc >= 0) return rc;
  if (printVersion) {
    std::printf("%s\n", ProgramVersion().c_str());
    return 0;
  }
  Options& options = out->server;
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
  out->rules = settings.rules;
  out->record = settings.record;
  out->portFile = settings.portFile;
  out->recordBytes = static_cast<size_t>(settings.recordBytes);
  out->demo = settings.demo;
  out->stdinEof = settings.stdinEof;
  out->verbose = settings.verbose;
  out->maxSeconds = settings.maxSeconds;
  return -1;
}

}  // namespace dbwire::testserver
