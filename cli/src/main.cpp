// dbwire: the command-line client. Every subcommand is a short session through
// the library's public exports: connect (with the version check), log on
// unless the subcommand needs none, one or a few calls, log off; a script
// (-f FILE, -, shell) runs its subcommands over one connection and one logon.
// See dbwire(1) (cli/dbwire.1) and cli/README.md. The subcommands themselves
// are the table of commands.cpp; this file reads the command line from it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "commands.h"
#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
#include "errors.h"
#include "platform.h"
#include "script.h"
#include "session.h"
#include "watchdog.h"

namespace dbwire::cli {
namespace {

constexpr const char* kLogonFooter =
    "Logon texts come from the environment (DBWIRE_TEXT1, DBWIRE_TEXT2, DBWIRE_PASSWORD,\n"
    "DBWIRE_USER), a profile file (yours, mode 0600) or a prompt; never from the command line.";
constexpr const char* kExitFooter =
    "Exit status: 0 success, 1 a server status, 2 a library or transport code, 64 a usage\n"
    "error, 75 a --timeout or --connect-timeout that ran out. Under --json an error is\n"
    "{\"error\": {\"code\", \"name\", \"text\", \"exitStatus\"}} on standard output.";

// One command line (or one line of a script) as read: the subcommand's
// arguments (one Args per row of the table) and the top level's positional.
struct Parsed {
  std::unique_ptr<CLI::App> app;
  std::vector<Args> args = std::vector<Args>(Commands().size());
  std::vector<CLI::App*> subs = std::vector<CLI::App*>(Commands().size(), nullptr);
  std::vector<std::string> words;  // "-", or a misspelt subcommand

  // The row of the subcommand the line named, or null.
  const Command* Chosen(size_t* index = nullptr) const {
    for (size_t i = 0; i < subs.size(); ++i) {
      if (subs[i] && *subs[i] && subs[i]->get_subcommands().empty()) {
        if (index) *index = i;
        return &Commands()[i];
      }
    }
    return nullptr;
  }
};

// The subcommands' names, for the message about an unknown one.
std::string SubcommandList(const CLI::App& app) {
  std::string out;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    out += (out.empty() ? "" : ", ") + sub->get_name();
  return out;
}

// The global options as the top level's help shows them, for the
// subcommands' help.
std::string GlobalOptionsHelp(const CLI::App& app) {
  std::string out = "Global options (before or after the subcommand):\n";
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_name() == "--help" || o->get_name() == "-h,--help" || o->get_group().empty()) continue;
    std::string name = o->get_name(false, true);
    name = name.substr(0, name.find('{'));
    if (o->get_type_size() != 0 && !o->get_type_name().empty()) name += " " + o->get_type_name();
    out += fmt::format("  {:<28} {}\n", name, o->get_description());
  }
  return out;
}

void AddGlobalOptions(CLI::App* app, Globals& g) {
  app->set_version_flag("--version", std::string("dbwire ") + DBWIRE_VERSION_STRING);
  app->footer(std::string(kLogonFooter) + "\n" + kExitFooter +
              "\nScripts: dbwire [options] -f FILE, dbwire [options] - (standard input), dbwire shell.");
  app->add_option("--server", g.server,
                  "host[:port], IPv6 in brackets ([::1]:39421); default $DBWIRE_SERVER, the profile's, or "
                  "127.0.0.1:39421")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("HOST[:PORT]");
  app->add_option("--profile", g.profile,
                  "profile file (JSON, yours, mode 0600); default $DBWIRE_PROFILE or ~/.config/dbwire/profile")
      ->type_name("FILE");
  // A flag whose value comes only with '=': "--json who" is JSON of who.
  app->add_flag("--json", g.jsonMode, "print each result (and error) as JSON; --json=compact: one line each")
      ->check(CLI::IsMember({"true", "pretty", "compact"}).description(""));
  app->add_flag_callback(
      "--jsonl", [&g] { g.json = g.compact = true; }, "the same as --json=compact");
  app->add_option_function<std::string>(
         "--format",
         [&g](const std::string& f) {
           if (f == "csv")
             g.format = Format::kCsv;
           else if (f == "tsv")
             g.format = Format::kTsv;
           else if (f == "text")
             g.format = Format::kPlain;
           else
             throw CLI::ValidationError("--format", "text, csv or tsv, not '" + f + "'");
         },
         "text (default), csv or tsv for the lists (who, sql)")
      ->type_name("FORMAT");
  app->add_flag("--no-progress", g.noProgress, "no progress bar, even on a terminal");
  app->add_option("--connect-timeout", g.connectTimeout,
                  "give up connecting after SECONDS (the client's own limit; exit 75)")
      ->check(CLI::Range(0.0, 86400.0).description(""))
      ->type_name("SECONDS");
  app->add_option("--timeout", g.timeout,
                  "give up a subcommand's calls after SECONDS (the client's own limit; exit 75)")
      ->check(CLI::Range(0.0, 86400.0).description(""))
      ->type_name("SECONDS");
  app->add_option("-f,--file", g.script,
                  "run the subcommands in FILE, one a line, over one connection and logon (- : standard input)")
      ->type_name("FILE");
  app->add_flag("--bail", g.bail, "in a script, stop at the first command that fails");
  app->add_flag("-v,--verbose", g.verbose, "in a script, show each command (on standard error) before it runs");
}

