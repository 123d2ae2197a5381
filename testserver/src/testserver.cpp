#include "dbwire/testserver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "dbwire/support/address.h"
#include "dbwire/support/memory.h"
#include "dbwire/support/net.h"
#include "shared_mutex.h"

#ifndef DBWIRE_FILE_VERSION_MAJOR
#error "DBWIRE_FILE_VERSION_MAJOR etc. come from the build (testserver/CMakeLists.txt)"
#endif

namespace dbwire::testserver {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Poll period of every thread: how quickly Stop is noticed.
constexpr int kPollMs = 20;
// A peer that takes no bytes of a reply for this long is given up on.
constexpr auto kSendStall = 10s;

#ifdef _WIN32
constexpr int kShutBoth = SD_BOTH;
#else
constexpr int kShutBoth = SHUT_RDWR;
#endif

namespace net = support::net;
using support::AddressBytes;
using support::PutI32;

}  // namespace

std::array<int32_t, 4> DefaultVersion() {
  return {DBWIRE_FILE_VERSION_MAJOR, DBWIRE_FILE_VERSION_MINOR, DBWIRE_FILE_VERSION_BUILD,
          DBWIRE_FILE_VERSION_REVISION};
}

struct Server::Impl {
  // What a connection does after answering a request.
  enum class After { Continue, Close, Mute, PeerGone };

  // A connection as the accepting thread sees it, all under mu: what a full
  // server asks before it gives the connection's place to a newcomer.
  struct Conn {
    std::thread thread;
    bool done = false;
    // Valid until the connection's thread closes it; the accepting thread
    // may look at it (and shut it down) only while it is.
    net::Socket socket = net::kInvalid;
    // Bytes of a request have come and its reply has not all gone out (or
    // never will: a silent reply).
    bool busy = false;
    bool spoke = false;      // the peer has sent a byte
    int64_t quietSince = 0;  // when it last fell quiet: accepted, or its last reply sent
    // Its place is given to a newcomer: the socket is shut down and the
    // thread closes it. Read by the thread without the lock.
    std::atomic<bool> leaving{false};
  };

  // Connections are served at once, each on its thread; they meet only
  // under these locks, none held while a handler runs or a reply goes out:
  //   mu       the connections, their counts, starting and stopping (cv:
  //            connections closed, stopping)
  //   scriptMu the version, the scripts, the handler and the observer: read
  //            under a shared lock; the queued scripts (taken once) under an
  //            exclusive one, only while there are any
  //   requestsMu  the recorded requests (requestsCv: one more recorded)
  Options options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::atomic<bool> stopping{false};
  bool running = false;
  bool winsockStarted = false;

  mutable SharedMutex scriptMu;
  std::array<int32_t, 4> version;
  std::deque<Reply> next;
  std::map<int32_t, std::deque<Reply>> once;
  std::atomic<size_t> queued{0};  // entries of next and once
  std::map<int32_t, Reply> standing;
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<const Observer> observer;

  mutable std::mutex requestsMu;
  mutable std::condition_variable requestsCv;
  std::vector<Request> requests;

  // Accepted and not yet ended; of these, `leaving` have given their place
  // to a newcomer and are being closed.
  int accepted = 0, open = 0, leaving = 0, closedByPeer = 0;

  std::atomic<size_t> held{0};  // see Charge

  std::vector<net::Socket> listeners;
  uint16_t port = 0;
  std::thread acceptThread;
  std::list<Conn> conns;

  explicit Impl(Options o) : options(o), version(o.version) {}

