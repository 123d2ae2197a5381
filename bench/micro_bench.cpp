// Micro-benchmarks of the library's own work per call, away from the
// network: the header codec, building a request, and one exchange over a
// socketpair to a peer thread that answers at once. The "allocs" counter is
// the library's allocations per call: 0 for a header-only exchange, 1 (the
// reply block, handed over) for one that returns data.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "transport/alloc.h"
#include "transport/db_handler.h"
#include "transport/request.h"
#include "transport/wire.h"

namespace {

using namespace dbwire;

void BM_EncodeDecodeHeader(benchmark::State& state) {
  MessageHeader h;
  h.length = 100;
  h.opcode = 4;
  HeaderBytes bytes;
  for (auto _ : state) {
    EncodeHeader(h, bytes.data());
    benchmark::DoNotOptimize(bytes);
    MessageHeader back = DecodeHeader(bytes.data());
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_EncodeDecodeHeader);

// A peer that answers every request with a header and `replyBytes` of data.
class Peer {
 public:
  explicit Peer(std::uint32_t replyBytes) : reply_(56 + replyBytes) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    client_ = fds[0];
    server_ = fds[1];
    MessageHeader h;
    // The length field covers header and data together: with replyBytes 100 it is 156, the size of
    // reply_, while payloadLength is 100.
    h.length = 56 + replyBytes;
    h.payloadLength = replyBytes;
    EncodeHeader(h, reply_.data());
    // Started last because Serve reads server_ and reply_ without a lock, so both must be final
    // before the thread exists.
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown makes a read blocked in Serve return, so the join can finish. The descriptor is
  // closed only after the join, when the thread can no longer use it. client_ is not closed here.
  ~Peer() {
    ::shutdown(server_, SHUT_RDWR);
    thread_.join();
    ::close(server_);
  }
  int client() const { return client_; }

 private:
  void Serve() {
    std::vector<std::uint8_t> in(1 << 16);
    for (;;) {
      std::uint8_t head[56];
      std::size_t got = 0;
      while (got < 56) {
        // A stream socket may hand over the header in parts, so reads repeat until 56 bytes are
        // in; end of stream or an error ends the thread.
        ssize_t n = ::read(server_, head + got, 56 - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      // The request's length includes its header: a message of 156 bytes leaves 100 to drain
      // before the next header starts.
      std::uint32_t rest = DecodeHeader(head).length - 56;
      while (rest > 0) {
        ssize_t n = ::read(server_, in.data(), std::min<std::size_t>(rest, in.size()));
        if (n <= 0) return;
        rest -= static_cast<std::uint32_t>(n);
      }
      if (::write(server_, reply_.data(), reply_.size()) != static_cast<ssize_t>(reply_.size())) return;
    }
  }
  int client_ = -1, server_ = -1;
  std::vector<std::uint8_t> reply_;
  std::thread thread_;
};

void BM_HeaderOnlyExchange(benchmark::State& state) {
  Peer peer(0);
  DbHandler h(1);
  h.AdoptSocketForTesting(peer.client(), 65536, 65536);
  // The result is dropped here: this call marks the start of the measured span, after the setup,
  // and the same call below the loop gives the count reported.
  FailAllocationAfterForTesting(-1);
  for (auto _ : state) benchmark::DoNotOptimize(Call(h, Op(h, 42, 1, 2)));
  // kAvgIterations divides by the iterations, so 1000 allocations over 1000 exchanges show as 1.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(FailAllocationAfterForTesting(-1)),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HeaderOnlyExchange);

void BM_NewBlockExchange(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Peer peer(n);
  DbHandler h(1);
  h.AdoptSocketForTesting(peer.client(), 65536, 65536);
  FailAllocationAfterForTesting(-1);
  for (auto _ : state) {
    void* block = nullptr;
    // The block belongs to the caller once the call returns 0, so its release is part of the time
    // measured.
    if (CallNewBlock(h, Op(h, 5), &block) == 0) FreePtr(block);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(FailAllocationAfterForTesting(-1)),
                                                benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_NewBlockExchange)->Arg(100)->Arg(64 << 10);

void BM_InPlaceExchange(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Peer peer(n);
  DbHandler h(1);
  h.AdoptSocketForTesting(peer.client(), 65536, 65536);
  std::vector<std::uint8_t> record(n, 7);
  FailAllocationAfterForTesting(-1);
  for (auto _ : state)
    benchmark::DoNotOptimize(CallInPlace(h, Op(h, 4).Attach(record.data(), n), record.data(), n));
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(FailAllocationAfterForTesting(-1)),
                                                benchmark::Counter::kAvgIterations);
  // Counted twice because n bytes go out and n come back: 200 per exchange for n = 100, headers
  // left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n * 2);
}
BENCHMARK(BM_InPlaceExchange)->Arg(100)->Arg(16 << 10);

}  // namespace

BENCHMARK_MAIN();
