// Opening a connection: address, socket and its options, the opening message.
#include <cstring>

#include "platform/cancel.h"
#include "transport/address.h"
#include "transport/db_handler.h"
#include "transport/exchange_observer.h"

namespace dbwire {

std::int32_t DbHandler::Connect(const char* address) {
  try {
    SplitResult split = SplitAddress(address);
    if (!split.accepted) return ErrBadAddress;
    if (!split.port.empty()) PortValue(split.port, &port_);

    ResolvedAddress resolved;
    if (int e = ResolveAddress(split.host.c_str(), platform::Family::Unspecified, &resolved))
      return SocketErrorCode(e);

    int e = 0;
    socket_ = platform::OpenTcpSocket(resolved.family, &e);
    if (socket_ == platform::kInvalidSocket) return SocketErrorCode(e);
    waitLimitMs_ = 0;
    call_->Publish(socket_);
    // Until the opening exchange is done the connection is half made: a
    // thread that ends in here leaves it to be closed (DisconnectIfCut).
    inExchange_.store(true, std::memory_order_relaxed);

    // TCP_NODELAY besides the two classic options: each request is one
    // message whose reply waits on its last segment, and with Nagle's
    // algorithm a request longer than one chunk would wait for the server's
    // delayed acknowledgement (tens of milliseconds per call). The keep-alive
    // timing (KeepAliveTiming) is set where the system allows it.
    KeepAliveTiming();
    if ((e = platform::SetOption(socket_, platform::Option::ReuseAddress, 1)) == 0 &&
        (e = platform::SetOption(socket_, platform::Option::KeepAlive, 1)) == 0 &&
        (e = platform::SetOption(socket_, platform::Option::NoDelay, 1)) == 0 &&
        (e = platform::GetBufferSize(socket_, platform::BufferSize::Receive, &receiveBufferSize_)) == 0 &&
        (e = platform::GetBufferSize(socket_, platform::BufferSize::Send, &sendBufferSize_)) == 0) {
      if (std::int32_t r = ConnectWithinLimit(resolved); r != 0) {
        Disconnect();
        return r;
      }
      Message hello = NewMessage(OpHello);
      ResolvedAddress local;
      platform::LoopbackAddress(resolved.family, local.bytes);
      std::memcpy(hello.header.clientAddress.data(), local.bytes, 16);
      hello.header.clientId = 0;
      Reply reply;
      std::int32_t r = SendMessage(hello);
      if (r == 0) r = ReceiveMessage(reply);
      if (r != 0) r = Stopped(r);
      if (gObserveExchanges.load(std::memory_order_relaxed)) [[unlikely]]
        ObserveExchange(hello, reply, r);
      if (r != 0) {
        Disconnect();
        return r;
      }
      // The reply's status is not examined: servers answer the opening
      // message with whatever status they like.
      template_.clientAddress = reply.header.clientAddress;
      template_.clientId = reply.header.clientId;
      inExchange_.store(false, std::memory_order_relaxed);
      return 0;
    }
    Disconnect();
    return SocketErrorCode(e);
  } catch (...) {
    Disconnect();  // also when cancelled while connecting: the half-made socket goes
    if (platform::Cancelling()) throw;
    return ErrNoMemory;
  }
}

// The TCP connect, within what remains of the connect limit: 0 or a result
// code. A cancel before it leaves
// nothing sent; one while it waits shuts the socket, which ends the wait.
std::int32_t DbHandler::ConnectWithinLimit(const ResolvedAddress& to) {
  if (!call_->EnterWire()) return ErrCancelled;
  const int ms = RemainingMs();
  if (ms < 0) return ErrTimedOut;
  const int e = platform::ConnectWithin(
      socket_, to.family, to.bytes, port_, ms,
      [](const void* call) noexcept { return static_cast<const CallState*>(call)->Cancelled(); }, call_);
  if (e == 0) return 0;
  if (call_->Cancelled()) return ErrCancelled;
  if (e == platform::kWsaEWOULDBLOCK && ms > 0) return ErrTimedOut;
  return SocketErrorCode(e);
}

// With the system's default keep-alive timing (two hours of silence before
// the first probe) a server host that dies, or a network path that breaks,
// during a call leaves that call, and through the call mutex every locked
// call of the process, waiting for hours. With these values a silent peer is
// declared dead after about two minutes (60 s, then 6 probes 10 s apart; on
// Windows 10 probes) and the call returns its socket error. A server that is
// merely slow answers the probes from its kernel and is never cut off, and
// there is still no receive time-out: long operations are legitimate. A
// system that refuses the timing keeps its default; the connection works,
// so this never fails the connect.
//
// Keep-alive does not run while sent data waits for its acknowledgement;
// then the kernel's retransmission limit decides, about 15 minutes by
// default. The unacknowledged-data limit brings that case to the same two
// minutes. It counts only data the peer's kernel has not acknowledged, so a
// server that is slow to read or to answer is not affected (the one case
// where it would be, a receive window closed for that long, is handled in
// the exchange's StallWatch).
void DbHandler::KeepAliveTiming() noexcept {
  platform::SetKeepAliveTiming(socket_, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
  platform::SetUnacknowledgedLimit(socket_, UnacknowledgedLimitMs());
  platform::SetRetransmitCeiling(socket_, UnacknowledgedLimitMs() / 4);
}

}  // namespace dbwire
