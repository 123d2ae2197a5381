#include "transport/db_handler.h"
#include "transport/exchange_observer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "transport/alloc.h"

namespace dbwire {

namespace {
// The first handler of a process sends clientTag 289, the next 290, and so
// on.
std::uint32_t gInstanceCounter = 289;

// Reply payloads up to this size are allocated whole before they arrive.
constexpr std::uint32_t kEagerPayloadBytes = 1u << 20;

// Just beyond the largest mmap threshold that glibc's malloc adapts to (32
// MiB on 64-bit systems): a block at least this large is always a mapping.
constexpr std::uint32_t kMappedGrowthBytes = (32u << 20) + (1u << 16);

// The connection's receive block starts at this size and doubles as larger
// replies need it, up to kReceiveBlockBytes.
constexpr std::uint32_t kReceiveBlockStart = 4096;
}  // namespace

namespace {
// The two send calls of an exchange: one that waits while the send buffer is
// full, and one that takes only what fits now.
struct SendCalls {
  platform::IoResult (*waiting)(platform::Socket, const platform::ConstSpan*, int);
  platform::IoResult (*now)(platform::Socket, const platform::ConstSpan*, int);
};
constexpr SendCalls kKernelSends{platform::SendSpans, platform::SendSpansNow};
}  // namespace

#ifdef DBWIRE_TEST_HOOKS
namespace {
// The test builds' seam: SetSendForTesting puts one function in place of
// both send calls.
SendCalls gSendSeam = kKernelSends;
int gUnacknowledgedLimitMs = 0;
const SendCalls& Sends() noexcept { return gSendSeam; }
}  // namespace
void DbHandler::SetSendForTesting(SendFn fn) noexcept { gSendSeam = fn ? SendCalls{fn, fn} : kKernelSends; }
void DbHandler::SetUnacknowledgedLimitForTesting(int milliseconds) noexcept {
  gUnacknowledgedLimitMs = milliseconds;
}
int UnacknowledgedLimitMs() noexcept {
  return gUnacknowledgedLimitMs > 0 ? gUnacknowledgedLimitMs : kUnacknowledgedLimitMs;
}
#else
namespace {
// Elsewhere the kernel's, called directly.
constexpr const SendCalls& Sends() noexcept { return kKernelSends; }
}  // namespace
int UnacknowledgedLimitMs() noexcept { return kUnacknowledgedLimitMs; }
#endif

// ---- Message -----------------------------------------------------------------

Message& Message::Attach(const void* data, std::int64_t n) {
  if (n == 0) return *this;
  if (n < 0 || data == nullptr || spanCount == kMaxSpans ||
      header.length + static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max()) {
    invalid = true;
    return *this;
  }
  spans[spanCount++] = {data, static_cast<std::size_t>(n)};
  header.length += static_cast<std::uint32_t>(n);
  header.payloadLength += static_cast<std::uint32_t>(n);
  return *this;
}

Message& Message::AttachText(const char* text) {
  if (text == nullptr) {
    invalid = true;
    return *this;
  }
  return Attach(text, static_cast<std::int64_t>(std::strlen(text)) + 1);
}

// ---- Reply -------------------------------------------------------------------

void Reply::ReleasePayload() {
  if (payload != nullptr && !borrowed) FreeBlock(payload);
  payload = nullptr;
  borrowed = false;
  received = 0;
}

std::uint8_t* Reply::TakePayload() {
  std::uint8_t* p = payload;
  if (borrowed && p != nullptr) {
    // The connection's block stays with the connection; the caller gets a
    // copy. (The operations that hand a block over receive into their own.)
    p = static_cast<std::uint8_t*>(AllocResultBlock(received));
    if (p != nullptr && received > 0) std::memcpy(p, payload, received);
  }
  payload = nullptr;
  borrowed = false;
  received = 0;
  return p;
}

// ---- DbHandler -----------------------------------------------------------------

DbHandler::DbHandler(std::uint32_t processId) {
  template_.length = kHeaderSize;
  template_.opcode = -1;
  template_.clientTag = processId + gInstanceCounter * 65536u;
  ++gInstanceCounter;
}

DbHandler::~DbHandler() {
  Disconnect();
  FreeBlock(receiveBlock_);
}

void DbHandler::Disconnect() noexcept {
  // No cancel may shut the socket once it is closed: its number may be
  // given to another file at once.
  call_->LeaveWire();
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
  stalls_.Forget();
  waitLimitMs_ = 0;
  inExchange_.store(false, std::memory_order_relaxed);
}

bool DbHandler::DisconnectIfCut() noexcept {
  if (!inExchange_.load(std::memory_order_relaxed)) return false;
  Disconnect();
  call_->Reset();  // the thread that ended in the call ends it no more
  return true;
}

// ---- time limits and cancel ------------------------------------------------------

namespace {
std::int64_t Deadline(std::int32_t ms) noexcept {
  const std::int64_t d = platform::MonotonicNanos() + std::int64_t{ms} * 1000000;
  return d != 0 ? d : 1;
}
}  // namespace

// A call with a limit, or the first call without one after a call that set
// the socket's wait limit (which then goes).
__attribute__((noinline, cold)) void DbHandler::StartCallLimit(std::int32_t ms) noexcept {
  if (ms > 0) {
    deadline_ = Deadline(ms);
    return;
  }
  deadline_ = 0;
  if (Connected()) platform::SetWaitLimit(socket_, 0);
  waitLimitMs_ = 0;
}

// The end of a call that a cancel marked (or raced).
__attribute__((noinline, cold)) std::int32_t DbHandler::CancelledCall(std::int32_t r) noexcept {
  const std::uint32_t word = call_->EndAfterCancel();
  if (!(word & CallState::kCancelled)) return r;
  // Bytes went out: the cancel may have shut the socket at any point of
  // the stream, also after the last reply was read.
  if ((word & CallState::kPhase) == CallState::kOnWire) {
    Disconnect();
    return ErrCancelled;
  }
  // Not on the wire: nothing was sent (the exchange refused, ErrCancelled,
  // with the connection kept), or the connection is closed already.
  return r;
}

std::int64_t DbHandler::BeginConnectLimit() noexcept {
  const std::int64_t saved = deadline_;
  const std::int32_t ms = connectMs_.load(std::memory_order_relaxed);
  deadline_ = ms > 0 ? Deadline(ms) : 0;
  return saved;
}

void DbHandler::EndConnectLimit(std::int64_t saved) noexcept {
  deadline_ = saved;
  if (saved == 0 && waitLimitMs_ != 0 && Connected()) {
    platform::SetWaitLimit(socket_, 0);
    waitLimitMs_ = 0;
  }
}

int DbHandler::RemainingMs() const noexcept {
  if (deadline_ == 0) return 0;
  const std::int64_t left = deadline_ - platform::MonotonicNanos();
  return left <= 0 ? -1 : static_cast<int>((left + 999999) / 1000000);
}

bool DbHandler::BoundWait() noexcept {
  int want = RemainingMs();
  if (want < 0) {
    stopped_ = ErrTimedOut;
    return false;
  }
  // The stall watch wakes its waits too: the shorter of the two, set at
  // each wait (the watch sets the socket's limit itself when it starts).
  if (stalls_.watching()) {
    want = std::min(want, std::max(1, UnacknowledgedLimitMs() / 8));
    waitLimitMs_ = -1;
  }
  // Set again only when it is off by more than a little, so that a long
  // transfer costs a few system calls and a short call none.
  const int slack = std::clamp(want / 20, 1, 20);
  if (waitLimitMs_ <= 0 || waitLimitMs_ > want + slack || waitLimitMs_ < want - slack)
    waitLimitMs_ = platform::SetWaitLimit(socket_, want) == 0 ? want : -1;
  return true;
}

__attribute__((noinline)) std::int32_t DbHandler::Stopped(std::int32_t r) noexcept {
  std::int32_t why = stopped_;
  stopped_ = 0;
  if (why == 0 && deadline_ != 0 && r == SocketErrorCode(platform::kWsaWaitExpired)) why = ErrTimedOut;
  if (call_->Cancelled()) why = ErrCancelled;
  if (why == 0) return r;
  // The stream stopped at a point no one knows: the connection goes.
  Disconnect();
  return why;
}

#ifdef DBWIRE_TEST_HOOKS
void DbHandler::AdoptSocketForTesting(platform::Socket s, std::uint32_t sendBufferSize,
                                      std::uint32_t receiveBufferSize) {
  Disconnect();
  socket_ = s;
  call_->Publish(s);
  sendBufferSize_ = sendBufferSize;
  receiveBufferSize_ = receiveBufferSize;
}
#endif

Message DbHandler::NewMessage(std::int32_t opcode) const {
  Message m;
  m.header = template_;
  m.header.opcode = opcode;
  return m;
}

std::int32_t DbHandler::Exchange(const Message& request, Reply& reply, ReplyInto into, std::uint32_t keep) {
  if (!Connected()) return ErrNotConnected;
  if (request.invalid) return ErrNoMemory;
  // A call cancelled, or out of time, before its first byte keeps its
  // connection.
  if (!call_->EnterWire()) return ErrCancelled;
  if (deadline_ != 0 && RemainingMs() < 0) [[unlikely]]
    return ErrTimedOut;
  // An exchange that does not return is cut: its request may be half sent
  // or its reply half read, so the stream is out of step for good, the
  // connection is closed, and later calls on the handler give
  // ErrNotConnected. A thread cancelled while it waits in send or recv
  // unwinds, and closes it on the way. A thread that ends without unwinding
  // (it exits from a signal handler; on Windows, TerminateThread) leaves its
  // lock abandoned and inExchange_ set: whoever takes the lock over closes
  // it (DisconnectIfCut).
  struct CloseIfCut {
    DbHandler* handler;
    ~CloseIfCut() {
      if (handler) handler->Disconnect();
    }
  } cut{this};
  inExchange_.store(true, std::memory_order_relaxed);
  stalls_.Begin(request.header.length);
  std::int32_t r = SendMessage(request);
  stalls_.RequestDone(socket_, r == 0);
  if (r == 0) r = ReceiveMessage(reply, into, keep);
  cut.handler = nullptr;
  inExchange_.store(false, std::memory_order_relaxed);
  if (stalls_.End(socket_)) [[unlikely]]
    waitLimitMs_ = -1;  // the watch put the socket's back
  if (r != 0) [[unlikely]]
    r = Stopped(r);
  if (gObserveExchanges.load(std::memory_order_relaxed)) [[unlikely]]
    ObserveExchange(request, reply, r);
  return r;
}

// A server process that hangs while its host answers for it would keep the
// log-off waiting for ever, and with it FreeDbHandler, which an application
// calls to be rid of a connection. The wait is bounded because nothing
// follows it on this stream: the handler is destroyed whatever the result,
// and a server that answers late has the request all the same.
std::int32_t DbHandler::LogOff() {
  if (!Connected()) return ErrNotConnected;
  platform::SetWaitLimit(socket_, UnacknowledgedLimitMs());
  waitLimitMs_ = -1;
  Reply reply;
  std::int32_t r = Exchange(NewMessage(OpLogoffUser), reply, ReplyInto::ConnectionBlock, 0);
  if (r == SocketErrorCode(platform::kWsaEWOULDBLOCK)) r = SocketErrorCode(platform::kWsaETIMEDOUT);
  return r != 0 ? r : reply.header.status;
}

// One receive or gathered send: a watched wait that times out is checked
// (Stalled) and resumed, so the caller sees only data or a real failure.
platform::IoResult DbHandler::Recv(void* buffer, std::size_t size) {
  for (;;) {
    // A cancelled call reads no further: a peer that keeps sending would
    // keep a shut socket's receive queue from ever running dry.
    if (call_->Cancelled()) [[unlikely]]
      return -platform::kWsaECONNABORTED;
    if (deadline_ != 0 && !BoundWait()) [[unlikely]]
      return -platform::kWsaWaitExpired;
    platform::IoResult r = platform::Receive(socket_, buffer, size);
    if (r != -platform::kWsaWaitExpired || !WaitAgain()) return r;
    if (int e = Stalled()) return -e;
  }
}

platform::IoResult DbHandler::Send(const platform::ConstSpan* spans, int count) {
  if (stalls_.TrySendFirst()) {
    // Where the try waits too (Windows), it waits within the limit.
    if (deadline_ != 0 && !BoundWait()) [[unlikely]]
      return -platform::kWsaWaitExpired;
    platform::IoResult r = Sends().now(socket_, spans, count);
    if (r != -platform::kWsaEWOULDBLOCK) return r;
    stalls_.SendBufferFull(socket_);
    waitLimitMs_ = -1;
  }
  for (;;) {
    if (call_->Cancelled()) [[unlikely]]
      return -platform::kWsaECONNABORTED;
    if (deadline_ != 0 && !BoundWait()) [[unlikely]]
      return -platform::kWsaWaitExpired;
    platform::IoResult r = Sends().waiting(socket_, spans, count);
    if (r != -platform::kWsaWaitExpired || !WaitAgain()) return r;
    if (int e = Stalled()) return -e;
  }
}

// A wait that passed the socket's wait limit: whether to wait again (the
// stall watch's wake-up, or a deadline not reached yet where the socket can
// wait again; the next BoundWait tells).
bool DbHandler::WaitAgain() noexcept {
  if (deadline_ == 0) return stalls_.watching();
  if (!platform::kWaitResumable) {
    stopped_ = ErrTimedOut;
    return false;
  }
  return true;
}

// The stall watch's look at a wait that woke: 0 or the error that ends it.
int DbHandler::Stalled() noexcept {
  if (!stalls_.watching()) return 0;
  const int e = stalls_.Stalled(socket_);
  waitLimitMs_ = -1;
  return e;
}

// Sends the whole message, header and payload runs, with one gathered write
// straight from where the bytes lie: nothing is copied, and TCP carries no
// message boundaries, so no byte on the wire depends on how the kernel is
// offered them, and the server is woken once per request rather than once
// per send-buffer-sized piece. A call that takes fewer bytes than offered is
// followed by the rest, even inside the header.
std::int32_t DbHandler::SendMessage(const Message& message) {
  platform::ConstSpan runs[kMaxSpans + 1];
  if constexpr (kHeaderIsWireLayout) {
    runs[0] = {&message.header, kHeaderSize};
    // A header-only message that the kernel takes whole: nothing to track.
    if (message.spanCount == 0 && deadline_ == 0) {
      // A header alone is never watched (see Send): straight to the kernel.
      platform::IoResult r = Sends().waiting(socket_, runs, 1);
      if (r == static_cast<platform::IoResult>(kHeaderSize)) return 0;
      if (r <= 0) return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrNotConnected;
      return SendRest(runs, 1, static_cast<std::uint64_t>(r));
    }
  }
  HeaderBytes head;
  if constexpr (!kHeaderIsWireLayout) {
    EncodeHeader(message.header, head.data());
    runs[0] = {head.data(), head.size()};
  }
  for (int i = 0; i < message.spanCount; ++i) runs[i + 1] = message.spans[i];
  return SendRest(runs, message.spanCount + 1, 0);
}

// Sends the runs from byte `taken` on (the bytes a first call already took),
// in gathered writes until all are taken. Out of line, as ReadHeaderRest.
__attribute__((noinline)) std::int32_t DbHandler::SendRest(platform::ConstSpan* next, int left,
                                                           std::uint64_t taken) {
  for (;;) {
    // Skip the runs taken whole, then the taken part of the next.
    while (left > 0 && taken >= next->size) {
      taken -= next->size;
      ++next;
      --left;
    }
    if (left == 0) return 0;
    next->data = static_cast<const std::uint8_t*>(next->data) + taken;
    next->size -= static_cast<std::size_t>(taken);
    platform::IoResult r = Send(next, left);
    if (r <= 0) return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrNotConnected;
    taken = static_cast<std::uint64_t>(r);
  }
}

std::int32_t DbHandler::Drain(std::uint64_t bytes) {
  std::uint8_t spare[4096];
  std::uint8_t* sink =
      ConnectionBlock(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, kReceiveBlockBytes)));
  const std::size_t piece = sink ? receiveBlockSize_ : sizeof spare;
  if (sink == nullptr) sink = spare;
  while (bytes > 0) {
    platform::IoResult r = Recv(sink, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, piece)));
    if (r <= 0) return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrPeerClosed;
    bytes -= static_cast<std::uint64_t>(r);
  }
  return 0;
}

