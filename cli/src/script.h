// Commands one per line: `dbwire -f FILE`, `dbwire -` and `dbwire shell`.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbwire::cli {

// A line cut into words as a POSIX shell would, without expansions: blanks
// separate words; '...' keeps everything as it is; "..." keeps everything but
// \" and \\; a backslash outside quotes keeps the next character; a word
// starting with # begins a comment. Nothing for a line without words; throws
// UsageError for an unclosed quote.
std::vector<std::string> SplitLine(const std::string& line);

// Where the lines come from.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line end; nothing at the end.
  virtual std::optional<std::string> Next() = 0;
};

// Lines of a stream (a file, or standard input).
std::unique_ptr<LineSource> StreamLines(FILE* in);
// Lines typed at a terminal, with line editing and history where the client
// was built with libedit (history in memory only, never written to a file);
// a plain prompt otherwise. The prompt goes to standard error.
std::unique_ptr<LineSource> TerminalLines(const char* prompt);
// Whether TerminalLines edits lines (for --version and the manual's claims).
bool HaveLineEditing();

}  // namespace dbwire::cli
