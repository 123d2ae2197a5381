// A scriptable stand-in for the database server, listening on loopback
// unless told otherwise.
//
// The integration tests and the demo talk to it over real TCP so that the
// client's socket code runs exactly as it would against a real server: every
// request is read in full, recorded, and answered with one reply chosen from
// (in this order) the handler, the queued scripts, the standing scripts and the
// built-in defaults. Faults let a test cut a reply short, split it into small
// pieces or withhold it altogether.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbwire/support/header.h"
#include "dbwire/support/opcodes.h"

namespace dbwire::testserver {

// The 56-byte header that starts every message in both directions, and its
// codec: the tools' one.
using support::DecodeHeader;
using support::EncodeHeader;
using support::kHeaderSize;
using support::MessageHeader;
// The opcodes the server itself answers, from the decoding table.
using support::opcodes::kOpHello;
using support::opcodes::kOpLogoffUser;
using support::opcodes::kOpVersionQuery;
// A request announcing more payload than this is treated as garbage and its
// connection is closed, so that a corrupt length can't make us allocate wildly.
inline constexpr uint32_t kMaxRequestPayload = 64u * 1024u * 1024u;

enum class Fault {
  None,
  CloseAtOnce,      // close the connection without replying
  CloseAfterBytes,  // send the first faultBytes bytes of the encoded reply, then close
  Pieces,           // send the reply in pieces of faultBytes bytes, ~1 ms apart, each flushed
  Silent,           // send nothing; the connection stays open (and mute) until Stop or the peer closes
};

struct Reply {
  int32_t status = 0, param1 = 0, param2 = 0, param3 = 0;
  std::optional<uint32_t> payloadLength{};  // header field; default payload.size()
  std::optional<uint32_t>
      length{};  // header field; default 56 + payload.size() (the bytes sent stay 56 + payload.size())
  std::optional<std::array<uint8_t, 16>> clientAddress{};  // default zeros, for Hello the peer's address
  std::optional<int32_t> clientId{};                       // default 0, for Hello the connection's number
  std::vector<uint8_t> payload{};
  Fault fault = Fault::None;
  size_t faultBytes = 0;
  int delayMs = 0;  // wait this long before replying (cut short by Stop)
};

// One request as it arrived.
struct Request {
  int connection = 0;  // 0-based index of the accepted connection
  MessageHeader header;
  std::vector<uint8_t> payload;
  // For each recv() that delivered bytes of this request, how many of its bytes
  // came with that call. As long as a client sends one request at a time (no
  // bytes of the next request in the same recv) these are the recv() sizes.
  std::vector<size_t> reads;
};

// The version a version query is answered with by default: the build's
// server version (DBWIRE_SERVER_VERSION), which the library's file carries.
std::array<int32_t, 4> DefaultVersion();

struct Options {
  bool ipv4 = true;
  bool ipv6 = false;
  uint16_t port = 0;  // 0: an ephemeral port
  std::array<int32_t, 4> version = DefaultVersion();
  // A numeric IPv4 or IPv6 address to listen on instead of loopback (its
  // family replaces ipv4/ipv6); empty: loopback. Never a name to resolve.
  std::string listenAddress;
  // Limits on what clients can make the server hold. A request announcing
  // more payload than maxRequestPayload closes its connection; a connection
  // beyond maxConnections open at once is closed as soon as it is accepted
  // (0: no limit; and see idleTimeoutMs).
  uint32_t maxRequestPayload = kMaxRequestPayload;
  size_t maxConnections = 0;
  // What all requests still being received may hold together: a request's
  // memory grows as its bytes arrive (never from the length it announces),
  // and a connection whose next bytes would take the total past this is
  // closed (0: no limit).
  size_t maxMemory = 0;
  // A connection that sends nothing for this long, idle between requests or
  // in the middle of one, is closed (0: never). While a reply is delayed or
  // going out the clock does not run. With it on, a full server gives a
  // newcomer the place of a connection not in use (it has sent nothing since
  // it came, or nothing for the whole time-out; the one quiet the longest);
  // one with a request in progress or that sent one within the time-out
  // keeps its place, and when none can give its place the newcomer is
  // refused as without it.
  int64_t idleTimeoutMs = 0;
  // Keep every request for Requests() and the Wait functions. A long-running
  // server turns it off, or its memory would grow with every request.
  bool keepRequests = true;
};

using Handler = std::function<std::optional<Reply>(const Request&)>;
// Told about every request together with the reply chosen for it (faults and
// delays included), on the connection's thread, before the reply goes out.
using Observer = std::function<void(const Request&, const Reply&)>;

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on 127.0.0.1 and/or ::1 (both on the same port when both
  // are asked for), or on listenAddress, and starts accepting. False when the
  // address is not numeric, a socket can't be set up or the server is already
  // running.
  bool Start();
  // Closes the listeners and every connection and joins all threads. Idempotent.
  // Must not be called from inside a handler.
  void Stop();
  uint16_t port() const;

  void SetVersion(int32_t major, int32_t minor, int32_t build, int32_t revision);
  void Script(int32_t opcode, Reply r);      // standing reply for every later request with that opcode
  void ScriptOnce(int32_t opcode, Reply r);  // next request with that opcode (FIFO), before any standing reply
  void ScriptNext(Reply r);                  // next request of any opcode (FIFO), before everything above
  void ClearScripts();
  // Asked first for each request, on the connection's thread and without any
  // lock held; std::nullopt falls through to the scripts and defaults. An
  // exception thrown by it also falls through.
  void SetHandler(Handler fn);
  // Exceptions thrown by it are swallowed.
  void SetObserver(Observer fn);

  std::vector<Request> Requests() const;  // in arrival order
  std::vector<Request> RequestsWithOpcode(int32_t opcode) const;
  void ClearRequests();
  bool WaitForRequests(size_t count, int timeoutMs) const;  // true once at least count are recorded

  int ConnectionCount() const;      // accepted and served so far
  int OpenConnectionCount() const;  // neither side has closed yet
  // True once at least count connections have been closed by the peer (a close
  // made by this server, e.g. by a fault, doesn't count).
  bool WaitForClosedConnections(int count, int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbwire::testserver
