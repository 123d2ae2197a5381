// A capture file (classic pcap, Ethernet) of the relayed streams, with
// synthesised Ethernet, IPv4 and TCP headers: a handshake when a connection
// opens, data segments with consistent sequence and acknowledgement numbers,
// and FINs when it ends, so that a reader reassembles each stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace dbwire::trace {

class PcapWriter {
 public:
  using Clock = std::chrono::system_clock;

  ~PcapWriter();
  // Creates (or truncates) the file, readable by its owner only: it holds
  // what crossed the wire.
  bool Open(const std::string& path, std::size_t maxSegment, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }

  // Addresses are IPv4 in network byte order.
  void OpenConnection(int id, std::uint32_t clientIp, std::uint16_t clientPort, std::uint32_t serverIp,
                      std::uint16_t serverPort, Clock::time_point when);
  void Data(int id, bool fromClient, const std::uint8_t* p, std::size_t n, Clock::time_point when);
  void CloseConnection(int id, Clock::time_point when);
  bool Flush();

 private:
  struct Flow {
    std::uint32_t clientIp, serverIp;
    std::uint16_t clientPort, serverPort;
    std::uint32_t clientSeq, serverSeq;  // next sequence number of each side
  };
  void Segment(Flow& f, bool fromClient, std::uint8_t flags, const std::uint8_t* p, std::size_t n,
               Clock::time_point when);

  std::FILE* file_ = nullptr;
  std::size_t maxSegment_ = 1460;
  std::uint16_t ipId_ = 1;
  std::map<int, Flow> flows_;
};

}  // namespace dbwire::trace