void AddArgument(CLI::App* sub, const Argument& arg, Args::Value& v) {
  CLI::Option* o = nullptr;
  switch (arg.kind) {
    case Argument::Kind::kFlag: sub->add_flag(arg.name, v.flag, arg.help); return;
    case Argument::Kind::kNumber: o = sub->add_option(arg.name, v.number, arg.help); break;
    case Argument::Kind::kText: o = sub->add_option(arg.name, v.text, arg.help); break;
  }
  if (arg.required) o->required();
  if (arg.lo < arg.hi) o->check(CLI::Range(arg.lo, arg.hi));
  if (arg.maxLength > 0) {
    const size_t most = arg.maxLength;
    o->check(CLI::Validator(
        [most](std::string& text) {
          return text.empty() || text.size() > most ? fmt::format("a name has 1 to {} characters", most) : "";
        },
        fmt::format("1 to {} characters", most)));
  }
}

// The parser for a whole command line (`script` false), or for one line of
// a script, which has no global options (they hold for the whole script).
std::unique_ptr<Parsed> MakeParser(Globals& g, bool script) {
  auto p = std::make_unique<Parsed>();
  p->app =
      std::make_unique<CLI::App>("dbwire: command-line client of the database server (see dbwire(1))", "dbwire");
  CLI::App* app = p->app.get();
  app->fallthrough();
  app->require_subcommand(0, 1);
  if (!script) AddGlobalOptions(app, g);
  // "-" (the script on standard input) at the top level; anything else that
  // is no subcommand gets the message that names them.
  app->add_option("SCRIPT", p->words, "- : the script on standard input")->group("");

  // Each subcommand's help: its own footer, the global options, and only the
  // notes that apply to it.
  const std::string globals = script ? std::string() : "\n" + GlobalOptionsHelp(*app);
  const std::vector<Command>& table = Commands();
  for (size_t i = 0; i < table.size(); ++i) {
    const Command& row = table[i];
    const std::string name = row.name;
    const size_t space = name.find(' ');
    CLI::App* parent = app;
    if (space != std::string::npos) parent = app->get_subcommand(name.substr(0, space));
    CLI::App* sub = p->subs[i] = parent->add_subcommand(name.substr(space + 1), row.help);
    for (const Argument& arg : row.args) AddArgument(sub, arg, p->args[i].Slot(arg));
    const bool group = i + 1 < table.size() && std::string(table[i + 1].name).rfind(name + " ", 0) == 0;
    if (group) {
      sub->require_subcommand(1);
      sub->footer(globals);
      continue;
    }
    sub->footer((row.notes ? row.notes() : std::string()) + globals + "\n" +
                (row.logon ? std::string(kLogonFooter) + "\n" : "") + kExitFooter);
  }
  return p;
}

// Runs the subcommand the command line named.
void Dispatch(Context& ctx, const Parsed& p) {
  size_t index = 0;
  const Command* row = p.Chosen(&index);
  if (!row || !row->run) return;
  row->run(ctx, p.args[index]);
}

