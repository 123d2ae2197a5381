// The client's command line, read by the table of commands.h (the only part
// of the client that uses the argument library).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "session.h"

namespace dbwire::cli {

class CommandLine {
 public:
  // For a whole command line (`script` false; the global options go into g),
  // or for one line of a script, which has no global options (they hold for
  // the whole script).
  CommandLine(Globals& g, bool script);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The program's arguments. Returns -1 to go on, else the exit status after
  // --help or --version (printed); throws UsageError for arguments that
  // cannot be read.
  int Parse(int argc, char** argv);
  // A script's line, in words. False when it asked for help (printed);
  // throws UsageError as above.
  bool Parse(const std::vector<std::string>& words);

  // The row of the subcommand named, or null.
  const Command* Chosen() const;
  // Runs the subcommand named, with its arguments.
  void Run(Context& ctx) const;
  // Whether a subcommand was named, and its first word.
  bool Any() const;
  std::string First() const;
  // The top level's positional: "-", or a misspelt subcommand.
  const std::vector<std::string>& words() const;
  // The subcommands' names, for the message about an unknown one.
  std::string SubcommandList() const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> p_;
};

}  // namespace dbwire::cli
