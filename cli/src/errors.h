// How the client ends: each failure is one message on standard error and an
// exit status that tells its kind (under --json also one JSON error object on
// standard output).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "dbwire/deps/json.h"

namespace dbwire::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitServerStatus = 1,   // the server answered with a non-zero status
  kExitLibrary = 2,        // a library or transport code (connection, version, memory, ...)
  kExitUsage = 64,         // bad arguments, or a file or profile that can't be used
  kExitTimeout = 75,       // --timeout or --connect-timeout ran out
  kExitInterrupted = 130,  // Ctrl-C stopped a call (128 + SIGINT, as a shell tells it)
};

// Thrown to end the program (or, in a script, the command) with a message.
struct Failure : std::runtime_error {
  Failure(int status, const std::string& message, std::optional<int32_t> result = std::nullopt)
      : std::runtime_error(message), exitStatus(status), code(result) {}
  int exitStatus;
  std::optional<int32_t> code;  // the library's result, when one caused it
  bool jsonShown = false;       // its "error" member is out already, in the result's JSON
};

struct UsageError : Failure {
  explicit UsageError(const std::string& message) : Failure(kExitUsage, message) {}
};

// The result in words, from the library's own table.
std::string Describe(int32_t result);
// The exit status of a non-zero result: 64 for the codes that mean a bad
// argument (ErrBadAddress, ErrNameTooLong, ErrNameEmpty), 1 for a server
// status, 2 otherwise.
int ExitStatusOf(int32_t result);
// Throws a Failure "what: <result in words>" unless result is 0.
void Check(const std::string& what, int32_t result);

// The name an error has under --json: the library's name of the code
// ("ErrBadReply", "WSAECONNREFUSED"), "ServerStatus", or the client's own
// ("UsageError", "Timeout").
std::string ErrorName(const Failure& f);
// {"code": <the result or null>, "name": ..., "text": ..., "exitStatus": ...}
nlohmann::json ErrorObject(const Failure& f);
// {"error": ErrorObject(f)} as JSON text (no line end).
std::string ErrorJson(const Failure& f, bool compact);

}  // namespace dbwire::cli
