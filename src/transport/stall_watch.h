// The watch over a long request's exchange. The limit on unacknowledged data
// (TCP_USER_TIMEOUT) also ends a connection whose peer has closed its receive
// window for that long, even though the peer's kernel answers every window
// probe: a live server that is busy before it reads a long request would be
// cut off. So while a long request still has bytes the kernel has not
// transmitted, the exchange lifts that limit and watches the stream itself:
// from the first send that finds the send buffer full, or once all is taken
// if bytes are still unsent (a request that the kernel takes and transmits
// at once costs one query). Its waits then wake every eighth of the limit,
// and the peer is declared dead (a time-out, as the kernel would report it)
// only when it has acknowledged nothing, not even a window probe, for the
// whole limit. Once every byte is transmitted the kernel's limit is put
// back, as the bytes then in flight are the kind it times correctly. Where
// the send queue cannot be read the exchange is not watched. (The
// connection's retransmission ceiling, a quarter of the limit where the
// system has one, keeps the probes close enough together that a peer that
// dies behind a closed window is found in about the limit too.)
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace dbwire {

// A request longer than this may meet a closed receive window (a live server
// that is not reading yet) with bytes still unsent; its exchange is watched.
// A shorter one always fits the window of a server that has read the
// previous request.
inline constexpr std::uint32_t kWatchedRequestBytes = 16u << 10;

// kUnacknowledgedLimitMs (db_handler.h), or what a test set in its place.
int UnacknowledgedLimitMs() noexcept;

// One connection's watch, from the start of an exchange to its end.
class StallWatch {
 public:
  // An exchange of a request of requestBytes begins: a long one may stall.
  void Begin(std::uint32_t requestBytes) noexcept { mayStall_ = requestBytes > kWatchedRequestBytes; }
  // Whether the next send is tried without waiting first: a request that
  // may stall and is not watched yet.
  bool TrySendFirst() const noexcept { return mayStall_ && !watching_; }
  // That try found the send buffer full: from here on the waits are
  // watched, or, where they cannot be, plain (and not tried first again).
  void SendBufferFull(platform::Socket s) noexcept {
    watching_ = Start(s);
    mayStall_ = watching_;
  }
  // The request is sent (sent true) or its send failed: the tail of one that
  // may stall, taken without a wait, may still sit behind a closed window.
  // The socket is taken by reference: read only on that path.
  void RequestDone(const platform::Socket& s, bool sent) noexcept {
    if (sent && mayStall_ && !watching_) [[unlikely]]
      watching_ = StartIfUnsent(s);
    mayStall_ = false;
  }
  // Whether a wait that times out is one of the watch's wake-ups.
  bool watching() const noexcept { return watching_; }
  // A watched wait that woke with no progress: 0 to wait on, or the error
  // number that ends the exchange (the socket is then shut).
  int Stalled(platform::Socket s) noexcept;
  // The exchange is over: the socket's own limits are put back. True when
  // the socket's wait limit was changed so.
  bool End(platform::Socket s) noexcept {
    if (watching_) [[unlikely]] {
      watching_ = false;
      Restore(s);
      return true;
    }
    return false;
  }
  // The connection is closed: nothing to put back.
  void Forget() noexcept { mayStall_ = watching_ = false; }

 private:
  // Static, so that the exchange's fast path needs no pointer to the watch.
  // Whether the socket's waits are now watched.
  static bool Start(platform::Socket s) noexcept;
  static bool StartIfUnsent(platform::Socket s) noexcept;
  // The socket's own wait and unacknowledged-data limits again.
  static void Restore(platform::Socket s) noexcept;

  bool mayStall_ = false;  // a long request: its send may meet a closed window
  bool watching_ = false;  // the exchange's waits wake to check for a stall
};

}  // namespace dbwire
