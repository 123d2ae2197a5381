// One connection to the server. Every operation of the library is one
// exchange on it: a request message built from the handler's header template
// plus a payload of caller bytes, and the one reply read back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dbwire.h"
#include "platform/platform.h"
#include "transport/call_state.h"
#include "transport/stall_watch.h"
#include "transport/wire.h"

namespace dbwire {

struct ResolvedAddress;

inline constexpr std::uint16_t kDefaultPort = DBWIRE_DEFAULT_PORT;
inline constexpr std::int32_t OpLogoffUser = 18;
inline constexpr std::int32_t OpHello = 105;

// The most byte runs a request payload is made of (the four logon texts are
// the longest list).
inline constexpr int kMaxSpans = 6;

// Keep-alive timing of every connection (see DbHandler::SetKeepAliveTiming).
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 6;
// How long sent data may wait for its acknowledgement before the connection
// is given up: the time the keep-alive takes to declare a silent peer dead,
// so that a dead peer is found as fast whether or not data is in flight.
inline constexpr int kUnacknowledgedLimitMs =
    (kKeepAliveIdleSeconds + kKeepAliveProbes * kKeepAliveIntervalSeconds) * 1000;
// A request message: the header fields an operation sets, and its payload as
// a list of byte runs that are sent from where they lie (scatter-gather), so
// that no request payload is ever copied.
struct Message {
  MessageHeader header;
  platform::ConstSpan spans[kMaxSpans];  // the first spanCount are set
  int spanCount = 0;
  bool invalid = false;  // a payload run was refused (negative count, null source)

  // Appends n bytes at data to the payload (AttachPayload): length and
  // payloadLength grow by n. A negative n, a null source with a non-zero n or
  // a payload beyond the 32-bit length field marks the message invalid; it is
  // then refused with ErrNoMemory before anything is sent.
  Message& Attach(const void* data, std::int64_t n);
  // Appends a zero-terminated text with its zero byte (a null text is refused).
  Message& AttachText(const char* text);
};

// Where a reply's payload is received: a block of its own, which can be
// handed to the caller as it is (the new-block operations), or the
// connection's receive block, reused from call to call, for the replies whose
// data is copied out or dropped (in place, status only, integer).
enum class ReplyInto { OwnBlock, ConnectionBlock };
inline constexpr std::uint32_t kKeepAll = 0xFFFFFFFFu;

// The connection's receive block is kept up to this size: a larger reply of
// those that use it gets a block of its own for the one call. At most this
// much per connected handler (256 MiB for all 256 at worst), held from the
// first reply that needs it until the handler is freed.
inline constexpr std::uint32_t kReceiveBlockBytes = 1u << 20;

// A reply: the decoded header and the payload block.
class Reply {
 public:
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (payload != nullptr) ReleasePayload();
  }

  MessageHeader header;
  // The payload block (length - 56 bytes), or null when there is none.
  std::uint8_t* payload = nullptr;
  std::uint32_t received = 0;  // payload bytes in the block
  bool borrowed = false;       // the block is the connection's, not the reply's
  // The payload could not be kept (no memory for its block) and was read
  // away: the header is the reply's, the data is gone.
  bool payloadDropped = false;

  void ReleasePayload();
  // Hands the payload block over to the caller; the reply forgets it.
  std::uint8_t* TakePayload();
};

class DbHandler {
 public:
  explicit DbHandler(std::uint32_t processId);
  virtual ~DbHandler();
  DbHandler(const DbHandler&) = delete;
  DbHandler& operator=(const DbHandler&) = delete;

  bool Connected() const noexcept { return socket_ != platform::kInvalidSocket; }
  platform::Socket socket() const noexcept { return socket_; }

  // Opens the connection: parses and resolves the address, opens the socket,
  // exchanges the opening message. 0 or a result code.
  std::int32_t Connect(const char* address);

