/*
 * Ends the whole program when a deadline passes. ArmTimeout and DisarmTimeout change one shared
 * Watch under its mutex and wake a detached thread, which waits either for a deadline to appear or
 * for the current one to pass. The first positive limit starts that thread; later ones reuse it.
 */
#include "watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "errors.h"

namespace dbwire::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<Clock::time_point> deadline;
  std::string errorLine, outputText;
  bool started = false;

  void Run() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!deadline) {
        changed.wait(lock);
        continue;
      }
      // The deadline is looked at again after the wait, as it may have been moved or removed
      // meanwhile: a limit replaced by a later one must not fire at the old time.
      if (changed.wait_until(lock, *deadline) == std::cv_status::timeout && deadline &&
          Clock::now() >= *deadline) {
        std::fflush(stdout);
        if (!outputText.empty()) std::fwrite(outputText.data(), 1, outputText.size(), stdout);
        std::fflush(stdout);
        std::fwrite(errorLine.data(), 1, errorLine.size(), stderr);
        std::fflush(stderr);
        // Skips atexit handlers and destructors, so only the flushes above get the output out.
        std::_Exit(kExitTimeout);
      }
    }
  }
};

// Never freed: the thread may still wait on it while the program ends.
Watch& TheWatch() {
  static Watch* watch = new Watch;
  return *watch;
}

}  // namespace

void ArmTimeout(double seconds, const std::string& errorLine, const std::string& outputText) {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mu);
  if (seconds <= 0) {
    w.deadline.reset();
  } else {
    w.deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    w.errorLine = errorLine;
    w.outputText = outputText;
    if (!w.started) {
      std::thread([&w] { w.Run(); }).detach();
      w.started = true;
    }
  }
  w.changed.notify_all();
}

void DisarmTimeout() {
  Watch& w = TheWatch();
  std::lock_guard lock(w.mu);
  w.deadline.reset();
  w.changed.notify_all();
}

}  // namespace dbwire::cli
