// dbwire: the command-line client. Every subcommand is a short session through
// the library's public exports: connect (with the version check), log on
// unless the subcommand needs none, one or a few calls, log off; a script
// (-f FILE, -, shell) runs its subcommands over one connection and one logon.
// See dbwire(1) (cli/dbwire.1) and cli/README.md. The subcommands themselves
// are the table of commands.cpp, and command_line.cpp reads the command line
// from it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command_line.h"
#include "commands.h"
#include "dbwire.h"
#include "dbwire_result.h"
#include "errors.h"
#include "logon.h"
#include "platform.h"
#include "script.h"
#include "session.h"

namespace dbwire::cli {
namespace {

// The command about to run: "dbwire" and its first word for the messages,
// and whether its row asks for a logon.
void Begin(Context& ctx, const CommandLine& line, const std::string& first) {
  const Command* row = line.Chosen();
  ctx.Begin("dbwire " + first, !row || row->logon);
}

// The one place a failure is told: the line on standard error, and under
// --json the error object on standard output.
int Report(const Globals& g, const Failure& f) {
  std::cout.flush();
  if (g.json && !f.jsonShown) std::cout << ErrorJson(f, g.compact) << '\n' << std::flush;
  std::fprintf(stderr, "dbwire: %s\n", f.what());
  std::fflush(stderr);
  return f.exitStatus;
}

// A failure that leaves the connection unusable: the next command of a
// script opens another.
bool ConnectionLost(const Failure& f) {
  if (!f.code) return false;
  const int32_t rc = *f.code;
  return DbwireResultKind(rc) == DbwireResultTransport || rc == ErrNotConnected || rc == ErrBadReply ||
         rc == ErrPeerClosed || rc == ErrVersionMismatch;
}

// One command: what went wrong is reported, and its exit status returned. A
// call stopped by its limit or by Ctrl-C has lost its connection (the
// library closes it once the call's bytes are on the wire): the next command
// of a script opens another.
int RunOne(Context& ctx, const std::function<void()>& body) {
  try {
    body();
    std::cout.flush();
    return kExitOk;
  } catch (const Failure& f) {
    if (f.code && *f.code == ErrTimedOut) {
      ctx.Drop(/*forget=*/false);
      return Report(ctx.g, TimedOut(ctx.g.timeout, ctx.command(), /*call=*/true));
    }
    if (f.code && *f.code == ErrCancelled) {
      ctx.Drop(/*forget=*/false);
      return Report(ctx.g, Failure(kExitInterrupted,
                                   fmt::format("{}: cancelled{}", ctx.command(),
                                               ctx.inScript() ? "; the next command connects again" : ""),
                                   ErrCancelled));
    }
    if (ConnectionLost(f)) ctx.Drop(/*forget=*/false);
    return Report(ctx.g, f);
  } catch (const std::exception& e) {
    return Report(ctx.g, Failure(kExitLibrary, e.what()));
  }
}

// Each line a subcommand, all over one connection and one logon. The exit
// status: 0 when every command succeeded, else that of the last one that
// failed (with --bail: of the first, which ends the script).
int RunScript(Context& ctx, LineSource& lines) {
  ctx.SetInScript();
  int status = kExitOk;
  Globals lineGlobals;  // a line has no global options of its own
  while (auto line = lines.Next()) {
    std::vector<std::string> words;
    int rc = RunOne(ctx, [&] { words = SplitLine(*line); });
    if (rc == kExitOk && words.empty()) continue;
    if (rc == kExitOk && (words[0] == "quit" || words[0] == "exit") && words.size() == 1) break;
    if (rc == kExitOk) {
      if (ctx.g.verbose) {
        std::cout.flush();
        std::fprintf(stderr, "+ %s\n", line->c_str());
        std::fflush(stderr);
      }
      CommandLine cl(lineGlobals, /*script=*/true);
      rc = RunOne(ctx, [&] {
        if (!cl.Parse(words)) return;
        if (const Command* row = cl.Chosen(); row && row->name == kShell)
          throw UsageError("shell: already reading commands");
        if (!cl.words().empty() || !cl.Any())
          throw UsageError(fmt::format("unknown subcommand '{}' (one of: {})", words[0], cl.SubcommandList()));
        Begin(ctx, cl, words[0]);
        cl.Run(ctx);
      });
    }
    if (rc != kExitOk) {
      status = rc;
      if (ctx.g.bail) break;
    }
  }
  return status;
}

int Main(int argc, char** argv) {
  platform::BinaryStdio();
  platform::CatchInterrupt();
  // From the start: the environment may hold logon texts already.
  platform::HoldSecrets();
  Globals g;
  CommandLine cl(g, /*script=*/false);
  Context ctx(g);
  auto jsonFromFlags = [&g] {
    if (g.jsonMode.empty()) return;
    g.json = true;
    g.compact = g.compact || g.jsonMode == "compact";
  };
  try {
    if (const int rc = cl.Parse(argc, argv); rc >= 0) return rc;
    jsonFromFlags();
    // The URL's time limits, where the command line sets none of its own.
    if (!g.url.empty()) {
      const ClientUrl u = ReadUrl("--url", g.url);
      if (g.connectTimeout == 0 && u.connectTimeout >= 0) g.connectTimeout = u.connectTimeout;
      if (g.timeout == 0 && u.timeout >= 0) g.timeout = u.timeout;
    }
  } catch (const UsageError& e) {
    // The parser's message as every other failure is told, and the hint.
    jsonFromFlags();
    Report(g, e);
    std::fputs("Run dbwire --help (or dbwire SUBCOMMAND --help) for more information.\n", stderr);
    return kExitUsage;
  }
  const bool stdinScript = cl.words().size() == 1 && cl.words()[0] == "-";
  if (!cl.words().empty() && !stdinScript)
    return Report(g, UsageError(fmt::format("unknown subcommand '{}' (one of: {})", cl.words()[0],
                                            cl.SubcommandList())));
  if (stdinScript) {
    if (!g.script.empty()) return Report(g, UsageError("- and -f FILE: one script at a time"));
    // Not = "-": GCC 12 warns of an overflow there in the 32-bit optimised build.
    g.script.assign(1, '-');
  }
  const bool any = cl.Any();
  if (!g.script.empty()) {
    if (any) return Report(g, UsageError("a script (-f, -) and a subcommand: one or the other"));
    if (g.script == "-") return RunScript(ctx, *StreamLines(stdin));
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(g.script.c_str(), "r"), std::fclose);
    if (!file) return Report(g, UsageError(fmt::format("{}: {}", g.script, std::strerror(errno))));
    return RunScript(ctx, *StreamLines(file.get()));
  }
  if (!any)
    return Report(g, UsageError(fmt::format("a subcommand is required (one of: {}); dbwire --help tells more",
                                            cl.SubcommandList())));
  if (const Command* row = cl.Chosen(); row && row->name == kShell) {
    if (!platform::IsTerminal(stdin)) return RunScript(ctx, *StreamLines(stdin));
    return RunScript(ctx, *TerminalLines("dbwire> "));
  }
  Begin(ctx, cl, cl.First());
  return RunOne(ctx, [&] { cl.Run(ctx); });
}

}  // namespace
}  // namespace dbwire::cli

int main(int argc, char** argv) { return dbwire::cli::Main(argc, argv); }
