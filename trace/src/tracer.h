// What dbwire-trace shows: per connection, the messages of both directions
// cut from a copy of the relayed bytes, each request paired with the next
// reply, printed as one block per call (or one JSON line per message) and
// written to the capture file. One Sink is shared by all connections; each
// connection has its own Tracer, used by its own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "decode.h"
#include "pcap.h"
#include "stream.h"

namespace dbwire::trace {

struct OutputOptions {
  bool json = false;
  bool color = false;
  bool showSecrets = false;
};

class Sink {
 public:
  Sink(std::FILE* out, OutputOptions options, PcapWriter* pcap) : out_(out), options_(options), pcap_(pcap) {}

  const OutputOptions& options() const { return options_; }
  // Everything that one event prints or writes happens under this lock, so
  // that blocks of concurrent connections never interleave.
  std::mutex& lock() { return mutex_; }
  void Print(const std::string& text);  // with the lock held
  PcapWriter* pcap() { return pcap_; }
  bool failed() const { return failed_; }

 private:
  std::FILE* out_;
  OutputOptions options_;
  PcapWriter* pcap_;
  std::mutex mutex_;
  bool failed_ = false;
};

struct Endpoint {
  std::string text;  // 127.0.0.1:4242, [::1]:4242
  IpAddress ip;
  std::uint16_t port = 0;
};

class Tracer {
 public:
  using Clock = std::chrono::steady_clock;

  Tracer(Sink& sink, int id, const Endpoint& client, const Endpoint& server);
  // Bytes relayed in one direction (a copy: nothing here changes what is relayed).
  void Relayed(bool fromClient, const std::uint8_t* p, std::size_t n);
  // The connection has ended; reason says how.
  void Closed(const std::string& reason);
  int calls() const { return calls_; }

 private:
  struct Pending {
    int call;
    const Message* message;
    std::int32_t opcode;
    Decoded decoded;
    Clock::time_point at;
    std::string wallTime;
  };
  void Handle(bool fromClient, Frame& frame);
  void OnRequest(Frame& frame, bool cut);
  void OnReply(Frame& frame, bool cut);
  void OnBroken(bool fromClient, const Frame& frame);
  void Capture(bool fromClient, const Frame& frame, const Decoded* decoded);

  // Output, with the sink's lock held.
  std::string Block(const Pending& request, const Decoded* reply, double elapsedMs,
                    const std::string& note) const;
  std::string JsonLine(const char* type, int call, const Message* message, std::int32_t opcode, const Decoded& d,
                       const std::string& wallTime, std::optional<double> elapsedMs) const;
  std::string Paint(const std::string& text, int colour, bool bold = false) const;

  Sink& sink_;
  int id_;
  Endpoint client_, server_;
  StreamCutter fromClient_, fromServer_;
  std::deque<Pending> waiting_;  // requests without their reply, oldest first
  int calls_ = 0;
  std::uint64_t undecodable_[2] = {0, 0};
};

std::string WallClock();  // the current time, ISO 8601 UTC with microseconds

}  // namespace dbwire::trace
