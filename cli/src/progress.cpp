/*
 * Shows a transfer's progress as one line on standard error and turns byte counts and seconds into
 * short texts. Advance adds to a running count and redraws at intervals; each draw works the whole
 * line out anew from that count and the start time. Finish must be called on success, since
 * without it the destructor ends the line with no closing figures.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace dbwire::cli {

using Clock = std::chrono::steady_clock;

std::string Bytes(double n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Stops at TiB, the last unit; 1536 is divided once and prints as 1.5 KiB.
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  return u == 0 ? fmt::format("{:.0f} B", n) : fmt::format("{:.1f} {}", n, units[u]);
}

namespace {
std::string Duration(double seconds) {
  // Rounds to the nearest second: 59.6 becomes 60 and prints as 1:00.
  const auto s = static_cast<long long>(seconds + 0.5);
  return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                   : fmt::format("{}:{:02}", s / 60, s % 60);
}
}  // namespace

Progress::Progress(std::string label, std::optional<uint64_t> total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled), start_(Clock::now()), lastDraw_(start_) {
  if (enabled_) Draw(false);
}

Progress::~Progress() {
  // Cut short (an error): end the line so that the message starts on its own.
  if (enabled_ && !finished_) std::fputc('\n', stderr);
}

void Progress::Advance(uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  const auto now = Clock::now();
  // Bytes that cause no redraw are already in done_, so the next draw counts them.
  if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  Draw(false);
}

void Progress::Finish() {
  if (!enabled_ || finished_) return;
  Draw(true);
  std::fputc('\n', stderr);
  finished_ = true;
}

void Progress::Draw(bool last) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = label_ + " ";
  if (total_ && *total_ > 0) {
    constexpr int kWidth = 24;
    // Capped because done_ may pass the total, and a negative kWidth - filled would become a huge
    // size_t. 300 of 1200 bytes give 0.25: 6 marks and 18 spaces.
    const double part = std::min(1.0, static_cast<double>(done_) / static_cast<double>(*total_));
    const int filled = static_cast<int>(part * kWidth);
    line += fmt::format("[{}{}] {:3.0f}% {}/{}", std::string(static_cast<size_t>(filled), '#'),
                        std::string(static_cast<size_t>(kWidth - filled), ' '), part * 100,
                        Bytes(static_cast<double>(done_)), Bytes(static_cast<double>(*total_)));
  } else {
    line += Bytes(static_cast<double>(done_));
  }
  line += fmt::format("  {}/s", Bytes(rate));
  if (last) {
    line += fmt::format("  in {}", Duration(seconds));
  } else if (total_ && rate > 0 && *total_ >= done_) {
    // The test above keeps the unsigned subtraction from wrapping; 900 bytes left at 300 a second
    // show 0:03.
    line += fmt::format("  {} left", Duration(static_cast<double>(*total_ - done_) / rate));
  }
  // \r and clear-to-end: one line, redrawn in place.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

}  // namespace dbwire::cli
