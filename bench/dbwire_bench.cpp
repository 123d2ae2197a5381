// Round trips through the library against the same round trips made with
// raw sockets, in one run, to one in-process loopback server. The ratio
// lib/raw is the figure that matters: the library's own share of a call.
//
//   dbwire_bench [seconds-per-case]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dbwire.h"
#include "transport/wire.h"

using dbwire::DecodeHeader;
using dbwire::EncodeHeader;
using dbwire::MessageHeader;
using Clock = std::chrono::steady_clock;

namespace {

bool ReadAll(int fd, void* p, size_t n) {
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* p, size_t n) {
  auto* b = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The server answers each request with a header and a payload: the request's
// payload echoed back, or param2 bytes when the request carries none.
void Serve(int fd) {
  std::vector<char> payload, reply(64 << 20);
  for (;;) {
    uint8_t head[56];
    if (!ReadAll(fd, head, 56)) break;
    MessageHeader h = DecodeHeader(head);
    if (h.length < 56) break;
    payload.resize(h.length - 56);
    if (!payload.empty() && !ReadAll(fd, payload.data(), payload.size())) break;
    MessageHeader r;
    size_t n = 0;
    if (h.opcode == 83) {  // version query
      n = 20;
      int32_t v[5] = {0, BENCH_VERSION_MAJOR, BENCH_VERSION_MINOR, BENCH_VERSION_BUILD, 0};
      std::memcpy(reply.data(), v, 20);
    } else if (!payload.empty()) {
      n = payload.size();
      std::memcpy(reply.data(), payload.data(), n);
    } else if (h.param2 > 0) {
      n = static_cast<size_t>(h.param2);
    }
    r.length = static_cast<uint32_t>(56 + n);
    r.payloadLength = static_cast<uint32_t>(n);
    uint8_t out[56];
    EncodeHeader(r, out);
    iovec iov[2] = {{out, 56}, {reply.data(), n}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = n ? 2 : 1;
    size_t total = 56 + n;
    ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (sent < 0) break;
    if (static_cast<size_t>(sent) < total) {
      // Rest of a large reply.
      size_t done = static_cast<size_t>(sent);
      if (done < 56) {
        if (!WriteAll(fd, out + done, 56 - done)) break;
        done = 56;
      }
      if (!WriteAll(fd, reply.data() + (done - 56), total - done)) break;
    }
  }
  ::close(fd);
}

int Listen(uint16_t* port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 8);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

int RawConnect(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
  return s;
}

// The raw client: one gathered write of header and payload, a header read
// and a payload read into a buffer of its own. What any client must do.
struct Raw {
  int fd;
  std::vector<uint8_t> in;
  bool RoundTrip(int32_t opcode, const void* payload, size_t n, int32_t param2) {
    MessageHeader h;
    h.length = static_cast<uint32_t>(56 + n);
    h.opcode = opcode;
    h.param2 = param2;
    h.payloadLength = static_cast<uint32_t>(n);
    uint8_t head[56];
    EncodeHeader(h, head);
    iovec iov[2] = {{head, 56}, {const_cast<void*>(payload), n}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = n ? 2 : 1;
    ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (sent < 0) return false;
    if (static_cast<size_t>(sent) < 56 + n) {
      size_t done = static_cast<size_t>(sent);
      if (done < 56 && !WriteAll(fd, head + done, 56 - done)) return false;
      if (done < 56) done = 56;
      if (!WriteAll(fd, static_cast<const uint8_t*>(payload) + (done - 56), 56 + n - done)) return false;
    }
    uint8_t rh[56];
    if (!ReadAll(fd, rh, 56)) return false;
    MessageHeader r = DecodeHeader(rh);
    in.resize(r.length - 56);
    return in.empty() || ReadAll(fd, in.data(), in.size());
  }
};

template <class F>
double MicrosPerCall(double seconds, F&& call) {
  for (int i = 0; i < 20; ++i) call();  // warm up
  long calls = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    for (int i = 0; i < 10; ++i) call();
    calls += 10;
    now = Clock::now();
  } while (now < end && calls < 10'000'000);
  return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  uint16_t port;
  int listener = Listen(&port);
  std::thread([listener] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::thread(Serve, c).detach();
    }
  }).detach();

  Raw raw{RawConnect(port), {}};
  int32_t h = -1;
  if (CreateDbHandler(&h) != 0) return 1;
  std::string address = "127.0.0.1:" + std::to_string(port);
  if (int32_t r = Connect(h, address.c_str()); r != 0) {
    std::fprintf(stderr, "connect: %d\n", r);
    return 1;
  }

  std::printf("%-34s %12s %12s %8s\n", "case", "raw us/call", "lib us/call", "lib/raw");
  auto row = [&](const char* name, double rawUs, double libUs) {
    std::printf("%-34s %12.2f %12.2f %8.3f\n", name, rawUs, libUs, libUs / rawUs);
  };

  // Header only both ways.
  {
    int32_t count = 0;
    row("GetCount (header only)", MicrosPerCall(seconds, [&] { raw.RoundTrip(42, nullptr, 0, 0); }),
        MicrosPerCall(seconds, [&] { GetCount(h, 1, 0, &count); }));
  }
  // In place: payload out and the same bytes back into the caller's buffer.
  for (size_t n : {size_t{100}, size_t{16} << 10, size_t{1} << 20}) {
    std::vector<uint8_t> record(n, 7);
    void* buffer = record.data();
    char name[64];
    std::snprintf(name, sizeof name, "FindRec in place %zu B", n);
    row(name, MicrosPerCall(seconds, [&] { raw.RoundTrip(4, record.data(), n, 0); }),
        MicrosPerCall(seconds, [&] { FindRec(h, 0, 0, static_cast<int32_t>(n), &buffer); }));
  }
  // New block: no payload out, n bytes back in a result block.
  for (size_t n : {size_t{100}, size_t{64} << 10, size_t{4} << 20}) {
    char name[64];
    std::snprintf(name, sizeof name, "FirstRec new block %zu B", n);
    row(name, MicrosPerCall(seconds, [&] { raw.RoundTrip(5, nullptr, 0, static_cast<int32_t>(n)); }),
        MicrosPerCall(seconds, [&] {
          void* block = nullptr;
          if (FirstRec(h, 0, static_cast<int32_t>(n), 0, &block) == 0) FreePtr(block);
        }));
  }
  FreeDbHandler(h);
  ::close(raw.fd);
  return 0;
}
