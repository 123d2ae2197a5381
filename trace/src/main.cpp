// dbwire-trace: a TCP proxy on loopback that relays a client's connections to
// a dbwire server unchanged and shows every message decoded: one block per
// call (request, reply, time taken) or one JSON line per message, optionally
// written to a capture file for Wireshark.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <dbwire.h>

#include "dbwire/support/address.h"
#include "dbwire/support/files.h"
#include "dbwire/support/net.h"
#include "dbwire/support/text.h"
#include "options.h"
#include "protocol.h"
#include "tracer.h"

namespace dt = dbwire::trace;
namespace net = dbwire::support::net;
namespace su = dbwire::support;

namespace {

// Read by the accepting loop and by each Relay. Both wait in poll for a limited time only, so they
// notice the flag without being woken. The handler does nothing but set it, as little else is
// allowed in a signal handler.
std::atomic<bool> g_stop{false};
extern "C" void OnSignal(int) { g_stop = true; }

using Target = su::HostPort;
using su::EndpointText;

// Takes the port from network to host order but leaves the address bytes as they are on the wire.
// An IPv4 address fills the first 4 bytes only.
dt::Endpoint MakeEndpoint(const sockaddr* a) {
  dt::Endpoint e;
  e.text = EndpointText(a);
  if (a->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(a);
    e.ip.v6 = true;
    std::memcpy(e.ip.bytes.data(), &s->sin6_addr, 16);
    e.port = ntohs(s->sin6_port);
  } else if (a->sa_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(a);
    std::memcpy(e.ip.bytes.data(), &s->sin_addr, 4);
    e.port = ntohs(s->sin_port);
  } else {
    e.ip.bytes = {127, 0, 0, 1};  // no address known (getpeername failed): loopback in the capture
  }
  return e;
}

// An own copy of one address, because the list from getaddrinfo is freed before the result is
// used. `size` is the length that connect needs for the family.
struct Resolved {
  sockaddr_storage address{};
  socklen_t size = 0;
};

// Returns the addresses in the order getaddrinfo gives them, which is the order ConnectTo tries
// them in. An empty result means that *error is set.
std::vector<Resolved> Resolve(const Target& t, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(t.port);
  if (int rc = getaddrinfo(t.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
#ifdef _WIN32
    *error = net::ErrorText(rc);
#else
    *error = gai_strerror(rc);
#endif
    return {};
  }
  std::vector<Resolved> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Other families are skipped: MakeEndpoint and EndpointText are used on IPv4 and IPv6
    // addresses. If nothing else was found, the list ends up empty without a getaddrinfo error,
    // hence the separate text below.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    Resolved r;
    std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
    r.size = static_cast<socklen_t>(a->ai_addrlen);
    out.push_back(r);
  }
  freeaddrinfo(list);
  if (out.empty()) *error = "no IPv4 or IPv6 address";
  return out;
}

// One direction of the relay: bytes read from one socket that still have to
// be written to the other.
struct Pipe {
  std::vector<std::uint8_t> pending;
  // Bytes before this offset in `pending` are already written; those from it on still wait. It
  // never passes pending.size().
  std::size_t sent = 0;
  bool eof = false;       // the reading side has closed
  bool shutDown = false;  // and that was passed on
  bool empty() const { return sent == pending.size(); }
};

constexpr std::size_t kChunk = 64 * 1024;
// The limit is tested before a read, so one more chunk can go on top: with 1048575 bytes waiting,
// a full read brings it to 1114111. A slow receiver thus slows down the sender instead of filling
// memory.
constexpr std::size_t kMaxPending = 1 << 20;  // stop reading a side while this much waits for the other

using Clock = std::chrono::steady_clock;

// What the accepting loop and a connection's thread share about it.
struct Activity {
  // Starts at the time of creation, so that a new connection does not count as the one idle the
  // longest. Atomic because the connection's thread writes it while the accepting loop compares
  // it.
  std::atomic<Clock::rep> lastByte{Clock::now().time_since_epoch().count()};  // either side's
  // Set by the accepting loop; Relay looks at it on each round and then returns.
  std::atomic<bool> evict{false};  // give the place to a newer connection
  void Touch() { lastByte = Clock::now().time_since_epoch().count(); }
};

// Relays one client connection until both directions have ended, an error
// occurs, neither side has sent a byte for idleMs (0: no limit), the place is
// given to a newer connection or the tool is stopped. Everything read is
// passed on unchanged; the tracer sees a copy.
std::string Relay(net::Socket client, net::Socket server, dt::Tracer& tracer, Activity& activity,
                  long long idleMs) {
  // sides[i].in is filled from sides[i].socket and emptied into sides[1 - i].socket. The sockets
  // are only borrowed here: the caller closes them after Relay has returned its reason.
  struct Side {
    net::Socket socket;
    Pipe in;  // what this socket reads, to be written to the other
    bool isClient;
  } sides[2] = {{client, {}, true}, {server, {}, false}};
  std::vector<std::uint8_t> buffer(kChunk);
  auto failed = [](const Side& s) {
    return fmt::format("{} connection failed: {}", s.isClient ? "client" : "server",
                       net::ErrorText(net::LastError()));
  };
  // One side's end is not enough: a client may close its sending half and still wait for the
  // reply, so both directions must have ended and been written out.
  while (!(sides[0].in.eof && sides[0].in.empty() && sides[1].in.eof && sides[1].in.empty())) {
    if (g_stop) return "the tool was stopped";
    if (activity.evict) return "closed to make room for a newer connection (--max-connections)";
    // Traffic in either direction counts, so a long download keeps a silent client's connection
    // open. The clock is steady, so a change of the system time cannot trigger this.
    if (idleMs > 0 && Clock::now() - Clock::time_point(Clock::duration(activity.lastByte.load())) >
                          std::chrono::milliseconds(idleMs))
      return "closed after " + std::to_string(idleMs / 1000) +
             " s without a byte from either side (--idle-timeout)";
    pollfd fds[2] = {};
    int index[2] = {-1, -1};
    std::size_t n = 0;
    for (int i = 0; i < 2; ++i) {
      Side& s = sides[i];
      // What the other side has read, which is what this socket has to write.
      const Pipe& toMe = sides[1 - i].in;
      short events = 0;
      if (!s.in.eof && s.in.pending.size() - s.in.sent < kMaxPending) events |= POLLIN;
      // Asked for only while bytes wait: an idle socket is nearly always writable and would make
      // poll return at once, over and over.
      if (!toMe.empty()) events |= POLLOUT;
      if (events == 0) continue;  // nothing to wait for on this one (a closed side would wake poll forever)
      fds[n].fd = s.socket;
      fds[n].events = events;
      // The slots in fds are filled without gaps, so with side 0 skipped, side 1 sits in fds[0].
      // At least one slot is used: a direction that has not ended either has room to read or has
      // bytes to write.
      index[i] = static_cast<int>(n++);
    }
    // The 200 ms bound how long a stop, an eviction or the idle limit can go unnoticed when no
    // byte moves.
    const int r = net::Poll(fds, n, 200);
    if (r < 0 && !net::WouldBlock(net::LastError())) return "poll failed: " + net::ErrorText(net::LastError());
    if (r <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (index[i] < 0) continue;
      Side& s = sides[i];
      Pipe& toMe = sides[1 - i].in;
      const short revents = fds[index[i]].revents;
      // Poll reports POLLHUP and POLLERR unasked. The second test keeps them from causing a read
      // on a side that has ended or whose pipe is full; where a read was wanted, it brings out the
      // error or the end.
      if ((revents & (POLLIN | POLLHUP | POLLERR)) && (fds[index[i]].events & POLLIN)) {
        const long got = net::RecvSome(s.socket, buffer.data(), buffer.size());
        // -1 is an error and 0 the end of the stream; any other negative value falls through both
        // branches below, and the loop polls again.
        if (got == -1) return failed(s);
        if (got == 0) {
          s.in.eof = true;
        } else if (got > 0) {
          // The buffer is reused from its start once all of it is written. Both values must be
          // reset together, as empty() compares them.
          if (s.in.empty()) s.in.pending.clear(), s.in.sent = 0;
          s.in.pending.insert(s.in.pending.end(), buffer.data(), buffer.data() + got);
          activity.Touch();
          // The tracer gets the bytes when they are read, possibly before they are written to the
          // other side, and in the order of the stream.
          tracer.Relayed(s.isClient, buffer.data(), static_cast<std::size_t>(got));
        }
      }
      if ((revents & (POLLOUT | POLLHUP | POLLERR)) && !toMe.empty()) {
        const long put =
            net::SendSome(s.socket, toMe.pending.data() + toMe.sent, toMe.pending.size() - toMe.sent);
        if (put < 0) return failed(s);
        // A send may take only part; the rest stays in `pending` and asks for POLLOUT on the next
        // round.
        toMe.sent += static_cast<std::size_t>(put);
      }
    }
    // A side that has closed and whose bytes are all passed on: pass the close on.
    for (int i = 0; i < 2; ++i) {
      Side& s = sides[i];
      // Waiting for in.empty() matters: after the shutdown nothing more can be written to that
      // socket. The opposite direction goes on, and shutDown keeps this from being repeated each
      // round.
      if (s.in.eof && s.in.empty() && !s.in.shutDown) {
        ::shutdown(sides[1 - i].socket, net::kShutWrite);
        s.in.shutDown = true;
      }
    }
  }
  return "both sides closed";
}

net::Socket ConnectTo(const std::vector<Resolved>& targets, std::string* error) {
  for (const Resolved& r : targets) {
    net::Socket s = socket(r.address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == net::kInvalid) {
      *error = net::ErrorText(net::LastError());
      continue;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&r.address), r.size) == 0) return s;
    *error = fmt::format("{}: {}", EndpointText(reinterpret_cast<const sockaddr*>(&r.address)),
                         net::ErrorText(net::LastError()));
    // Comes after the error text is built, since closing may change the last error. Each address
    // needs a new socket anyway, as the family can differ.
    net::Close(s);
  }
  return net::kInvalid;
}

