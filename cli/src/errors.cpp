#include "errors.h"

#include "dbwire_result.h"

namespace dbwire::cli {

std::string Describe(int32_t result) {
  char text[256];
  return DbwireResultDescribe(result, text, sizeof text);
}

int ExitStatusOf(int32_t result) {
  return DbwireResultKind(result) == DbwireResultServer ? kExitServerStatus : kExitLibrary;
}

void Check(const std::string& what, int32_t result) {
  if (result != 0) throw Failure(ExitStatusOf(result), what + ": " + Describe(result));
}

}  // namespace dbwire::cli
