// dbwire-testserver: the scriptable test server as a stand-alone program, for
// the demo and for testing an application against something other than the
// production server. A request is answered by the first matching rule of
// --rules, else (with --demo) by the in-memory demo store, else by the
// built-in defaults; --record logs every request with its reply.
//
// Its options are read by options.cpp into one struct.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "dbwire/support/files.h"
#include "dbwire/testserver.h"
#include "demo_store.h"
#include "options.h"
#ifdef DBWIRE_TESTSERVER_RULES
#include "rules.h"
#endif

namespace ts = dbwire::testserver;

namespace {

// A signal handler may write only a few kinds of object, and volatile sig_atomic_t is the portable
// one. The wait loop at the end of main polls it.
volatile std::sig_atomic_t g_signalled = 0;
// Set by the detached stdin thread and read by main, hence atomic and not a plain bool.
std::atomic<bool> g_stdinClosed{false};

// Does nothing but set the flag, since locking, allocating and printing aren't allowed in a signal
// handler. The actual stop runs on the main thread once its loop sees the flag.
extern "C" void OnSignal(int) { g_signalled = 1; }

// The rules and the record the options name, opened before the server
// starts.
struct Scripting {
#ifdef DBWIRE_TESTSERVER_RULES
  std::unique_ptr<ts::rules::RuleSet> rules;
  std::unique_ptr<FILE, int (*)(FILE*)> recordOut{nullptr, std::fclose};
  std::unique_ptr<ts::rules::Recorder> recorder;
#endif
};

// Returns -1 to go on, else the exit status (told on stderr): 65 for rules
// that can't be used, 73 for a record that can't be written.
int OpenScripting(const ts::ProgramSettings& s, Scripting* out) {
#ifdef DBWIRE_TESTSERVER_RULES
  if (!s.rules.empty()) {
    std::string error;
    out->rules = ts::rules::Load(s.rules, &error);
    if (!out->rules) {
      std::fprintf(stderr, "dbwire-testserver: %s\n", error.c_str());
      return 65;
    }
  }
  if (!s.record.empty()) {
    // The record holds the logon texts as the application sent them,
    // passwords among them: readable by its owner only.
    std::string why;
    out->recordOut.reset(dbwire::support::OpenPrivate(s.record, &why));
    if (!out->recordOut) {
      std::fprintf(stderr, "dbwire-testserver: cannot write %s: %s\n", s.record.c_str(), why.c_str());
      return 73;
    }
    out->recorder = std::make_unique<ts::rules::Recorder>(out->recordOut.get(), s.recordBytes);
  }
#else
  (void)out;
  if (!s.rules.empty() || !s.record.empty()) {
    std::fputs(
        "dbwire-testserver: --rules and --record need a build with nlohmann-json "
        "(tools/install-deps tools)\n",
        stderr);
    return ts::kUsageError;
  }
#endif
  return -1;
}

// Who answers: the rules first, then (with --demo) the in-memory demo store
// for what it knows, then the defaults for the rest; each request told on
// stderr under --verbose.
void InstallHandler(const ts::ProgramSettings& s, const Scripting& scripting, ts::Server& server) {
  ts::Handler store;
  if (s.demo) store = ts::demo::MakeHandler();
#ifdef DBWIRE_TESTSERVER_RULES
  if (scripting.rules) {
    store = [store, set = scripting.rules.get()](const ts::Request& r) -> std::optional<ts::Reply> {
      if (auto reply = set->Match(r)) return reply;
      return store ? store(r) : std::nullopt;
    };
  }
  if (scripting.recorder)
    server.SetObserver(
        [rec = scripting.recorder.get()](const ts::Request& r, const ts::Reply& reply) { rec->Write(r, reply); });
#else
  (void)scripting;
#endif
  if (!s.verbose && !store) return;
  server.SetHandler([verbose = s.verbose, store](const ts::Request& r) -> std::optional<ts::Reply> {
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

// The addresses listened on, on standard output (the port file too).
// Returns false (told on stderr) when the port file can't be written.
bool Announce(const ts::ProgramSettings& s, const Scripting& scripting, uint16_t port) {
  const ts::Options& options = s.server;
  if (!s.portFile.empty() && !dbwire::support::WritePortFile(s.portFile, port)) {
    std::fprintf(stderr, "dbwire-testserver: cannot write %s\n", s.portFile.c_str());
    return false;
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
  if (scripting.rules) std::printf("%zu rules from %s\n", scripting.rules->size(), s.rules.c_str());
#else
  (void)scripting;
#endif
  std::fflush(stdout);
  return true;
}

// Until a signal, the end of standard input (--stdin-eof) or --max-seconds.
void WaitForTheEnd(const ts::ProgramSettings& s) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (s.stdinEof) {
    // Detached: a blocking read can't be interrupted portably, and the process
    // is about to end anyway when the main loop stops for another reason.
    std::thread([] {
      char b[256];
      while (std::fread(b, 1, sizeof b, stdin) > 0) {
      }
      g_stdinClosed = true;
    }).detach();
  }
  const long long maxSeconds = s.maxSeconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  while (!g_signalled && !g_stdinClosed && (maxSeconds == 0 || std::chrono::steady_clock::now() < deadline))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
  ts::ProgramSettings settings;
  if (const int rc = ts::ParseOptions(argc, argv, &settings); rc >= 0) return rc;
  Scripting scripting;
  if (const int rc = OpenScripting(settings, &scripting); rc >= 0) return rc;
  if (!settings.portFile.empty()) {
    // A file left over from an earlier run must not be taken for this one's.
    std::error_code ec;
    std::filesystem::remove(settings.portFile, ec);
  }

  const ts::Options& options = settings.server;
  ts::Server server(options);
  InstallHandler(settings, scripting, server);
  if (!server.Start()) {
    const std::string where = !options.listenAddress.empty() ? options.listenAddress : "loopback";
    std::fprintf(stderr, "dbwire-testserver: cannot listen on %s port %u%s\n", where.c_str(),
                 static_cast<unsigned>(options.port),
                 options.listenAddress.empty() ? " (is another server using the port? --port 0 picks a free one)"
                                               : " (--listen takes a numeric address of this machine)");
    return 1;
  }
  if (!Announce(settings, scripting, server.port())) return 1;
  WaitForTheEnd(settings);
  server.Stop();
  return 0;
}