// The server's addresses, resolved once at start-up. Returns -1 to go on,
// else the exit status (told on stderr): 2 for an address that is none, 1
// for one that cannot be resolved.
int ResolveServer(const dt::ProxyOptions& o, Target* target, std::vector<Resolved>* targets) {
  target->port = DBWIRE_DEFAULT_PORT;
  std::string error;
  if (!su::ParseHostPort(o.server, target, &error)) {
    std::fprintf(stderr, "dbwire-trace: bad server address '%s': %s\n", o.server.c_str(), error.c_str());
    return 2;
  }
  if (!net::Startup()) {
    std::fprintf(stderr, "dbwire-trace: cannot start the socket library\n");
    return 1;
  }
  *targets = Resolve(*target, &error);
  if (targets->empty()) {
    std::fprintf(stderr, "dbwire-trace: cannot resolve '%s': %s\n", target->host.c_str(), error.c_str());
    return 1;
  }
  return -1;
}

// Where the trace goes: standard output, or the --output file (null, told on
// stderr, when it cannot be written).
std::FILE* OpenOutput(const dt::ProxyOptions& o) {
  if (o.outputPath.empty()) return stdout;
  // The trace holds logon texts under --show-secrets: owner-only.
  std::string error;
  std::FILE* out = su::OpenPrivate(o.outputPath, &error);
  if (!out) std::fprintf(stderr, "dbwire-trace: cannot write %s: %s\n", o.outputPath.c_str(), error.c_str());
  return out;
}