// A reply whose data had no room: its header is kept, so that the
// operations that report a length or a value even when the caller's block
// cannot be made still can, and the result is ErrNoMemory.
std::int32_t DbHandler::DroppedPayload(Reply& reply, const MessageHeader& header) {
  reply.ReleasePayload();
  reply.header = header;
  reply.payloadDropped = true;
  return ErrNoMemory;
}

// Reads exactly n payload bytes into block: the result of the first read
// that fails, ErrPeerClosed when the peer closes before they are all in.
std::int32_t DbHandler::ReadPayload(std::uint8_t* block, std::uint32_t n) {
  for (std::uint32_t have = 0; have < n;) {
    platform::IoResult r = Recv(block + have, n - have);
    if (r <= 0) return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrPeerClosed;
    have += static_cast<std::uint32_t>(r);
  }
  return 0;
}

// The connection's receive block, at least n bytes (n <= kReceiveBlockBytes);
// null when it cannot grow to that. It only ever grows, in doublings, so a
// connection whose replies vary in size allocates a few times at most.
std::uint8_t* DbHandler::ConnectionBlock(std::uint32_t n) {
  if (receiveBlockSize_ >= n) return receiveBlock_;
  std::uint32_t size = receiveBlockSize_ ? receiveBlockSize_ : kReceiveBlockStart;
  while (size < n) size *= 2;
  size = std::min(size, kReceiveBlockBytes);
  auto* grown = static_cast<std::uint8_t*>(AllocBlock(size));
  if (grown == nullptr) return nullptr;
  FreeBlock(receiveBlock_);
  receiveBlock_ = grown;
  receiveBlockSize_ = size;
  return grown;
}