  // A non-blocking listener on the address (its port 0: an ephemeral one);
  // the port it got goes to *got.
  static net::Socket Listen(const sockaddr_storage& address, uint16_t* got) {
    const int family = address.ss_family;
    net::Socket s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == net::kInvalid) return net::kInvalid;
    net::AllowQuickRebind(s);
    // The v4 listener is separate; without this a v6 socket could also grab
    // v4-mapped traffic on some systems.
    if (family == AF_INET6) net::SetIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    const socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(s, SOMAXCONN) != 0 ||
        !net::SetNonBlocking(s) || ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      net::Close(s);
      return net::kInvalid;
    }
    *got = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return s;
  }

  static sockaddr_storage LoopbackAddress(int family, uint16_t port) {
    sockaddr_storage out{};
    if (family == AF_INET6) {
      sockaddr_in6 a = net::Loopback6(port);
      std::memcpy(&out, &a, sizeof a);
    } else {
      sockaddr_in a = net::Loopback4(port);
      std::memcpy(&out, &a, sizeof a);
    }
    return out;
  }

  bool OpenListeners() {
    if (!options.listenAddress.empty()) {
      sockaddr_storage address;
      if (!support::NumericAddress(options.listenAddress.c_str(), options.port, &address)) return false;
      uint16_t bound = 0;
      net::Socket s = Listen(address, &bound);
      if (s == net::kInvalid) return false;
      listeners = {s};
      port = bound;
      return true;
    }
    if (!options.ipv4 && !options.ipv6) return false;
    // With both families on an ephemeral port the v4 port may already be taken
    // on v6; a handful of fresh tries settles that.
    int tries = options.ipv4 && options.ipv6 && options.port == 0 ? 20 : 1;
    for (int t = 0; t < tries; ++t) {
      uint16_t p = options.port;
      std::vector<net::Socket> got;
      bool ok = true;
      for (int family : {AF_INET, AF_INET6}) {
        if ((family == AF_INET && !options.ipv4) || (family == AF_INET6 && !options.ipv6)) continue;
        uint16_t bound = 0;
        net::Socket s = Listen(LoopbackAddress(family, p), &bound);
        if (s == net::kInvalid) {
          ok = false;
          break;
        }
        got.push_back(s);
        p = bound;
      }
      if (ok) {
        listeners = std::move(got);
        port = p;
        return true;
      }
      for (auto s : got) net::Close(s);
    }
    return false;
  }

  void AcceptLoop() {
    while (!stopping) {
      std::vector<pollfd> fds;
      for (auto s : listeners) fds.push_back(pollfd{s, POLLIN, 0});
      int r = net::Poll(fds.data(), fds.size(), kPollMs);
      ReapFinished();
      if (r <= 0) continue;
      for (auto& f : fds) {
        if (!(f.revents & (POLLIN | POLLERR | POLLHUP))) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        net::Socket c = ::accept(f.fd, reinterpret_cast<sockaddr*>(&peer), &len);
        if (c == net::kInvalid) continue;
        if (!net::SetNonBlocking(c)) {
          net::Close(c);
          continue;
        }
        // Replies go out as written: the Pieces fault relies on each piece
        // leaving at once.
        net::NoDelay(c);
        std::lock_guard lock(mu);
        if (stopping) {
          net::Close(c);
          break;
        }
        if (options.maxConnections != 0 && static_cast<size_t>(open - leaving) >= options.maxConnections &&
            !FreeAPlace()) {
          // Full: the client sees its connection closed before any reply.
          net::Close(c);
          continue;
        }
        Conn& conn = conns.emplace_back();
        conn.socket = c;
        conn.quietSince = Now();
        try {
          conn.thread = std::thread(&Impl::Serve, this, c, accepted, AddressBytes(peer), &conn);
        } catch (const std::system_error&) {
          // No thread to serve it (the system's limit): refused like a
          // connection over the cap, and the server goes on.
          conns.pop_back();
          net::Close(c);
          continue;
        }
        ++accepted;
        ++open;
      }
    }
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  // With the idle time-out on, a full server gives a newcomer the place of
  // a connection that is not in use: one that has sent nothing since it was
  // accepted, or whose last request is a whole time-out ago (the time-out
  // closes it anyway); of these the one quiet the longest. So idle
  // connections, however many, cannot keep a client out, and a client in
  // use keeps its place however long it is delayed: a connection with a
  // request in progress (bytes of it received, or its reply not all sent)
  // or one that sent a request within the time-out is never chosen, nor one
  // whose next bytes have already arrived. Where none qualifies, or without
  // the time-out, the newcomer is refused: waiting would leave a client
  // without a time-out of its own hanging for as long as the others stay.
  // Called with mu held; true when a place is free.
  bool FreeAPlace() {
    if (options.idleTimeoutMs <= 0) return false;
    const int64_t now = Now();
    std::vector<Conn*> idle;
    for (Conn& c : conns) {
      if (c.done || c.leaving || c.socket == net::kInvalid || c.busy) continue;
      if (c.spoke && now - c.quietSince < options.idleTimeoutMs * 1000000) continue;
      idle.push_back(&c);
    }
    std::sort(idle.begin(), idle.end(),
              [](const Conn* a, const Conn* b) { return a->quietSince < b->quietSince; });
    for (Conn* c : idle) {
      // Bytes waiting to be read are a request on its way: that connection
      // is about to be busy.
      pollfd p{c->socket, POLLIN, 0};
      if (net::Poll(&p, 1, 0) != 0) continue;
      c->leaving = true;
      ++leaving;
      // Wakes its thread, and the peer sees the close at once.
      ::shutdown(c->socket, kShutBoth);
      return true;
    }
    return false;
  }

  // Memory that requests still being received hold beyond each connection's
  // receive block, against options.maxMemory.
  bool Charge(size_t n) {
    if (options.maxMemory == 0) {
      held += n;
      return true;
    }
    size_t now = held.load();
    do {
      if (now + n > options.maxMemory) return false;
    } while (!held.compare_exchange_weak(now, now + n));
    return true;
  }
  void Release(size_t n) { held -= n; }

  void ReapFinished() {
    std::list<Conn> finished;
    {
      std::lock_guard lock(mu);
      for (auto it = conns.begin(); it != conns.end();) {
        auto cur = it++;
        if (cur->done) finished.splice(finished.end(), conns, cur);
      }
    }
    for (auto& c : finished) c.thread.join();
  }

  // Sends all n bytes; false when the peer is gone, stalls too long or the
  // server stops.
  bool SendAll(net::Socket s, const uint8_t* data, size_t n, bool* peerGone) {
    auto lastProgress = Clock::now();
    while (n > 0) {
      if (stopping) return false;
      long r = net::SendSome(s, data, n);
      if (r < 0) {
        *peerGone = true;
        return false;
      }
      if (r > 0) {
        data += r;
        n -= static_cast<size_t>(r);
        lastProgress = Clock::now();
        continue;
      }
      if (Clock::now() - lastProgress > kSendStall) return false;
      pollfd p{s, POLLOUT, 0};
      net::Poll(&p, 1, kPollMs);
    }
    return true;
  }

  // Waits ms milliseconds unless the server stops first; false when it stopped.
  bool Pause(int ms) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
  }

  Reply Choose(const Request& rq, const std::array<uint8_t, 16>& peer) {
    std::optional<Reply> r;
    std::shared_ptr<const Handler> h;
    {
      std::shared_lock lock(scriptMu);
      h = handler;
    }
    if (h && *h) {
      try {
        r = (*h)(rq);
      } catch (...) {
        r.reset();
      }
    }
    const int32_t op = rq.header.opcode;
    std::array<int32_t, 4> v;
    if (!r && queued > 0) {
      std::unique_lock lock(scriptMu);
      if (!next.empty()) {
        r = std::move(next.front());
        next.pop_front();
        --queued;
      }
      if (!r) {
        auto it = once.find(op);
        if (it != once.end() && !it->second.empty()) {
          r = std::move(it->second.front());
          it->second.pop_front();
          --queued;
        }
      }
    }
    {
      std::shared_lock lock(scriptMu);
      v = version;
      if (!r) {
        auto it = standing.find(op);
        if (it != standing.end()) r = it->second;
      }
    }
    if (!r) {
      r.emplace();
      if (op == kOpVersionQuery) {
        // Four bytes the client skips, then the four version numbers.
        r->payload.assign(20, 0);
        for (int i = 0; i < 4; ++i) PutI32(r->payload.data() + 4 + 4 * i, v[static_cast<size_t>(i)]);
      }
    }
    if (op == kOpHello) {
      // The opening reply tells the client its own address as we see it and
      // the number this connection goes by; a script only replaces what it sets.
      if (!r->clientAddress) r->clientAddress = peer;
      if (!r->clientId) r->clientId = 1001 + rq.connection;
    }
    return std::move(*r);
  }

  void Tell(const Request& rq, const Reply& reply) {
    std::shared_ptr<const Observer> o;
    {
      std::shared_lock lock(scriptMu);
      o = observer;
    }
    if (!o || !*o) return;
    try {
      (*o)(rq, reply);
    } catch (...) {
    }
  }

  After Answer(net::Socket s, const Request& rq, const Reply& r) {
    if (r.delayMs > 0 && !Pause(r.delayMs)) return After::Close;
    std::vector<uint8_t> out(kHeaderSize + r.payload.size());
    MessageHeader h;
    h.length = r.length.value_or(static_cast<uint32_t>(out.size()));
    h.opcode = rq.header.opcode;
    h.status = r.status;
    h.clientAddress = r.clientAddress.value_or(std::array<uint8_t, 16>{});
    h.clientId = r.clientId.value_or(0);
    h.param1 = r.param1;
    h.param2 = r.param2;
    h.param3 = r.param3;
    h.payloadLength = r.payloadLength.value_or(static_cast<uint32_t>(r.payload.size()));
    EncodeHeader(h, out.data());
    if (!r.payload.empty()) std::memcpy(out.data() + kHeaderSize, r.payload.data(), r.payload.size());

    bool peerGone = false;
    auto failed = [&] { return peerGone ? After::PeerGone : After::Close; };
    switch (r.fault) {
      case Fault::None:
        // One send call for the whole reply: a client is entitled to expect
        // the complete header in its first read.
        return SendAll(s, out.data(), out.size(), &peerGone) ? After::Continue : failed();
      case Fault::CloseAtOnce: return After::Close;
      case Fault::CloseAfterBytes:
        SendAll(s, out.data(), std::min(r.faultBytes, out.size()), &peerGone);
        return peerGone ? After::PeerGone : After::Close;
      case Fault::Pieces: {
        const size_t step = std::max<size_t>(1, r.faultBytes);
        for (size_t at = 0; at < out.size(); at += step) {
          if (at > 0 && !Pause(1)) return After::Close;
          if (!SendAll(s, out.data() + at, std::min(step, out.size() - at), &peerGone)) return failed();
        }
        return After::Continue;
      }
      case Fault::Silent: return After::Mute;
    }
    return After::Close;
  }

  // One connection's thread. Memory running out while it serves (a client
  // may make it hold up to maxRequestPayload) closes that connection only:
  // nothing may leave a thread's function, or the whole server would end.
  void Serve(net::Socket s, int index, std::array<uint8_t, 16> peer, Conn* self) {
    bool peerClosed = false;
    try {
      ServeRequests(s, index, peer, *self, peerClosed);
    } catch (...) {
      peerClosed = false;
    }
    {
      std::lock_guard lock(mu);
      self->socket = net::kInvalid;  // the accepting thread no longer touches it
    }
    if (!peerClosed) ::shutdown(s, net::kShutWrite);  // let the peer read what was sent
    net::Close(s);
    {
      std::lock_guard lock(mu);
      --open;
      if (self->leaving) --leaving;
      if (peerClosed) ++closedByPeer;
      self->done = true;
    }
    cv.notify_all();
  }

  // A request as its bytes arrive: the header first, then the payload, whose
  // memory grows with what has arrived (at most twice that, and never past
  // the announced length), charged to the server's memory bound.
  struct Incoming {
    uint8_t head[kHeaderSize];
    size_t headHave = 0;
    MessageHeader header;
    std::vector<uint8_t> payload;  // size(): the memory held; payloadHave of it filled
    size_t payloadHave = 0;
    size_t charged = 0;
    std::vector<size_t> reads;
    uint64_t lastRead = 0;  // the receive that last gave this request bytes
  };

  // Payload memory of a connection that no request needs beyond this is
  // given back after the request (with the allocator's pages, where it can).
  static constexpr size_t kKeepPayload = 64 * 1024;
  // Each connection's receive block: what one recv() reads at most while no
  // payload is waiting for its bytes; also what a request may hold without
  // being charged.
  static constexpr size_t kBlock = 64 * 1024;

  // Makes room in in.payload for n more bytes (n > 0); false when the
  // server's memory bound says no. While the payload moves to its bigger
  // block both blocks count.
  bool Grow(Incoming& in, size_t n) {
    const size_t need = in.payloadHave + n;
    if (need <= in.payload.size()) return true;
    const size_t announced = in.header.length - kHeaderSize;
    auto chargeable = [](size_t size) { return size > kBlock ? size - kBlock : 0; };
    for (size_t target : {std::min(announced, std::max({need, 2 * in.payloadHave, kBlock})), need}) {
      const size_t charge = chargeable(target);
      if (charge > 0 && !Charge(charge)) continue;
      in.payload.resize(target);
      Release(in.charged);
      in.charged = charge;
      return true;
    }
    return false;
  }

  // Counts n bytes of the request as come with receive number `receive`
  // (the reads it arrived in, as the request log shows them).
  static void CountRead(Incoming& in, uint64_t receive, size_t n) {
    if (in.reads.empty() || in.lastRead != receive) in.reads.push_back(0);
    in.reads.back() += n;
    in.lastRead = receive;
  }

  // Takes up to n bytes from p for the request and says how many it took;
  // *broken when the stream can't be followed (a header that is not a
  // message's, or no memory for the payload).
  size_t Take(Incoming& in, uint64_t receive, const uint8_t* p, size_t n, bool* complete, bool* broken) {
    size_t used = 0;
    if (in.headHave < kHeaderSize) {
      used = std::min(n, kHeaderSize - in.headHave);
      std::memcpy(in.head + in.headHave, p, used);
      in.headHave += used;
      if (in.headHave == kHeaderSize) {
        in.header = DecodeHeader(in.head);
        if (in.header.length < kHeaderSize || in.header.length - kHeaderSize > options.maxRequestPayload) {
          *broken = true;
          return used;
        }
      }
    }
    if (in.headHave == kHeaderSize && used < n) {
      const size_t left = in.header.length - kHeaderSize - in.payloadHave;
      const size_t more = std::min(n - used, left);
      if (more > 0) {
        if (!Grow(in, more)) {
          *broken = true;
          return used;
        }
        std::memcpy(in.payload.data() + in.payloadHave, p + used, more);
        in.payloadHave += more;
        used += more;
      }
    }
    if (used > 0) CountRead(in, receive, used);
    *complete = in.headHave == kHeaderSize && in.payloadHave == in.header.length - kHeaderSize;
    return used;
  }

  void ServeRequests(net::Socket s, int index, const std::array<uint8_t, 16>& peer, Conn& self,
                     bool& peerClosed) {
    std::vector<uint8_t> block(kBlock);
    size_t blockAt = 0, blockEnd = 0;  // received bytes not yet taken
    uint64_t receives = 0;
    Incoming in;
    bool mute = false, serverCloses = false;
    int64_t heard = Now();  // the idle time-out runs from here
    bool busy = false;      // as self.busy, which is under mu
    struct ReleaseAtEnd {
      Impl* m;
      Incoming* in;
      ~ReleaseAtEnd() { m->Release(in->charged); }
    } releaseOnExit{this, &in};

    while (!stopping && !serverCloses) {
      // Handle every complete request already received.
      while (!mute && blockAt < blockEnd) {
        bool complete = false, broken = false;
        blockAt += Take(in, receives, block.data() + blockAt, blockEnd - blockAt, &complete, &broken);
        if (broken) {
          serverCloses = true;  // no way to find the next message
          break;
        }
        if (!complete) continue;
        if (Handle(s, index, peer, in, &heard, &mute, &serverCloses, &peerClosed)) break;
      }
      if (serverCloses) break;
      if (blockAt == blockEnd) blockAt = blockEnd = 0;
      if (busy && !mute && blockAt == blockEnd && in.headHave == 0) {
        // Every request received is answered: the place may go to a
        // newcomer once the time-out has passed without another.
        std::lock_guard lock(mu);
        self.busy = busy = false;
        self.quietSince = Now();
      }

      pollfd p{s, POLLIN, 0};
      if (net::Poll(&p, 1, kPollMs) <= 0) {
        if (self.leaving) break;
        if (options.idleTimeoutMs > 0 && Now() - heard > options.idleTimeoutMs * 1000000) break;
        continue;
      }
      if (!busy) {
        // From here until its reply is out, this connection keeps its place;
        // unless it has just been given away, before these bytes came.
        std::lock_guard lock(mu);
        if (self.leaving) break;
        self.busy = self.spoke = busy = true;
      }
      // While a payload waits for its bytes, they go straight into it, up
      // to what it still lacks; otherwise into the receive block.
      uint8_t* into = block.data() + blockEnd;
      size_t room = block.size() - blockEnd;
      const bool direct = !mute && blockAt == blockEnd && in.headHave == kHeaderSize &&
                          in.header.length - kHeaderSize - in.payloadHave > kBlock;
      if (direct) {
        const size_t left = in.header.length - kHeaderSize - in.payloadHave;
        if (!Grow(in, std::min(left, kBlock))) break;
        into = in.payload.data() + in.payloadHave;
        room = std::min(left, in.payload.size() - in.payloadHave);
      }
      long n = net::RecvSome(s, into, room);
      if (n == -2) continue;
      if (n <= 0) {
        peerClosed = true;
        break;
      }
      ++receives;
      heard = Now();
      if (mute) continue;  // a silenced connection only waits for the end
      if (direct) {
        CountRead(in, receives, static_cast<size_t>(n));
        in.payloadHave += static_cast<size_t>(n);
        if (in.payloadHave == in.header.length - kHeaderSize)
          Handle(s, index, peer, in, &heard, &mute, &serverCloses, &peerClosed);
      } else {
        blockEnd += static_cast<size_t>(n);
      }
    }
  }

  // Answers the complete request in `in` and starts the next one; true when
  // the connection stops reading requests (muted, closing or gone). The
  // idle clock (*heard) starts again once the reply is out: the server's
  // turn is not the peer's silence.
  bool Handle(net::Socket s, int index, const std::array<uint8_t, 16>& peer, Incoming& in, int64_t* heard,
              bool* mute, bool* serverCloses, bool* peerClosed) {
    const bool large = in.payload.size() > kKeepPayload;
    Request rq;
    rq.connection = index;
    rq.header = in.header;
    in.payload.resize(in.payloadHave);
    rq.payload = std::move(in.payload);
    rq.reads = std::move(in.reads);
    if (options.keepRequests) {
      // Recorded before the reply goes out, so whoever has the reply can
      // already find the request.
      {
        std::lock_guard lock(requestsMu);
        requests.push_back(rq);
      }
      requestsCv.notify_all();
    }
    After a;
    {
      const Reply reply = Choose(rq, peer);
      Tell(rq, reply);
      a = Answer(s, rq, reply);
    }
    rq = Request{};
    Release(in.charged);
    in = Incoming{};
    if (large) support::ReturnFreeMemory();
    *heard = Now();
    if (a == After::Mute) *mute = true;
    if (a == After::Close) *serverCloses = true;
    if (a == After::PeerGone) *peerClosed = *serverCloses = true;
    return a != After::Continue;
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() { Stop(); }

bool Server::Start() {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  if (m.running) return false;
  if (!m.winsockStarted) {
    if (!net::Startup()) return false;
    m.winsockStarted = true;
  }
  // A request of many megabytes must not leave its pages with the process.
  support::PreferMappedLargeBlocks();
  if (!m.OpenListeners()) {
    net::Cleanup();
    m.winsockStarted = false;
    return false;
  }
  m.stopping = false;
  m.running = true;
  m.acceptThread = std::thread(&Impl::AcceptLoop, &m);
  return true;
}

void Server::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.running) return;
    m.stopping = true;
  }
  m.cv.notify_all();
  m.acceptThread.join();
  std::list<Impl::Conn> all;
  {
    std::lock_guard lock(m.mu);
    all.swap(m.conns);
  }
  for (auto& c : all) c.thread.join();  // each notices `stopping` within one poll period
  std::lock_guard lock(m.mu);
  for (auto s : m.listeners) net::Close(s);
  m.listeners.clear();
  m.running = false;
  if (m.winsockStarted) {
    net::Cleanup();
    m.winsockStarted = false;
  }
}

