// dbwire-testserver: the scriptable test server as a stand-alone program, for
// the demo and for trying the client by hand. It answers with the built-in
// defaults; --demo plugs the in-memory demo store in as a handler.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dbwire/testserver.h"
#include "demo_store.h"

namespace ts = dbwire::testserver;

namespace {

volatile std::sig_atomic_t g_signalled = 0;
std::atomic<bool> g_stdinClosed{false};

extern "C" void OnSignal(int) { g_signalled = 1; }

void Usage(FILE* to) {
  std::fputs(
      "usage: dbwire-testserver [--port N] [--ipv6 | --both] [--version A.B.C.D]\n"
      "                         [--port-file PATH] [--stdin-eof] [--max-seconds N]\n"
      "                         [--verbose] [--demo]\n"
      "  --port N          TCP port on loopback (default 0: any free port)\n"
      "  --ipv6            listen on [::1] only; --both: on 127.0.0.1 and [::1]\n"
      "  --version A.B.C.D server version reported to version queries\n"
      "  --port-file PATH  write the port there once listening\n"
      "  --stdin-eof       also stop when standard input reaches end of file\n"
      "  --max-seconds N   stop by itself after N seconds (default 3600, 0: never)\n"
      "  --verbose         one line per request on standard error\n"
      "  --demo            answer from the in-memory demo store\n",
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

// Written to a temporary name and renamed, so a reader never sees half a number.
bool WritePortFile(const std::string& path, uint16_t port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << port << '\n';
    if (!f.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  ts::Options options;
  std::string portFile;
  bool stdinEof = false, verbose = false, demo = false;
  long maxSeconds = 3600;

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
      return 2;
    }
  }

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
    std::fprintf(stderr, "dbwire-testserver: cannot listen on loopback port %u\n",
                 static_cast<unsigned>(options.port));
    return 1;
  }
  const uint16_t port = server.port();
  if (!portFile.empty() && !WritePortFile(portFile, port)) {
    std::fprintf(stderr, "dbwire-testserver: cannot write %s\n", portFile.c_str());
    return 1;
  }
  if (options.ipv4) std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
  if (options.ipv6) std::printf("listening on [::1]:%u\n", static_cast<unsigned>(port));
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