bool UseColour(const dt::ProxyOptions& o) {
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return o.colour == "always" || (o.colour == "auto" && o.outputPath.empty() && su::IsTerminal(stdout) &&
                                  !(noColor && *noColor) && !(term && std::string(term) == "dumb"));
}

// The listening socket, on loopback only: the proxy shows everything, so
// it is for this machine's own programs. Invalid (told on stderr) when it
// cannot listen.
net::Socket Listen(const dt::ProxyOptions& o, dt::Endpoint* self) {
  net::Socket listener = socket(o.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_storage bound{};
  socklen_t boundSize = 0;
  if (o.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<std::uint16_t>(o.listenPort));
    a->sin6_addr = in6addr_loopback;
    boundSize = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(o.listenPort));
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    boundSize = sizeof *a;
  }
  if (listener == net::kInvalid || ::bind(listener, reinterpret_cast<sockaddr*>(&bound), boundSize) != 0 ||
      ::listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0 ||
      !net::SetNonBlocking(listener)) {
    std::fprintf(stderr, "dbwire-trace: cannot listen on loopback port %d: %s\n", o.listenPort,
                 net::ErrorText(net::LastError()).c_str());
    if (listener != net::kInvalid) net::Close(listener);
    return net::kInvalid;
  }
  *self = MakeEndpoint(reinterpret_cast<sockaddr*>(&bound));
  return listener;
}

// One client connection, on a thread of its own: the server connected, the
// bytes relayed and traced until the relay ends.
void ServeConnection(dt::Sink& sink, const std::vector<Resolved>& targets, net::Socket client, int id,
                     const dt::Endpoint& clientEnd, Activity& activity, long long idleMs) {
  std::string why;
  net::Socket upstream = ConnectTo(targets, &why);
  if (upstream == net::kInvalid) {
    std::lock_guard<std::mutex> g(sink.lock());
    std::fprintf(stderr, "dbwire-trace: conn %d: cannot connect to the server: %s\n", id, why.c_str());
  } else {
    sockaddr_storage s{};
    socklen_t size = sizeof s;
    getpeername(upstream, reinterpret_cast<sockaddr*>(&s), &size);
    net::SetIntOption(upstream, IPPROTO_TCP, TCP_NODELAY, 1);
    net::SetIntOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
    net::SetNonBlocking(upstream);
    net::SetNonBlocking(client);
    dt::Tracer tracer(sink, id, clientEnd, MakeEndpoint(reinterpret_cast<sockaddr*>(&s)));
    tracer.Closed(Relay(client, upstream, tracer, activity, idleMs));
    net::Close(upstream);
  }
  net::Close(client);
}

