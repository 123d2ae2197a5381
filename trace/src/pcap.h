// A capture file (classic pcap, Ethernet) of the relayed streams, with
// synthesised Ethernet, IP and TCP headers: a handshake when a connection
// opens, data segments with consistent sequence and acknowledgement numbers,
// and FINs when it ends, so that a reader reassembles each stream. A
// connection is written as IPv4 when both its ends are IPv4, as IPv6
// otherwise (an IPv4 end then as ::ffff:a.b.c.d).
//
// Every write is checked: the first that fails is reported on standard
// error and ends the capture (what follows would not be readable), while
// the proxy goes on relaying; Flush then returns false.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace dbwire::trace {

// An address as the capture writes it, in network byte order: IPv4 in the
// first 4 bytes, or IPv6.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

class PcapWriter {
 public:
  using Clock = std::chrono::system_clock;

  ~PcapWriter();
  // Creates (or truncates) the file, readable by its owner only: it holds
  // what crossed the wire.
  bool Open(const std::string& path, std::size_t maxSegment, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }

  void OpenConnection(int id, const IpAddress& client, std::uint16_t clientPort, const IpAddress& server,
                      std::uint16_t serverPort, Clock::time_point when);
  void Data(int id, bool fromClient, const std::uint8_t* p, std::size_t n, Clock::time_point when);
  void CloseConnection(int id, Clock::time_point when);
  // Writes out what is buffered; false when that or an earlier write failed.
  bool Flush();

 private:
  struct Flow {
    IpAddress client, server;  // both IPv4 or both IPv6
    std::uint16_t clientPort, serverPort;
    std::uint32_t clientSeq, serverSeq;  // next sequence number of each side
  };
  void Segment(Flow& f, bool fromClient, std::uint8_t flags, const std::uint8_t* p, std::size_t n,
               Clock::time_point when);
  // Appends to the file unless a write failed before; reports the first failure.
  void Write(const void* p, std::size_t n);
  void Failed(int error);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  std::size_t maxSegment_ = 1460;
  std::uint16_t ipId_ = 1;
  std::map<int, Flow> flows_;
};

}  // namespace dbwire::trace