  // One exchange: sends the message (its header fields over the template's)
  // and reads the reply. 0 when a reply was read, whatever its status;
  // otherwise ErrNotConnected, ErrNoMemory (refused payload) or a transport
  // code, and reply is left empty. A reply into the connection's block keeps
  // only its first `keep` payload bytes (what the caller can take: its
  // capacity, or none); the rest is read and dropped.
  std::int32_t Exchange(const Message& request, Reply& reply, ReplyInto into = ReplyInto::OwnBlock,
                        std::uint32_t keep = kKeepAll);

  // The log-off before the handler is destroyed: OpLogoffUser, its reply's
  // status as the result (ErrNotConnected when not connected). Its reply is
  // waited for no longer than a dead peer is (UnacknowledgedLimitMs): then
  // the result is -20060, the time-out.
  std::int32_t LogOff();

  // For the holder of a lock that a thread left behind when it ended inside
  // a call (abandoned): closes the connection when that thread was in the
  // middle of an exchange on it (or of the opening one), whose request may
  // be half sent and whose reply is on its way or half read, so the stream
  // is out of step for good; later calls then give ErrNotConnected. True
  // when it closed it. Only while no live thread uses the handler.
  bool DisconnectIfCut() noexcept;

  // A message that starts as a copy of the header template.
  Message NewMessage(std::int32_t opcode) const;

  // The time limits in milliseconds (0: none): of a connect with its
  // opening message and version check, and of one export call. Atomic, so
  // that another thread may set them while a call runs (it then counts from
  // the next call).
  void SetLimits(std::int32_t connectMs, std::int32_t callMs) noexcept {
    connectMs_.store(connectMs, std::memory_order_relaxed);
    callMs_.store(callMs, std::memory_order_relaxed);
  }
  std::int32_t connectLimit() const noexcept { return connectMs_.load(std::memory_order_relaxed); }
  std::int32_t callLimit() const noexcept { return callMs_.load(std::memory_order_relaxed); }
  // Where DbwireCancel finds the calls on this handler: its number's state.
  // Until then (a handler of the transport tests) one of its own.
  void BindCallState(CallState* state) noexcept {
    call_ = state;
    call_->Publish(socket_);
  }

  // One export call on the handler (CallScope): its phase for DbwireCancel
  // and its deadline. BeginCall is false for a call inside another's, which
  // owns both. EndCall gives the call's result: ErrCancelled for a call
  // cancelled once bytes went out, whose connection is then closed.
  bool BeginCall() noexcept {
    if (!call_->Begin()) return false;
    // One branch for both: a limit (never negative), or a wait limit left
    // on the socket by an earlier call.
    const std::int32_t ms = callMs_.load(std::memory_order_relaxed);
    if ((ms | waitLimitMs_) != 0) [[unlikely]]
      StartCallLimit(ms);
    return true;
  }
  std::int32_t EndCall(std::int32_t r) noexcept {
    deadline_ = 0;
    if (call_->EndUncancelled()) [[likely]]
      return r;
    return CancelledCall(r);
  }
  // The connect limit in place of the call's deadline for a connect and its
  // version check; End puts the call's back.
  std::int64_t BeginConnectLimit() noexcept;
  void EndConnectLimit(std::int64_t saved) noexcept;

  std::int32_t logonResult = ErrBadHandle;

  const MessageHeader& headerTemplate() const noexcept { return template_; }
  std::uint16_t port() const noexcept { return port_; }
  std::uint32_t sendBufferSize() const noexcept { return sendBufferSize_; }
  std::uint32_t receiveBufferSize() const noexcept { return receiveBufferSize_; }

  // The exchange steps, public for the transport tests.
  std::int32_t SendMessage(const Message& message);
  std::int32_t ReceiveMessage(Reply& reply, ReplyInto into = ReplyInto::OwnBlock, std::uint32_t keep = kKeepAll);

#ifdef DBWIRE_TEST_HOOKS
  // Lets the transport tests drive the exchange over a socketpair, and see
  // (or shorten) every send call.
  using SendFn = platform::IoResult (*)(platform::Socket, const platform::ConstSpan*, int);
  static void SetSendForTesting(SendFn fn) noexcept;
  // Shortens the unacknowledged-data limit of the connections made from now
  // on (and of the stall watch), so a dead-peer test takes seconds; 0
  // restores kUnacknowledgedLimitMs.
  static void SetUnacknowledgedLimitForTesting(int milliseconds) noexcept;
  void AdoptSocketForTesting(platform::Socket s, std::uint32_t sendBufferSize, std::uint32_t receiveBufferSize);
#endif

