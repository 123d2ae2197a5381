/*
 * Builds a packet capture out of plain stream bytes. Open writes the file header, OpenConnection
 * adds a flow under its connection id, and Data and CloseConnection look that flow up again; the
 * packets of all three go through Segment, which lays out the headers, computes the checksums,
 * advances the sender's sequence number and appends one record. The file handle, the failure flag
 * and the IPv4 packet counter are shared by all flows and nothing here locks, so concurrent
 * callers must take turns. Calls for an id that has no flow are ignored.
 */
#include "pcap.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "dbwire/support/files.h"

namespace dbwire::trace {
namespace {

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

// Lowest byte first by shifting, so the output is the same on any host: 0xa1b2c3d4 is stored as d4
// c3 b2 a1.
void Le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Keeps only the low 16 bits, so a packet length passed here must fit in them.
void Be16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void Be32(std::uint8_t* p, std::uint32_t v) {
  Be16(p, v >> 16);
  Be16(p + 2, v & 0xffff);
}
// The one's complement sum of 16-bit words, as IPv4 and TCP checksums use it.
std::uint32_t Sum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  // Carries pile up in the upper half for Fold to bring back. An odd last byte counts as the high
  // half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402. So only the last of several chained
  // pieces may have an odd length.
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += std::uint32_t{p[i]} << 8 | p[i + 1];
  if (n % 2) sum += std::uint32_t{p[n - 1]} << 8;
  return sum;
}
// Adding the carry can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1, and the
// result is 0xfffe.
std::uint16_t Fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// An IPv4 address as IPv6: ::ffff:a.b.c.d.
IpAddress Mapped(const IpAddress& a) {
  if (a.v6) return a;
  IpAddress m;
  m.v6 = true;
  m.bytes[10] = m.bytes[11] = 0xff;
  std::memcpy(m.bytes.data() + 12, a.bytes.data(), 4);
  return m;
}

}  // namespace

PcapWriter::~PcapWriter() {
  if (file_) std::fclose(file_);
}

