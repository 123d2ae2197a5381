// Feeds arbitrary bytes to the reply reader as if a server had sent them,
// and takes each reply by the reply patterns into a small caller buffer with
// guard bytes. Nothing may read past the reply data or write past the buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dbwire.h"
#include "transport/db_handler.h"
#include "transport/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 60000) return 0;  // must fit the socket buffer in one write
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int sndbuf = 1 << 17;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  ::close(fds[1]);

  dbwire::DbHandler h(1);
  h.AdoptSocketForTesting(fds[0], 4096, 4096);
  for (int i = 0; i < 16; ++i) {
    dbwire::Reply reply;
    if (h.ReceiveMessage(reply) != 0) break;
    std::uint8_t buffer[24];
    std::memset(buffer + 16, 0xEE, 8);
    dbwire::ReplyDestination to;
    if (i % 2 == 0) {
      to.buffer = buffer;
      to.capacity = 16;
    } else {
      void* block = nullptr;
      to.allocate = true;
      to.block = &block;
      std::uint32_t length = 0;
      if (dbwire::TakeReplyData(reply, &length, to) == 0) FreePtr(block);
      continue;
    }
    dbwire::TakeReplyData(reply, nullptr, to);
    for (int g = 16; g < 24; ++g)
      if (buffer[g] != 0xEE) std::abort();
  }
  return 0;
}