// Reads one reply: the 56 header bytes, then exactly the announced payload
// (ReceivePayload). Reading no more than the announced length leaves any
// further bytes in the stream rather than silently dropping them.
std::int32_t DbHandler::ReceiveMessage(Reply& reply, ReplyInto into, std::uint32_t keep) {
  if constexpr (kHeaderIsWireLayout) {
    // Straight into the reply's header. A read that fails part way leaves
    // some of its bytes there; no caller looks at a reply that failed.
    if (std::int32_t r = ReadHeader(reinterpret_cast<std::uint8_t*>(&reply.header)); r != 0) return r;
  } else {
    HeaderBytes head;
    if (std::int32_t r = ReadHeader(head.data()); r != 0) return r;
    reply.header = DecodeHeader(head.data());
  }
  if (reply.header.length < kHeaderSize) return ErrBadReply;
  if (reply.header.length > kHeaderSize) return ReceivePayload(reply, reply.header, into, keep);
  if (reply.payload != nullptr) reply.ReleasePayload();
  return 0;
}

// The 56 header bytes, over as many reads as TCP needs.
std::int32_t DbHandler::ReadHeader(std::uint8_t* head) {
  // The common case first: the whole header in one read, unwatched.
  if (!stalls_.watching() && deadline_ == 0) {
    const platform::IoResult first = platform::Receive(socket_, head, kHeaderSize);
    if (first == static_cast<platform::IoResult>(kHeaderSize)) return 0;
    if (first < 0) return SocketErrorCode(static_cast<int>(-first));
    // Part of it, or an empty read (which counts as the first one).
    return ReadHeaderRest(head, static_cast<std::size_t>(first), first == 0);
  }
  return ReadHeaderRest(head, 0, false);
}