struct Connection {
  std::thread thread;
  std::atomic<bool> done{false};
  Activity activity;
};

// With the idle time-out on, the place of the connection idle the longest
// goes to a newcomer when all are taken: idle connections, however many,
// cannot keep a client out.
bool EvictIdlest(const dt::ProxyOptions& o, std::list<Connection>& all) {
  if (o.idleSeconds == 0) return false;
  Connection* idlest = nullptr;
  for (Connection& c : all)
    if (!c.done && !c.activity.evict && (!idlest || c.activity.lastByte < idlest->activity.lastByte)) idlest = &c;
  if (!idlest) return false;
  idlest->activity.evict = true;
  return true;
}

// Accepts and relays client connections until the tool is stopped,
// --exit-after connections have ended or --max-seconds have passed; then
// ends those still open.
void Serve(const dt::ProxyOptions& o, net::Socket listener, dt::Sink& sink,
           const std::vector<Resolved>& targets) {
  std::list<Connection> connections;
  std::atomic<int> ended{0};
  int next = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.maxSeconds);
  while (!g_stop && (o.exitAfter == 0 || ended < o.exitAfter) &&
         (o.maxSeconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    pollfd fd{};
    fd.fd = listener;
    fd.events = POLLIN;
    if (net::Poll(&fd, 1, 100) <= 0) continue;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    net::Socket client = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (client == net::kInvalid) continue;
    if (static_cast<int>(connections.size()) >= o.maxConnections && !EvictIdlest(o, connections)) {
      std::fprintf(stderr, "dbwire-trace: refused a connection from %s: %d connections are open already\n",
                   EndpointText(reinterpret_cast<sockaddr*>(&peer)).c_str(), o.maxConnections);
      net::Close(client);
      continue;
    }
    const int id = ++next;
    const dt::Endpoint clientEnd = MakeEndpoint(reinterpret_cast<sockaddr*>(&peer));
    Connection& c = connections.emplace_back();
    const long long idleMs = 1000LL * o.idleSeconds;
    c.thread = std::thread([&sink, &targets, &ended, &c, client, id, clientEnd, idleMs] {
      ServeConnection(sink, targets, client, id, clientEnd, c.activity, idleMs);
      ++ended;
      c.done = true;
    });
  }
  g_stop = true;  // connections still open end now
  for (Connection& c : connections) c.thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  dt::ProxyOptions o;
  if (const int rc = dt::ParseOptions(argc, argv, &o); rc >= 0) return rc;
  Target target;
  std::vector<Resolved> targets;
  if (const int rc = ResolveServer(o, &target, &targets); rc >= 0) return rc;
  std::FILE* out = OpenOutput(o);
  if (!out) return 1;
  std::string error;
  dt::PcapWriter pcap;
  if (!o.pcapPath.empty() && !pcap.Open(o.pcapPath, static_cast<std::size_t>(o.mss), &error)) {
    std::fprintf(stderr, "dbwire-trace: cannot write %s: %s\n", o.pcapPath.c_str(), error.c_str());
    return 1;
  }
  if (o.showSecrets)
    std::fprintf(stderr, "dbwire-trace: --show-secrets: logon texts appear in the clear%s\n",
                 o.pcapPath.empty() ? "" : ", in the capture file too");
  dt::Sink sink(out, {o.json, UseColour(o), o.showSecrets}, pcap.IsOpen() ? &pcap : nullptr);

  dt::Endpoint self;
  const net::Socket listener = Listen(o, &self);
  if (listener == net::kInvalid) return 1;
  if (!o.portFile.empty() && !su::WritePortFile(o.portFile, self.port)) {
    std::fprintf(stderr, "dbwire-trace: cannot write %s\n", o.portFile.c_str());
    return 1;
  }
  std::fprintf(stderr, "dbwire-trace: listening on %s, relaying to %s port %u\n", self.text.c_str(),
               target.host.c_str(), static_cast<unsigned>(target.port));

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  Serve(o, listener, sink, targets);
  net::Close(listener);
  const bool captured = pcap.Flush();  // a failed capture is reported where it failed
  bool ok = !sink.failed();
  if (out != stdout && std::fclose(out) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "dbwire-trace: writing the trace failed\n");
  net::Cleanup();
  return ok && captured ? 0 : 1;
}
