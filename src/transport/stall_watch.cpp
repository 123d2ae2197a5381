#include "transport/stall_watch.h"

#include <algorithm>

namespace dbwire {

bool StallWatch::Start(platform::Socket s) noexcept {
  platform::SendQueue queue;
  if (!platform::QuerySendQueue(s, &queue)) return false;
  if (platform::SetWaitLimit(s, std::max(1, UnacknowledgedLimitMs() / 8)) != 0) return false;
  platform::SetUnacknowledgedLimit(s, 0);
  return true;
}

bool StallWatch::StartIfUnsent(platform::Socket s) noexcept {
  std::uint32_t unsent = 0;
  return platform::UnsentBytes(s, &unsent) && unsent > 0 && Start(s);
}

void StallWatch::Restore(platform::Socket s) noexcept {
  platform::SetWaitLimit(s, 0);
  platform::SetUnacknowledgedLimit(s, UnacknowledgedLimitMs());
}

int StallWatch::Stalled(platform::Socket s) noexcept {
  platform::SendQueue queue;
  if (!platform::QuerySendQueue(s, &queue) || queue.unsentBytes == 0) {
    End(s);
    return 0;
  }
  // Silent for the whole limit, with bytes in flight or with window probes
  // going unanswered. A live peer behind a closed window answers each probe
  // (at most one is outstanding), however far apart the probes have drifted.
  if (queue.msSinceLastAck < static_cast<std::uint32_t>(UnacknowledgedLimitMs()) ||
      (queue.unackedSegments == 0 && queue.unansweredProbes < 2))
    return 0;
  // Dead: the socket is shut, so later calls fail at once rather than send
  // behind the bytes that never left.
  End(s);
  platform::ShutdownSocket(s);
  return platform::kWsaETIMEDOUT;
}

}  // namespace dbwire
