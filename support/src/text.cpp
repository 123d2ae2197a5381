/*
 * Converts bytes to lower-case hex and hex text back to bytes, and tells whether a stream is a
 * terminal.
 */
#include "dbwire/support/text.h"

#include <algorithm>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace dbwire::support {

std::string Hex(const std::uint8_t* data, std::size_t n, std::size_t most) {
  static const char digits[] = "0123456789abcdef";
  // The cut at most bytes leaves no mark in the result.
  const std::size_t shown = std::min(n, most);
  std::string out;
  out.reserve(2 * shown);
  for (std::size_t i = 0; i < shown; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool FromHex(std::string_view text, std::vector<std::uint8_t>* out, std::string* error) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  // Holds the first digit of a pair, or -1 between pairs: "a0" gives 10 * 16 + 0 = 160. Separators
  // are skipped even inside a pair, so "a 0" reads the same.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    const int d = digit(c);
    if (d < 0) {
      *error = std::string("'") + c + "' is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      out->push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  // Bytes decoded before a failure stay in out.
  if (high >= 0) {
    *error = "an odd number of hex digits";
    return false;
  }
  return true;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) == 1;
#endif
}

}  // namespace dbwire::support
