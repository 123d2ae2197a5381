// Bytes as hex, and whether a stream is a terminal: the tools' small text
// helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace dbwire::support {

// Two lower-case hex digits per byte, of at most the first `most` bytes.
std::string Hex(const std::uint8_t* data, std::size_t n,
                std::size_t most = std::numeric_limits<std::size_t>::max());

// The bytes of a hex text (either letter case; ' ' and ':' are skipped, so
// "00 ff" and "00:ff" read like "00ff"). False, with what is
// wrong in *error, for any other character or an odd number of digits.
bool FromHex(std::string_view text, std::vector<std::uint8_t>* out, std::string* error);

// True when the stream is a terminal: colour, prompts and progress bars are
// for people, never for pipes or files.
bool IsTerminal(std::FILE* stream);

}  // namespace dbwire::support
