// The client's own time limits (--connect-timeout, --timeout). The library
// has none: a call waits as long as its connection lasts. So the client does
// not try to end a call; a watch thread ends the whole program instead when a
// limit runs out: it writes the timeout message (and its JSON under --json)
// and exits with kExitTimeout, abandoning the connection to the kernel.
#pragma once

#include <string>

namespace dbwire::cli {

// From now on, after `seconds` (0 or less: no limit), `errorLine` goes to
// standard error and `outputText` (may be empty) to standard output, and the
// program ends with kExitTimeout. A later Arm replaces the limit.
void ArmTimeout(double seconds, const std::string& errorLine, const std::string& outputText);
// No limit any more.
void DisarmTimeout();

}  // namespace dbwire::cli