uint16_t Server::port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}

void Server::SetVersion(int32_t major, int32_t minor, int32_t build, int32_t revision) {
  std::unique_lock lock(impl_->scriptMu);
  impl_->version = {major, minor, build, revision};
}

void Server::Script(int32_t opcode, Reply r) {
  std::unique_lock lock(impl_->scriptMu);
  impl_->standing[opcode] = std::move(r);
}

void Server::ScriptOnce(int32_t opcode, Reply r) {
  std::unique_lock lock(impl_->scriptMu);
  impl_->once[opcode].push_back(std::move(r));
  ++impl_->queued;
}

void Server::ScriptNext(Reply r) {
  std::unique_lock lock(impl_->scriptMu);
  impl_->next.push_back(std::move(r));
  ++impl_->queued;
}

void Server::ClearScripts() {
  std::unique_lock lock(impl_->scriptMu);
  impl_->next.clear();
  impl_->once.clear();
  impl_->queued = 0;
  impl_->standing.clear();
}

void Server::SetHandler(Handler fn) {
  auto h = fn ? std::make_shared<const Handler>(std::move(fn)) : nullptr;
  std::unique_lock lock(impl_->scriptMu);
  impl_->handler = std::move(h);
}

void Server::SetObserver(Observer fn) {
  auto o = fn ? std::make_shared<const Observer>(std::move(fn)) : nullptr;
  std::unique_lock lock(impl_->scriptMu);
  impl_->observer = std::move(o);
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(impl_->requestsMu);
  return impl_->requests;
}

std::vector<Request> Server::RequestsWithOpcode(int32_t opcode) const {
  std::lock_guard lock(impl_->requestsMu);
  std::vector<Request> out;
  for (const auto& r : impl_->requests)
    if (r.header.opcode == opcode) out.push_back(r);
  return out;
}

void Server::ClearRequests() {
  std::lock_guard lock(impl_->requestsMu);
  impl_->requests.clear();
}

bool Server::WaitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock lock(impl_->requestsMu);
  return impl_->requestsCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return impl_->requests.size() >= count; });
}

int Server::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

int Server::OpenConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open - impl_->leaving;
}

bool Server::WaitForClosedConnections(int count, int timeoutMs) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return impl_->closedByPeer >= count; });
}

}  // namespace dbwire::testserver