// The rest of a header that the first read did not bring whole (or every
// read of a watched exchange); out of line, so that the header-only path
// keeps its few registers.
__attribute__((noinline)) std::int32_t DbHandler::ReadHeaderRest(std::uint8_t* head, std::size_t got,
                                                                 bool retried) {
  while (got < kHeaderSize) {
    platform::IoResult r = Recv(head + got, kHeaderSize - got);
    if (r < 0) return SocketErrorCode(static_cast<int>(-r));
    if (r == 0) {
      // An empty first read is retried once; a second one is the close.
      if (got == 0 && !retried) {
        retried = true;
        continue;
      }
      return got == 0 ? ErrNotConnected : ErrBadReply;
    }
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

// The payload of a reply whose header is in: into the connection's receive
// block when the caller only copies the data out or drops it (see
// ReplyInto), otherwise straight into a block of its own that may later be
// handed to the caller. Of a reply into the connection's block only the
// first `keep` bytes are kept: a caller that can take 16 bytes never makes
// the library hold the gigabytes a server sends after them. Kept apart from
// the header-only path, which it would otherwise slow down with its set-up.
__attribute__((noinline)) std::int32_t DbHandler::ReceivePayload(Reply& reply, const MessageHeader header,
                                                                 ReplyInto into, std::uint32_t keep) {
  const std::uint32_t payloadBytes = header.length - kHeaderSize;
  const std::uint32_t kept = into == ReplyInto::ConnectionBlock ? std::min(payloadBytes, keep) : payloadBytes;
  std::uint8_t* block = nullptr;
  bool borrowed = false;
  if (into == ReplyInto::ConnectionBlock && kept == payloadBytes && payloadBytes <= kReceiveBlockBytes) {
    block = ConnectionBlock(payloadBytes);
    if (block == nullptr) {
      Drain(payloadBytes);
      return DroppedPayload(reply, header);
    }
    if (std::int32_t r = ReadPayload(block, payloadBytes); r != 0) return r;
    borrowed = true;
  } else {
    if (kept > 0) {
      if (std::int32_t r = ReadGrowing(kept, payloadBytes, &block); r != 0) {
        if (r == ErrNoMemory) return DroppedPayload(reply, header);
        return r;
      }
    }
    if (kept < payloadBytes) {
      if (std::int32_t r = Drain(payloadBytes - kept); r != 0) {
        FreeBlock(block);
        return r;
      }
    }
  }
  reply.ReleasePayload();
  reply.header = header;
  reply.payload = block;
  reply.borrowed = borrowed;
  reply.received = kept;
  return 0;
}

// Reads the first n bytes of a payload of payloadBytes into a block of its
// own (*block). The length comes from the peer: the block is allocated whole
// only up to a bound and grows as the bytes actually arrive, so a reply that
// announces gigabytes and sends nothing costs no more than the bound. One
// byte more than the data: the terminator of a result block (see
// AllocResultBlock), since this block may be handed to the caller.
// ErrNoMemory (with the whole payload read away, so the next request on
// this connection meets the start of its own reply) when a block cannot be
// had.
std::int32_t DbHandler::ReadGrowing(std::uint32_t n, std::uint32_t payloadBytes, std::uint8_t** block) {
  std::uint32_t capacity = std::min(n, kEagerPayloadBytes);
  auto* b = static_cast<std::uint8_t*>(AllocBlock(std::size_t{capacity} + 1));
  if (b == nullptr) {
    Drain(payloadBytes);
    return ErrNoMemory;
  }
  std::uint32_t have = 0;
  while (have < n) {
    if (have == capacity) {
      // The first growth goes past kMappedGrowthBytes: a block that large is
      // a mapping of its own in the C library's allocator whatever its
      // adaptive threshold, and realloc grows a mapping by moving its pages
      // (mremap) rather than copying the bytes. So a long reply is copied
      // once, its first part, however large it grows; the pages reserved
      // ahead are not touched until bytes arrive in them.
      std::uint32_t grown = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(n, std::max<std::uint64_t>(std::uint64_t{capacity} * 4, kMappedGrowthBytes)));
      auto* bigger = static_cast<std::uint8_t*>(GrowBlock(b, std::size_t{grown} + 1));
      if (bigger == nullptr) {
        FreeBlock(b);
        Drain(payloadBytes - have);
        return ErrNoMemory;
      }
      b = bigger;
      capacity = grown;
    }
    platform::IoResult r = Recv(b + have, capacity - have);
    if (r <= 0) {
      FreeBlock(b);
      return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrPeerClosed;
    }
    have += static_cast<std::uint32_t>(r);
  }
  b[n] = 0;
  *block = b;
  return 0;
}

std::atomic<bool> gObserveExchanges{false};

namespace {
thread_local ExchangeObserver* tObserver = nullptr;
}  // namespace

ExchangeObserver* CurrentExchangeObserver() noexcept { return tObserver; }
void SetExchangeObserver(ExchangeObserver* observer) noexcept { tObserver = observer; }

void ObserveExchange(const Message& request, const Reply& reply, std::int32_t result) noexcept {
  if (tObserver != nullptr) tObserver->OnExchange(request, reply, result);
}

}  // namespace dbwire
