// What every subcommand works with: the global options, and the session (one
// handler, connected and logged on as the subcommand needs) that a script
// keeps for all of its commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.h"

namespace dbwire::cli {

using Clock = std::chrono::steady_clock;

enum class Format { kPlain, kCsv, kTsv };

struct Globals {
  std::string server;
  std::string url;  // --url: a connection URL, without a password
  std::string profile;
  bool json = false;
  bool compact = false;  // --json=compact, --jsonl: one line per result
  std::string jsonMode;  // --json[=pretty|compact] as given
  Format format = Format::kPlain;
  bool noProgress = false;
  double connectTimeout = 0, timeout = 0;  // seconds; 0: none
  std::string script;                      // -f FILE, or "-" for standard input
  bool bail = false, verbose = false;
};

// --connect-timeout and --timeout as the library's limits of the handler
// (-1: the defaults of the handlers created from now on). A limit that runs
// out ends the call with ErrTimedOut and closes its connection.
void ApplyLimits(const Globals& g, int32_t handle);
// What a limit that ran out says, with kExitTimeout: "timeout: <what>: no
// answer within <seconds> s", and for a call that the connection is closed.
Failure TimedOut(double seconds, const std::string& what, bool call);

struct Settings;

// One handler, connected (with the version check) and, once asked, logged on;
// logged off and freed when it goes.
class Session {
 public:
  // The texts are read first when a logon is to follow: a text that can't be
  // used is a usage error before any connection.
  Session(const Globals& g, bool logon);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The logon with the texts from the environment, the profile or a prompt
  // (not timed: a person may be typing); every copy the client made is wiped
  // before this returns.
  void LogOn();

  int32_t handle() const { return handle_; }
  const std::string& server() const { return server_; }
  double connectSeconds() const { return connectSeconds_; }
  // The handler was freed by the caller (raw 18).
  void Forget() { handle_ = -1; }

 private:
  const Globals& g_;
  std::unique_ptr<Settings> texts_;  // read ahead of the logon, gone after it
  int32_t handle_ = -1;
  bool loggedOn_ = false;
  std::string server_;
  double connectSeconds_ = 0;
};

// What the subcommands share: the options and, in a script, one session for
// all of its commands.
class Context {
 public:
  explicit Context(const Globals& globals);
  ~Context();

  // The command about to run: its words for the messages, and whether it
  // needs a logon.
  void Begin(std::string command, bool logon) {
    command_ = std::move(command);
    logon_ = logon;
  }
  // The words of the command that runs, for the messages.
  const std::string& command() const { return command_; }
  // Connected, and logged on unless the command needs no logon.
  Session& Open();
  // The connection is gone (logged off, or broken): the next command opens another.
  void Drop(bool forget);
  // Whether the commands come from a script (standard input may be the
  // script's own then).
  bool inScript() const { return script_; }
  void SetInScript() { script_ = true; }

  const Globals& g;

 private:
  std::unique_ptr<Session> session_;
  std::string command_ = "dbwire";
  bool logon_ = true;
  bool script_ = false;
};

}  // namespace dbwire::cli