// The command about to run: "dbwire" and its first word for the messages,
// and whether its row asks for a logon.
void Begin(Context& ctx, const Parsed& p, const std::string& first) {
  const Command* row = p.Chosen();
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

// One command: what went wrong is reported, and its exit status returned.
int RunOne(Context& ctx, const std::function<void()>& body) {
  try {
    body();
    DisarmTimeout();
    std::cout.flush();
    return kExitOk;
  } catch (const Failure& f) {
    DisarmTimeout();
    if (ConnectionLost(f)) ctx.Drop(/*forget=*/false);
    return Report(ctx.g, f);
  } catch (const CLI::ParseError& e) {
    DisarmTimeout();
    return Report(ctx.g, UsageError(e.what()));
  } catch (const std::exception& e) {
    DisarmTimeout();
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
      auto p = MakeParser(lineGlobals, /*script=*/true);
      CLI::App* app = p->app.get();
      rc = RunOne(ctx, [&] {
        std::vector<std::string> args(words.rbegin(), words.rend());
        try {
          app->parse(args);
        } catch (const CLI::CallForHelp&) {
          std::cout << app->help();
          return;
        } catch (const CLI::CallForAllHelp&) {
          std::cout << app->help("", CLI::AppFormatMode::All);
          return;
        }
        if (const Command* row = p->Chosen(); row && row->name == kShell)
          throw UsageError("shell: already reading commands");
        if (!p->words.empty() || app->get_subcommands().empty())
          throw UsageError(fmt::format("unknown subcommand '{}' (one of: {})", words[0], SubcommandList(*app)));
        Begin(ctx, *p, words[0]);
        Dispatch(ctx, *p);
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
  // From the start: the environment may hold logon texts already.
  platform::HoldSecrets();
  Globals g;
  auto p = MakeParser(g, /*script=*/false);
  CLI::App* app = p->app.get();
  Context ctx(g);
  auto jsonFromFlags = [&g] {
    if (g.jsonMode.empty()) return;
    g.json = true;
    g.compact = g.compact || g.jsonMode == "compact";
  };
  try {
    app->parse(argc, argv);
    jsonFromFlags();
  } catch (const CLI::CallForHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app->exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app->exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11's message as every other failure is told, and the hint.
    jsonFromFlags();
    Report(g, UsageError(e.what()));
    std::fputs("Run dbwire --help (or dbwire SUBCOMMAND --help) for more information.\n", stderr);
    return kExitUsage;
  }
  const bool stdinScript = p->words.size() == 1 && p->words[0] == "-";
  if (!p->words.empty() && !stdinScript)
    return Report(g, UsageError(
                         fmt::format("unknown subcommand '{}' (one of: {})", p->words[0], SubcommandList(*app))));
  if (stdinScript) {
    if (!g.script.empty()) return Report(g, UsageError("- and -f FILE: one script at a time"));
    g.script = "-";
  }
  const bool any = !app->get_subcommands().empty();
  if (!g.script.empty()) {
    if (any) return Report(g, UsageError("a script (-f, -) and a subcommand: one or the other"));
    if (g.script == "-") return RunScript(ctx, *StreamLines(stdin));
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(g.script.c_str(), "r"), std::fclose);
    if (!file) return Report(g, UsageError(fmt::format("{}: {}", g.script, std::strerror(errno))));
    return RunScript(ctx, *StreamLines(file.get()));
  }
  if (!any)
    return Report(g, UsageError(fmt::format("a subcommand is required (one of: {}); dbwire --help tells more",
                                            SubcommandList(*app))));
  if (const Command* row = p->Chosen(); row && row->name == kShell) {
    if (!platform::IsTerminal(stdin)) return RunScript(ctx, *StreamLines(stdin));
    return RunScript(ctx, *TerminalLines("dbwire> "));
  }
  Begin(ctx, *p, app->get_subcommands().front()->get_name());
  return RunOne(ctx, [&] { Dispatch(ctx, *p); });
}

}  // namespace
}  // namespace dbwire::cli

int main(int argc, char** argv) { return dbwire::cli::Main(argc, argv); }
