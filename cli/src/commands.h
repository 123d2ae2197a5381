// The client's subcommands as one table: each row names a subcommand, its
// arguments, its help and the function that runs it. The command line (and a
// script's line) is read from this table alone; a new subcommand is a row
// and its function.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace dbwire::cli {

// One argument of a subcommand: a positional (NAME) or an option (--name).
struct Argument {
  enum class Kind { kText, kNumber, kFlag };
  const char* name;
  Kind kind;
  const char* help;
  bool required = false;
  int32_t initial = 0;     // a number's value when it is not given
  int32_t lo = 0, hi = 0;  // a number's range, when lo < hi
  size_t maxLength = 0;    // a text of 1 to maxLength characters, when not 0
};

// The values of one subcommand's arguments, by the names of its row.
class Args {
 public:
  struct Value {
    std::string text;
    int32_t number = 0;
    bool flag = false;
  };
  const std::string& Text(std::string_view name) const { return Find(name).text; }
  int32_t Number(std::string_view name) const { return Find(name).number; }
  bool Flag(std::string_view name) const { return Find(name).flag; }
  // Where the parser puts an argument's value (stays where it is).
  Value& Slot(const Argument& arg);

 private:
  const Value& Find(std::string_view name) const;
  std::map<std::string, Value, std::less<>> values_;
};

using Handler = void (*)(Context& c, const Args& a);

struct Command {
  const char* name;  // "who"; "param get" for one of the group "param"
  const char* help;
  std::vector<Argument> args;
  // Null for a group (its subcommands follow it) and for shell, which Main
  // runs itself.
  Handler run = nullptr;
  bool logon = true;
  std::string (*notes)() = nullptr;  // more for the subcommand's help
};

// Every subcommand, in the order of the help.
const std::vector<Command>& Commands();

// The subcommand that reads the terminal (not allowed in a script).
inline constexpr std::string_view kShell = "shell";

}  // namespace dbwire::cli
