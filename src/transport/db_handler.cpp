#include "transport/db_handler.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "transport/alloc.h"

namespace dbwire {

namespace {
// Starts at 289 so that clientTag values match what servers have always seen
// from the first handler of a process.
std::uint32_t gInstanceCounter = 289;

// Reply payloads up to this size are allocated whole before they arrive.
constexpr std::uint32_t kEagerPayloadBytes = 1u << 20;

// When the platform reports no send buffer size, chunks are capped here.
constexpr std::uint32_t kFallbackChunk = 64 * 1024;
}  // namespace

std::uint32_t InstanceCounterForTesting() noexcept { return gInstanceCounter; }

#ifdef DBWIRE_TEST_HOOKS
namespace {
DbHandler::SendFn gSend = nullptr;
}
void DbHandler::SetSendForTesting(SendFn fn) noexcept { gSend = fn; }
#define DBWIRE_SEND (gSend ? gSend : platform::SendSpans)
#else
#define DBWIRE_SEND platform::SendSpans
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
  FreeBlock(payload);
  payload = nullptr;
  received = 0;
}

std::uint8_t* Reply::TakePayload() {
  std::uint8_t* p = payload;
  payload = nullptr;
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

DbHandler::~DbHandler() { Disconnect(); }

void DbHandler::Disconnect() noexcept {
  if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
  socket_ = platform::kInvalidSocket;
}

#ifdef DBWIRE_TEST_HOOKS
void DbHandler::AdoptSocketForTesting(platform::Socket s, std::uint32_t sendBufferSize,
                                      std::uint32_t receiveBufferSize) {
  Disconnect();
  socket_ = s;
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

std::int32_t DbHandler::Exchange(const Message& request, Reply& reply) {
  if (!Connected()) return ErrNotConnected;
  if (request.invalid) return ErrNoMemory;
  // The one way out of an exchange that does not return is the unwind of a
  // thread cancelled while it waits in send or recv. Its request may be half
  // sent or its reply half read, so the stream is out of step for good: the
  // connection is closed, and later calls on the handler give
  // ErrNotConnected.
  struct CloseIfCut {
    DbHandler* handler;
    ~CloseIfCut() {
      if (handler) handler->Disconnect();
    }
  } cut{this};
  std::int32_t r = SendMessage(request);
  if (r == 0) r = ReceiveMessage(reply);
  cut.handler = nullptr;
  return r;
}

// Sends the header and the payload runs with gathered writes, each call
// offering at most sendBufferSize bytes: the chunks match what the server
// has always received, but no byte is copied on the way. A call that takes
// fewer bytes than offered is followed by the rest, even inside the header.
std::int32_t DbHandler::SendMessage(const Message& message) {
  HeaderBytes head;
  EncodeHeader(message.header, head.data());

  platform::ConstSpan all[kMaxSpans + 1];
  int count = 0;
  all[count++] = {head.data(), head.size()};
  std::uint64_t total = head.size();
  for (int i = 0; i < message.spanCount; ++i) {
    all[count++] = message.spans[i];
    total += message.spans[i].size;
  }

  const std::uint64_t chunkLimit = sendBufferSize_ ? sendBufferSize_ : kFallbackChunk;
  std::uint64_t sent = 0;
  int first = 0;              // first run with unsent bytes
  std::size_t firstSkip = 0;  // bytes of that run already sent
  while (sent < total) {
    // The runs that make up the next chunk, starting at the first unsent byte.
    platform::ConstSpan chunk[kMaxSpans + 1];
    int n = 0;
    std::uint64_t room = std::min<std::uint64_t>(chunkLimit, total - sent);
    for (int i = first; i < count && room > 0; ++i) {
      std::size_t skip = (i == first) ? firstSkip : 0;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(all[i].size - skip, room));
      if (take == 0) continue;
      chunk[n++] = {static_cast<const std::uint8_t*>(all[i].data) + skip, take};
      room -= take;
    }
    platform::IoResult r = DBWIRE_SEND(socket_, chunk, n);
    if (r < 0) return SocketErrorCode(static_cast<int>(-r));
    if (r == 0) return ErrNotConnected;
    sent += static_cast<std::uint64_t>(r);
    // Advance the cursor by what the call took.
    std::uint64_t advance = static_cast<std::uint64_t>(r);
    while (advance > 0 && first < count) {
      std::size_t left = all[first].size - firstSkip;
      if (advance < left) {
        firstSkip += static_cast<std::size_t>(advance);
        advance = 0;
      } else {
        advance -= left;
        ++first;
        firstSkip = 0;
      }
    }
  }
  return 0;
}

void DbHandler::Drain(std::uint64_t bytes) {
  std::uint8_t sink[4096];
  while (bytes > 0) {
    platform::IoResult r = platform::Receive(socket_, sink, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof sink)));
    if (r <= 0) return;
    bytes -= static_cast<std::uint64_t>(r);
  }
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

// Reads one reply: the 56 header bytes (over as many reads as TCP needs),
// then exactly the announced payload, straight into the block that may later
// be handed to the caller. Reading no more than the announced length leaves
// any further bytes in the stream rather than silently dropping them.
std::int32_t DbHandler::ReceiveMessage(Reply& reply) {
  HeaderBytes head;
  std::size_t got = 0;
  bool retried = false;
  while (got < head.size()) {
    platform::IoResult r = platform::Receive(socket_, head.data() + got, head.size() - got);
    if (r < 0) return SocketErrorCode(static_cast<int>(-r));
    if (r == 0) {
      // One retry on an empty first read, as the exchange has always done.
      if (got == 0 && !retried) {
        retried = true;
        continue;
      }
      return got == 0 ? ErrNotConnected : ErrBadReply;
    }
    got += static_cast<std::size_t>(r);
  }
  MessageHeader header = DecodeHeader(head.data());
  if (header.length < kHeaderSize) return ErrBadReply;

  const std::uint32_t payloadBytes = header.length - kHeaderSize;
  std::uint8_t* block = nullptr;
  if (payloadBytes > 0) {
    // The length comes from the peer: allocate it whole only up to a bound
    // and grow the block as the bytes actually arrive, so a reply that
    // announces gigabytes and sends nothing costs no more than the bound.
    // Large blocks grow in place (the allocator remaps their pages).
    std::uint32_t capacity = std::min(payloadBytes, kEagerPayloadBytes);
    block = static_cast<std::uint8_t*>(AllocBlock(capacity));
    if (block == nullptr) {
      // Read the payload away all the same, so the next request on this
      // connection meets the start of its own reply, not the rest of this one.
      Drain(payloadBytes);
      return DroppedPayload(reply, header);
    }
    std::uint32_t have = 0;
    while (have < payloadBytes) {
      if (have == capacity) {
        std::uint32_t grown = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(payloadBytes, std::uint64_t{capacity} * 4));
        auto* bigger = static_cast<std::uint8_t*>(GrowBlock(block, grown));
        if (bigger == nullptr) {
          FreeBlock(block);
          Drain(payloadBytes - have);
          return DroppedPayload(reply, header);
        }
        block = bigger;
        capacity = grown;
      }
      platform::IoResult r = platform::Receive(socket_, block + have, capacity - have);
      if (r <= 0) {
        FreeBlock(block);
        return r < 0 ? SocketErrorCode(static_cast<int>(-r)) : ErrPeerClosed;
      }
      have += static_cast<std::uint32_t>(r);
    }
  }
  reply.ReleasePayload();
  reply.header = header;
  reply.payload = block;
  reply.received = payloadBytes;
  return 0;
}

}  // namespace dbwire
