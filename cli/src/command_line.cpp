#include "command_line.h"

#include <iostream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "dbwire_version.h"
#include "errors.h"

namespace dbwire::cli {
namespace {

constexpr const char* kLogonFooter =
    "Logon texts come from the environment (DBWIRE_TEXT1, DBWIRE_TEXT2, DBWIRE_PASSWORD,\n"
    "DBWIRE_USER), a profile file (yours, mode 0600) or a prompt; never from the command line.";
constexpr const char* kExitFooter =
    "Exit status: 0 success, 1 a server status, 2 a library or transport code, 64 a usage\n"
    "error, 75 a --timeout or --connect-timeout that ran out, 130 a call stopped by Ctrl-C.\n"
    "Under --json an error is {\"error\": {\"code\", \"name\", \"text\", \"exitStatus\"}} on standard output.";

// The subcommands' names, for the message about an unknown one.
std::string ListOf(const CLI::App& app) {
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
  app->add_option("--url", g.url,
                  "dbwire://user@host:port/?option=value: the server, the user and the other logon texts, "
                  "time limits (never the password)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("URL");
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
  app->add_option("--connect-timeout", g.connectTimeout, "give up connecting after SECONDS (exit 75)")
      ->check(CLI::Range(0.0, 86400.0).description(""))
      ->type_name("SECONDS");
  app->add_option("--timeout", g.timeout,
                  "give up a call that has no answer after SECONDS, closing the connection (exit 75)")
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

}  // namespace

// One command line (or one line of a script) as read: the subcommand's
// arguments (one Args per row of the table) and the top level's positional.
struct CommandLine::Parsed {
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

CommandLine::CommandLine(Globals& g, bool script) : p_(std::make_unique<Parsed>()) {
  p_->app =
      std::make_unique<CLI::App>("dbwire: command-line client of the database server (see dbwire(1))", "dbwire");
  CLI::App* app = p_->app.get();
  app->fallthrough();
  app->require_subcommand(0, 1);
  if (!script) AddGlobalOptions(app, g);
  // "-" (the script on standard input) at the top level; anything else that
  // is no subcommand gets the message that names them.
  app->add_option("SCRIPT", p_->words, "- : the script on standard input")->group("");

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
    CLI::App* sub = p_->subs[i] = parent->add_subcommand(name.substr(space + 1), row.help);
    for (const Argument& arg : row.args) AddArgument(sub, arg, p_->args[i].Slot(arg));
    const bool group = i + 1 < table.size() && std::string(table[i + 1].name).rfind(name + " ", 0) == 0;
    if (group) {
      sub->require_subcommand(1);
      sub->footer(globals);
      continue;
    }
    sub->footer((row.notes ? row.notes() : std::string()) + globals + "\n" +
                (row.logon ? std::string(kLogonFooter) + "\n" : "") + kExitFooter);
  }
}

CommandLine::~CommandLine() = default;

int CommandLine::Parse(int argc, char** argv) {
  CLI::App& app = *p_->app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  return -1;
}

bool CommandLine::Parse(const std::vector<std::string>& words) {
  CLI::App& app = *p_->app;
  std::vector<std::string> args(words.rbegin(), words.rend());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return false;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return false;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  return true;
}

const Command* CommandLine::Chosen() const { return p_->Chosen(); }

void CommandLine::Run(Context& ctx) const {
  size_t index = 0;
  const Command* row = p_->Chosen(&index);
  if (!row || !row->run) return;
  row->run(ctx, p_->args[index]);
}

bool CommandLine::Any() const { return !p_->app->get_subcommands().empty(); }

std::string CommandLine::First() const { return p_->app->get_subcommands().front()->get_name(); }

const std::vector<std::string>& CommandLine::words() const { return p_->words; }

std::string CommandLine::SubcommandList() const { return ListOf(*p_->app); }

}  // namespace dbwire::cli
