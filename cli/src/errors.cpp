/*
 * Turns a library result into what the user sees: Check throws a non-zero one as a Failure with
 * its text and exit status, and ErrorObject and ErrorJson later render that Failure, named by
 * ErrorName.
 */
#include "errors.h"

#include "dbwire.h"
#include "dbwire_result.h"

namespace dbwire::cli {

std::string Describe(int32_t result) {
  char text[256];
  return DbwireResultDescribe(result, text, sizeof text);
}

int ExitStatusOf(int32_t result) {
  switch (result) {
    case ErrBadAddress:
    case ErrNameTooLong:
    case ErrNameEmpty: return kExitUsage;
    default: return DbwireResultKind(result) == DbwireResultServer ? kExitServerStatus : kExitLibrary;
  }
}

void Check(const std::string& what, int32_t result) {
  if (result != 0) throw Failure(ExitStatusOf(result), what + ": " + Describe(result), result);
}

std::string ErrorName(const Failure& f) {
  if (f.code) {
    if (DbwireResultKind(*f.code) == DbwireResultServer) return "ServerStatus";
    // A code without a name in the library's table gives an empty text here and is shown as
    // SocketError.
    const std::string name = DbwireResultName(*f.code);
    return name.empty() ? "SocketError" : name;
  }
  switch (f.exitStatus) {
    case kExitUsage: return "UsageError";
    case kExitTimeout: return "Timeout";
    default: return "Error";
  }
}

nlohmann::json ErrorObject(const Failure& f) {
  return {{"code", f.code ? nlohmann::json(*f.code) : nlohmann::json()},
          {"name", ErrorName(f)},
          {"text", f.what()},
          {"exitStatus", f.exitStatus}};
}

std::string ErrorJson(const Failure& f, bool compact) {
  const nlohmann::json j = {{"error", ErrorObject(f)}};
  // Indent -1 puts everything on one line; the replace handler turns invalid UTF-8 into U+FFFD
  // instead of throwing.
  return j.dump(compact ? -1 : 2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dbwire::cli
