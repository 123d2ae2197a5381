// A progress line on standard error for long transfers: bar, bytes, rate and
// time left, redrawn at most ten times a second; only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace dbwire::cli {

class Progress {
 public:
  // total: the byte count when known (the bar and the time left need it).
  Progress(std::string label, std::optional<uint64_t> total, bool enabled);
  ~Progress();
  void Advance(uint64_t bytes);
  void Finish();  // the last line, then a line end

 private:
  void Draw(bool last);

  std::string label_;
  std::optional<uint64_t> total_;
  bool enabled_;
  bool finished_ = false;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

// "12.3 MiB" and the like.
std::string Bytes(double n);

}  // namespace dbwire::cli
