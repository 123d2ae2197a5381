/*
 * Collects bytes until a message is complete, however the input was split, and emits frames in
 * stream order. Feed is in one of three states: collecting into held_, passing on the tail of a
 * large message, or lost for good after a bad length. Finish turns whatever is incomplete into a
 * cut frame.
 */
#include "stream.h"

#include <algorithm>

#include "decode.h"

namespace dbwire::trace {

void StreamCutter::Feed(const std::uint8_t* p, std::size_t n, std::vector<Frame>& out) {
  while (n > 0) {
    if (lost_) {
      out.push_back({Frame::Kind::kUndecodable, std::vector<std::uint8_t>(p, p + n), 0});
      return;
    }
    if (skipping_ > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(skipping_, n));
      out.push_back({Frame::Kind::kRest, std::vector<std::uint8_t>(p, p + take), 0});
      skipping_ -= take;
      p += take;
      n -= take;
      continue;
    }
    // Take what the current message still needs (the header first).
    std::size_t need = kHeaderSize;
    if (held_.size() >= kHeaderSize) {
      const std::uint64_t length = DecodeHeader(held_.data()).length;
      need = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHoldLimit));
    }
    const std::size_t take = std::min(n, need - held_.size());
    held_.insert(held_.end(), p, p + take);
    p += take;
    n -= take;
    if (held_.size() < need) return;  // all of the input is held
    const std::uint64_t length = DecodeHeader(held_.data()).length;
    if (length < kHeaderSize) {
      out.push_back({Frame::Kind::kBadLength, std::move(held_), length});
      // A moved-from vector has unspecified contents, so it is emptied explicitly.
      held_.clear();
      lost_ = true;
      continue;
    }
    if (held_.size() < length && held_.size() < kHoldLimit) continue;  // header done, now the payload
    out.push_back({Frame::Kind::kMessage, std::move(held_), length});
    held_.clear();
    // A 20 MiB message gives a kMessage of 16 MiB and leaves 4 MiB to pass as kRest.
    skipping_ = length > kHoldLimit ? length - kHoldLimit : 0;
  }
}

void StreamCutter::Finish(std::vector<Frame>& out) {
  if (!held_.empty()) {
    const std::uint64_t length = held_.size() >= kHeaderSize ? DecodeHeader(held_.data()).length : 0;
    out.push_back({Frame::Kind::kCut, std::move(held_), length});
    held_.clear();
  } else if (skipping_ > 0) {
    // Here announced is the number of bytes still missing, not the length field.
    out.push_back({Frame::Kind::kCut, {}, skipping_});
  }
  skipping_ = 0;
}

}  // namespace dbwire::trace