// maxSegment must be above zero, or the loop in Data would never advance, and small enough that
// the IP length fields hold a full segment with its headers.
bool PcapWriter::Open(const std::string& path, std::size_t maxSegment, std::string* error) {
  // The capture holds logon texts under --show-secrets: owner-only.
  file_ = support::OpenPrivate(path, error);
  if (!file_) return false;
  path_ = path;
  maxSegment_ = maxSegment;
  std::vector<std::uint8_t> h;
  Le32(h, 0xa1b2c3d4);  // microsecond time stamps, written in this machine's order
  Le16(h, 2);
  Le16(h, 4);
  Le32(h, 0);
  Le32(h, 0);
  Le32(h, 262144);
  Le32(h, 1);  // Ethernet
  if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
    *error = std::strerror(errno);
    // Clearing the pointer makes IsOpen false and keeps the destructor from closing the file
    // twice.
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

// For id 3 the client starts at 0x13000000 and the server at 0x80300000; the SYNs use up one
// number each, so data starts one higher.
void PcapWriter::OpenConnection(int id, const IpAddress& client, std::uint16_t clientPort,
                                const IpAddress& server, std::uint16_t serverPort, Clock::time_point when) {
  if (!file_) return;
  const bool v6 = client.v6 || server.v6;
  // Initial sequence numbers differ per connection, as a reader expects.
  Flow f{v6 ? Mapped(client) : client,
         v6 ? Mapped(server) : server,
         clientPort,
         serverPort,
         0x10000000u + static_cast<std::uint32_t>(id) * 0x01000000u,
         0x80000000u + static_cast<std::uint32_t>(id) * 0x00100000u};
  Segment(f, true, kSyn, nullptr, 0, when);
  Segment(f, false, kSyn | kAck, nullptr, 0, when);
  Segment(f, true, kAck, nullptr, 0, when);
  // Stored after the handshake because the map gets a copy: the sequence numbers in it must
  // already be past the SYNs.
  flows_[id] = f;
}

// 4000 bytes with a limit of 1460 become segments of 1460, 1460 and 1080, all with the same time
// stamp.
void PcapWriter::Data(int id, bool fromClient, const std::uint8_t* p, std::size_t n, Clock::time_point when) {
  auto it = flows_.find(id);
  if (!file_ || it == flows_.end()) return;
  while (n > 0) {
    const std::size_t take = n < maxSegment_ ? n : maxSegment_;
    Segment(it->second, fromClient, kPsh | kAck, p, take, when);
    p += take;
    n -= take;
  }
}

// The client's FIN is written first, whichever side really ended the connection.
void PcapWriter::CloseConnection(int id, Clock::time_point when) {
  auto it = flows_.find(id);
  if (!file_ || it == flows_.end()) return;
  Segment(it->second, true, kFin | kAck, nullptr, 0, when);
  Segment(it->second, false, kFin | kAck, nullptr, 0, when);
  Segment(it->second, true, kAck, nullptr, 0, when);
  flows_.erase(it);
}

bool PcapWriter::Flush() {
  if (!file_) return true;
  if (!failed_ && std::fflush(file_) != 0) Failed(errno);
  return !failed_;
}

void PcapWriter::Write(const void* p, std::size_t n) {
  // Segments without payload come here with a null pointer and n = 0.
  if (failed_ || n == 0) return;
  if (std::fwrite(p, 1, n, file_) != n) Failed(errno);
}

void PcapWriter::Failed(int error) {
  failed_ = true;
  std::fprintf(stderr, "dbwire-trace: writing the capture %s failed: %s; it ends here, relaying goes on\n",
               path_.c_str(), std::strerror(error));
}

void PcapWriter::Segment(Flow& f, bool fromClient, std::uint8_t flags, const std::uint8_t* p, std::size_t n,
                         Clock::time_point when) {
  if (failed_) return;
  const bool v6 = f.client.v6;
  const std::size_t ipSize = v6 ? 40 : 20;
  // Sized for IPv6; IPv4 uses the first 54 bytes. The zeros matter: both checksum fields must be
  // zero while they are summed.
  std::uint8_t head[14 + 40 + 20] = {};
  const std::size_t headSize = 14 + ipSize + 20;
  // Ethernet: locally administered addresses, one per side.
  const std::uint8_t client[6] = {0x02, 0, 0, 0, 0, 0x01}, server[6] = {0x02, 0, 0, 0, 0, 0x02};
  std::memcpy(head, fromClient ? server : client, 6);
  std::memcpy(head + 6, fromClient ? client : server, 6);
  Be16(head + 12, v6 ? 0x86dd : 0x0800);
  std::uint8_t* ip = head + 14;
  const IpAddress& src = fromClient ? f.client : f.server;
  const IpAddress& dst = fromClient ? f.server : f.client;
  // The pseudo-header of the TCP checksum: the addresses, the protocol and
  // the TCP length, in the layout of the IP version.
  std::uint8_t pseudo[40] = {};
  std::size_t pseudoSize;
  if (v6) {
    ip[0] = 0x60;  // version 6, no traffic class, no flow label
    // IPv6 counts only what follows its own header, IPv4 the header too: for 1460 payload bytes,
    // 1480 here and 1500 below.
    Be16(ip + 4, static_cast<std::uint32_t>(20 + n));
    ip[6] = 6;  // TCP
    ip[7] = 64;
    std::memcpy(ip + 8, src.bytes.data(), 16);
    std::memcpy(ip + 24, dst.bytes.data(), 16);
    std::memcpy(pseudo, ip + 8, 32);
    Be32(pseudo + 32, static_cast<std::uint32_t>(20 + n));
    pseudo[39] = 6;
    pseudoSize = 40;
  } else {
    ip[0] = 0x45;
    Be16(ip + 2, static_cast<std::uint32_t>(40 + n));
    Be16(ip + 4, ipId_++);
    Be16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64;
    ip[9] = 6;
    std::memcpy(ip + 12, src.bytes.data(), 4);
    std::memcpy(ip + 16, dst.bytes.data(), 4);
    // Has to follow every other write to the IPv4 header, since it covers them all.
    Be16(ip + 10, Fold(Sum(ip, 20)));
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[9] = 6;
    Be16(pseudo + 10, static_cast<std::uint32_t>(20 + n));
    pseudoSize = 12;
  }
  // TCP
  std::uint8_t* tcp = ip + ipSize;
  // A reference, so that the advance at the end stays in the flow for the next segment.
  std::uint32_t& seq = fromClient ? f.clientSeq : f.serverSeq;
  const std::uint32_t ack = fromClient ? f.serverSeq : f.clientSeq;
  Be16(tcp, fromClient ? f.clientPort : f.serverPort);
  Be16(tcp + 2, fromClient ? f.serverPort : f.clientPort);
  Be32(tcp + 4, seq);
  Be32(tcp + 8, (flags & kAck) ? ack : 0);
  tcp[12] = 5 << 4;
  tcp[13] = flags;
  Be16(tcp + 14, 65535);
  std::uint32_t sum = Sum(pseudo, pseudoSize, Sum(tcp, 20));
  if (n > 0) {
    // The payload's words continue the header's (20 bytes: even, so no shift).
    sum = Sum(p, n, sum);
  }
  Be16(tcp + 16, Fold(sum));
  // SYN and FIN take one sequence number although they carry no byte; the sum wraps at 32 bits as
  // TCP's does.
  seq += static_cast<std::uint32_t>(n) + ((flags & (kSyn | kFin)) ? 1 : 0);

  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::vector<std::uint8_t> rec;
  Le32(rec, static_cast<std::uint32_t>(us / 1000000));
  Le32(rec, static_cast<std::uint32_t>(us % 1000000));
  // Captured and original length are equal, as packets are never shortened.
  Le32(rec, static_cast<std::uint32_t>(headSize + n));
  Le32(rec, static_cast<std::uint32_t>(headSize + n));
  Write(rec.data(), rec.size());
  Write(head, headSize);
  Write(p, n);
}

}  // namespace dbwire::trace
