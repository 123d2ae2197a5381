// Cuts one direction of a connection into messages by their length field.
// It works on a copy of the relayed bytes and never decides what is relayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dbwire::trace {

struct Frame {
  enum class Kind {
    kMessage,      // a whole message (or the first kHoldLimit bytes of a larger one)
    kCut,          // the stream ended inside a message (bytes: what came of it)
    kBadLength,    // a header whose length is below the header size; the stream can't be followed after it
    kUndecodable,  // bytes after a bad length, relayed but not decodable
    kRest,         // the part of a very large message beyond what is held
  };
  Kind kind = Kind::kMessage;
  std::vector<std::uint8_t> bytes;
  std::uint64_t announced = 0;  // the message's length field (kMessage, kCut, kBadLength)
};

class StreamCutter {
 public:
  // Messages longer than this are held (and decoded) only in part.
  static constexpr std::size_t kHoldLimit = 16u << 20;

  void Feed(const std::uint8_t* p, std::size_t n, std::vector<Frame>& out);
  // The stream has ended: whatever is held is a cut message.
  void Finish(std::vector<Frame>& out);

 private:
  std::vector<std::uint8_t> held_;
  std::uint64_t skipping_ = 0;  // bytes of a large message still to pass as kRest
  bool lost_ = false;           // after a bad length: no message boundary can be found again
};

}  // namespace dbwire::trace