 private:
  void KeepAliveTiming() noexcept;
  std::int32_t ConnectWithinLimit(const ResolvedAddress& to);
  void StartCallLimit(std::int32_t ms) noexcept;
  std::int32_t CancelledCall(std::int32_t r) noexcept;
  // Before a wait of a call with a deadline: false when the time is up
  // (stopped_ says so); otherwise the socket's wait limit is at most what
  // remains, give or take a little.
  bool BoundWait() noexcept;
  // A failed exchange of a call that timed out or was cancelled: its
  // result, and the connection closed.
  std::int32_t Stopped(std::int32_t r) noexcept;
  int RemainingMs() const noexcept;
  bool WaitAgain() noexcept;
  int Stalled() noexcept;
  platform::IoResult Recv(void* buffer, std::size_t size);
  std::int32_t ReadHeaderRest(std::uint8_t* head, std::size_t got, bool retried);
  platform::IoResult Send(const platform::ConstSpan* spans, int count);
  void Disconnect() noexcept;
  // Reads and drops bytes of a reply that are not kept, in pieces of at
  // most the connection's receive block: 0, or the failing read's result.
  std::int32_t Drain(std::uint64_t bytes);
  std::int32_t ReadGrowing(std::uint32_t n, std::uint32_t payloadBytes, std::uint8_t** block);
  std::int32_t ReadPayload(std::uint8_t* block, std::uint32_t n);
  std::int32_t ReadHeader(std::uint8_t* head);
  std::int32_t SendRest(platform::ConstSpan* next, int left, std::uint64_t taken);
  std::int32_t ReceivePayload(Reply& reply, MessageHeader header, ReplyInto into, std::uint32_t keep);
  std::uint8_t* ConnectionBlock(std::uint32_t n);
  static std::int32_t DroppedPayload(Reply& reply, const MessageHeader& header);

  platform::Socket socket_ = platform::kInvalidSocket;
  MessageHeader template_;
  std::uint32_t receiveBufferSize_ = 0;
  std::uint32_t sendBufferSize_ = 0;
  std::uint16_t port_ = kDefaultPort;
  // The receive block (see ReplyInto), null until a reply needs it.
  std::uint8_t* receiveBlock_ = nullptr;
  std::uint32_t receiveBlockSize_ = 0;
  StallWatch stalls_;
  // Set for the length of each exchange (and of the opening one), cleared
  // when it returns or unwinds: a plain store each way (relaxed), read only
  // by the holder of a lock that the exchanging thread abandoned.
  std::atomic<bool> inExchange_{false};
  CallState ownCall_;
  CallState* call_ = &ownCall_;
  std::atomic<std::int32_t> connectMs_{0};
  std::atomic<std::int32_t> callMs_{0};
  // The running call's deadline on the monotonic clock (ns), 0: none.
  std::int64_t deadline_ = 0;
  // The socket's wait limit as last set (0: none; -1: not known, set again).
  int waitLimitMs_ = 0;
  // ErrTimedOut once a wait found the deadline passed, for Stopped.
  std::int32_t stopped_ = 0;
};

// An export call on a handler, from its frame: EndCall on the way out.
class CallScope {
 public:
  explicit CallScope(DbHandler& h) noexcept : handler_(h), owner_(h.BeginCall()) {}
  ~CallScope() {
    if (owner_) handler_.EndCall(0);  // unwinding
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  std::int32_t End(std::int32_t r) noexcept {
    if (!owner_) return r;
    owner_ = false;
    return handler_.EndCall(r);
  }

 private:
  DbHandler& handler_;
  bool owner_;
};

// -(e + 10000) for the socket error number e.
inline std::int32_t SocketErrorCode(int e) noexcept { return -(e + 10000); }

}  // namespace dbwire
