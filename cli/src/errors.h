// How the client ends: each failure is one message on standard error and an
// exit status that tells its kind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace dbwire::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitServerStatus = 1,  // the server answered with a non-zero status
  kExitLibrary = 2,       // a library or transport code (connection, version, memory, ...)
  kExitUsage = 64,        // bad arguments, or a file or profile that can't be used
};

// Thrown to end the program with a message (already printed or in what()).
struct Failure : std::runtime_error {
  Failure(int status, const std::string& message) : std::runtime_error(message), exitStatus(status) {}
  int exitStatus;
};

struct UsageError : Failure {
  explicit UsageError(const std::string& message) : Failure(kExitUsage, message) {}
};

// The result in words, from the library's own table.
std::string Describe(int32_t result);
// The exit status of a non-zero result: 1 for a server status, 2 otherwise.
int ExitStatusOf(int32_t result);
// Throws a Failure "what: <result in words>" unless result is 0.
void Check(const std::string& what, int32_t result);

}  // namespace dbwire::cli
