// dbwire: the command-line client. Every subcommand is a short session through
// the library's public exports: connect (with the version check), log on
// unless the subcommand needs none, one or a few calls, log off; a script
// (-f FILE, -, shell) runs its subcommands over one connection and one logon.
// See dbwire(1) (cli/dbwire.1) and cli/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "dbwire.h"
#include "dbwire/support/stamp.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
#include "errors.h"
#include "logon.h"
#include "platform.h"
#include "progress.h"
#include "raw.h"
#include "script.h"
#include "watchdog.h"

namespace dbwire::cli {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Blob streams move files in pieces of this size: one request each, well
// below what a server is likely to accept in one message.
constexpr size_t kPiece = 1024 * 1024;
// The most data `call` reads from a file or standard input: the library
// sends it in one message.
constexpr size_t kMaxCallData = 256u * 1024u * 1024u;

enum class Format { kPlain, kCsv, kTsv };

struct Globals {
  std::string server;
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

// ---- output ------------------------------------------------------------------

void PrintJson(const Globals& g, const json& j) {
  // Texts from the server need not be UTF-8; such bytes become U+FFFD rather
  // than ending the program.
  std::cout << j.dump(g.compact ? -1 : 2, ' ', false, json::error_handler_t::replace) << '\n';
}

// A text from the server, safe to print on a terminal: control characters
// (which could move the cursor or change colours) become '?'.
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// One field of a CSV (RFC 4180: quoted when it holds a comma, a quote or a
// line end, quotes doubled) or TSV line (tab, line ends and backslash as \t,
// \n, \r, \\).
std::string TableField(Format f, const std::string& text) {
  std::string out;
  if (f == Format::kCsv) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// A heading line and the rows, in the --format chosen (csv or tsv); the
// server's texts as they are, unless they go to a terminal.
void PrintTable(const Globals& g, const std::vector<std::string>& heading,
                const std::vector<std::vector<std::string>>& rows) {
  const char separator = g.format == Format::kCsv ? ',' : '\t';
  const bool terminal = platform::IsTerminal(stdout);
  auto line = [&](const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i)
      out += (i ? std::string(1, separator) : "") +
             TableField(g.format, terminal ? Printable(fields[i]) : fields[i]);
    std::cout << out << (g.format == Format::kCsv ? "\r\n" : "\n");
  };
  line(heading);
  for (const auto& r : rows) line(r);
}

// A zero-terminated text inside a fixed field, never read beyond it.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string Hex(const std::vector<uint8_t>& data) { return support::Hex(data.data(), data.size()); }

void HexDump(const std::vector<uint8_t>& data) {
  for (size_t at = 0; at < data.size(); at += 16) {
    std::string hex, text;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < data.size()) {
        hex += fmt::format("{:02x} ", data[i]);
        text += (data[i] >= 0x20 && data[i] < 0x7f) ? static_cast<char>(data[i]) : '.';
      } else {
        hex += "   ";
      }
      if (i == at + 7) hex += ' ';
    }
    fmt::print("{:08x}  {} |{}|\n", at, hex, text);
  }
}

// ---- files ---------------------------------------------------------------------

std::vector<uint8_t> ReadAll(FILE* in, const std::string& name, size_t most) {
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (data.size() + n > most) throw UsageError(fmt::format("{}: more than {} bytes", name, most));
    data.insert(data.end(), buffer, buffer + n);
  }
  if (std::ferror(in)) throw UsageError(fmt::format("{}: read error", name));
  return data;
}

std::vector<uint8_t> ReadFile(const std::string& path, size_t most) {
  if (path == "-") return ReadAll(stdin, "standard input", most);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw UsageError(fmt::format("{}: {}", path, std::strerror(errno)));
  return ReadAll(f.get(), path, most);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  if (path == "-") {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size())
      throw UsageError("standard output: write error");
    std::fflush(stdout);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) throw UsageError(fmt::format("{}: cannot be written", path));
}

// ---- the session ----------------------------------------------------------------

// What a timeout says: the line on standard error, and the JSON under --json.
void ArmLimit(const Globals& g, double seconds, const std::string& what) {
  if (seconds <= 0) return;
  const Failure f(kExitTimeout,
                  fmt::format("timeout: {}: no answer within {} s; the connection is abandoned", what, seconds));
  ArmTimeout(seconds, fmt::format("dbwire: {}\n", f.what()), g.json ? ErrorJson(f, g.compact) + "\n" : "");
}

// One handler, connected (with the version check) and, once asked, logged on;
// logged off and freed when it goes.
class Session {
 public:
  // The texts are read first when a logon is to follow: a text that can't be
  // used is a usage error before any connection.
  Session(const Globals& g, bool logon) : g_(g), texts_(std::make_unique<Settings>()) {
    LoadSettings(g.server, g.profile, /*needTexts=*/logon, texts_.get());
    server_ = texts_->server;
    if (!logon) texts_.reset();
    Check("CreateDbHandler", CreateDbHandler(&handle_));
    ArmLimit(g, g.connectTimeout, fmt::format("connecting to {}", server_));
    const auto start = Clock::now();
    const int32_t rc = Connect(handle_, server_.c_str());
    DisarmTimeout();
    Check(fmt::format("connecting to {}", server_), rc);
    connectSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
  }
  ~Session() {
    if (handle_ >= 0 && handle_ < 256) FreeDbHandler(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The logon with the texts from the environment, the profile or a prompt
  // (not timed: a person may be typing); every copy the client made is wiped
  // before this returns.
  void LogOn(const std::string& command) {
    if (loggedOn_) return;
    if (!texts_) {  // read again for a second logon (the environment's are blanked)
      texts_ = std::make_unique<Settings>();
      LoadSettings(g_.server, g_.profile, /*needTexts=*/true, texts_.get());
    }
    PromptForMissing(&texts_->texts);
    LogonBlock block;
    texts_->texts.FillBlock(&block);
    texts_.reset();  // wipes them
    ArmLimit(g_, g_.timeout, command);
    // Connected already, so the block's server address is not used.
    const int32_t rc = InitUserEx(handle_, &block);
    platform::Wipe(&block, sizeof block);
    Check("logon", rc);
    loggedOn_ = true;
  }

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
  explicit Context(const Globals& globals) : g(globals) {}

  // Connected, and logged on unless the subcommand needs no logon.
  Session& Open(bool logon) {
    if (!session_) session_ = std::make_unique<Session>(g, logon);
    if (logon) session_->LogOn(command_);
    ArmLimit(g, g.timeout, command_);
    return *session_;
  }
  // The connection is gone (logged off, or broken): the next command opens another.
  void Drop(bool forget) {
    if (session_ && forget) session_->Forget();
    session_.reset();
  }
  void SetCommand(std::string c) { command_ = std::move(c); }

  const Globals& g;

 private:
  std::unique_ptr<Session> session_;
  std::string command_ = "dbwire";
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- subcommands ----------------------------------------------------------------

void Ping(Context& c, int count) {
  const Globals& g = c.g;
  Session& s = c.Open(/*logon=*/false);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    int32_t t = 0;
    const auto start = Clock::now();
    const int32_t rc = GetServerTime(s.handle(), &t);
    times.push_back(Ms(Clock::now() - start));
    // Any reply counts, a refusal too (no logon is made): only a failed
    // exchange means the server did not answer.
    if (DbwireResultKind(rc) != DbwireResultServer) Check("GetServerTime", rc);
  }
  const double lo = *std::min_element(times.begin(), times.end());
  const double hi = *std::max_element(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  const double avg = sum / static_cast<double>(times.size());
  if (g.json) {
    PrintJson(g, {{"server", s.server()},
                  {"versionCheck", "passed"},
                  {"connectMs", s.connectSeconds() * 1000},
                  {"roundTripsMs", times},
                  {"minMs", lo},
                  {"avgMs", avg},
                  {"maxMs", hi}});
    return;
  }
  fmt::print("{}: connected, version check passed, in {:.2f} ms\n", s.server(), s.connectSeconds() * 1000);
  fmt::print("{} round trips (GetServerTime, header only): min {:.3f} ms, avg {:.3f} ms, max {:.3f} ms\n", count,
             lo, avg, hi);
}

// The product version of the library file the client runs with (the
// release, major.minor.patch), read from the file; empty when it cannot be.
std::string RunningLibraryVersion() {
  const std::string path = platform::LibraryFilePath();
  if (path.empty()) return {};
  support::stamp::Stamp stamp;
  std::string why;
  if (support::stamp::Inspect(path, &stamp, &why) != support::stamp::Outcome::Ok || !stamp.product) return {};
  const auto& p = stamp.product->part;
  return fmt::format("{}.{}.{}", p[0], p[1], p[2]);
}

// Two versions: the library's own (its release: the product version, read
// from the file it runs with, beside that of the headers the client was
// built with), and the server version it speaks to (GetOrvVersion: the
// version the check compares, major, minor and build, with the server's).
void Version(Context& c) {
  const Globals& g = c.g;
  Settings settings;
  LoadSettings(g.server, g.profile, /*needTexts=*/false, &settings);
  int32_t h = -1;
  Check("CreateDbHandler", CreateDbHandler(&h));
  struct Free {
    int32_t h;
    ~Free() { FreeDbHandler(h); }
  } release{h};
  int32_t kind = 0;
  VersionRecord v{};
  Check("GetOrvVersion", GetOrvVersion(&kind, static_cast<int32_t>(sizeof v), &v));
  // Packed record: fields copied out before they are bound to references.
  const int32_t major = v.major, minor = v.minor, build = v.build, revision = v.revision;
  const std::string serverVersion = fmt::format("{}.{}.{}.{}", major, minor, build, revision);
  const std::string checked = fmt::format("{}.{}.{}", major, minor, build);
  const std::string library = RunningLibraryVersion();
  ArmLimit(g, g.connectTimeout, fmt::format("connecting to {}", settings.server));
  const int32_t rc = Connect(h, settings.server.c_str());
  DisarmTimeout();
  Failure failure(ExitStatusOf(rc), fmt::format("server {}: {}", settings.server, Describe(rc)), rc);
  if (g.json) {
    // One JSON value, the failure's "error" in it.
    json j = {{"library", library.empty() ? json() : json(library)},
              {"headers", DBWIRE_VERSION_STRING},
              {"serverVersion", serverVersion},
              {"server", settings.server},
              {"serverMatches", rc == 0}};
    if (rc != 0) {
      j["result"] = {{"code", rc}, {"text", Describe(rc)}};
      j["error"] = ErrorObject(failure);
      failure.jsonShown = true;
    }
    PrintJson(g, j);
  } else {
    fmt::print("library {} (headers {})\n", library.empty() ? "unknown" : library, DBWIRE_VERSION_STRING);
    fmt::print("server version {}: the library asks servers for {}\n", serverVersion, checked);
    if (rc == 0) fmt::print("server {}: reports {} (the version check passed)\n", settings.server, checked);
  }
  if (rc != 0) throw failure;
}

void Who(Context& c) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  void* list = nullptr;
  uint32_t length = 0;
  Check("GetStatuses", GetStatuses(s.handle(), &list, &length));
  std::vector<UserInfoRecord> entries(length / sizeof(UserInfoRecord));
  if (!entries.empty()) std::memcpy(entries.data(), list, entries.size() * sizeof(UserInfoRecord));
  FreePtr(list);
  // Our own entry, to mark it; a server that has none for us is no error.
  UserInfoRecord self{};
  const bool haveSelf = GetUserInfo(s.handle(), &self) == 0 &&
                        std::any_of(entries.begin(), entries.end(), [&](const UserInfoRecord& e) {
                          const int32_t id = e.clientId, mine = self.clientId;
                          return id == mine;
                        });

  // The record is packed: its integers are read by value, never bound to a
  // reference (they need not be aligned).
  const int32_t selfId = self.clientId;
  if (g.json) {
    json rows = json::array();
    for (const auto& e : entries) {
      const int32_t id = e.clientId, result = e.logonResult;
      rows.push_back({{"clientId", id},
                      {"program", Field(e.programName, sizeof e.programName)},
                      {"user", Field(e.logonText4, sizeof e.logonText4)},
                      {"logonResult", result},
                      {"self", haveSelf && id == selfId}});
    }
    PrintJson(g, rows);
    return;
  }
  if (g.format != Format::kPlain) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& e : entries) {
      const int32_t id = e.clientId, result = e.logonResult;
      rows.push_back({std::to_string(id), Field(e.programName, sizeof e.programName),
                      Field(e.logonText4, sizeof e.logonText4), std::to_string(result),
                      haveSelf && id == selfId ? "true" : "false"});
    }
    PrintTable(g, {"clientId", "program", "user", "logonResult", "self"}, rows);
    return;
  }
  fmt::print("{:>8}  {:<24} {:<24} {}\n", "ID", "PROGRAM", "USER", "LOGON");
  for (const auto& e : entries) {
    const int32_t id = e.clientId, result = e.logonResult;
    fmt::print("{:>8}{} {:<24} {:<24} {}\n", id, haveSelf && id == selfId ? '*' : ' ',
               Printable(Field(e.programName, sizeof e.programName)),
               Printable(Field(e.logonText4, sizeof e.logonText4)), result);
  }
  fmt::print("{} connection{}{}\n", entries.size(), entries.size() == 1 ? "" : "s",
             haveSelf ? " (* this one)" : "");
}

void Kill(Context& c, int32_t id) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  // The library reads only the entry's connection number.
  UserInfoRecord entry{};
  entry.clientId = id;
  Check(fmt::format("KillUser {}", id), KillUser(s.handle(), &entry));
  if (g.json)
    PrintJson(g, {{"loggedOff", id}});
  else
    fmt::print("connection {} logged off\n", id);
}

void Time(Context& c) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  int32_t t = 0;
  Check("GetServerTime", GetServerTime(s.handle(), &t));
  // The number is the server's; what it counts is its business.
  if (g.json)
    PrintJson(g, {{"serverTime", t}});
  else
    fmt::print("{}\n", t);
}

void ParamGet(Context& c, const std::string& name) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  void* block = nullptr;
  Check(fmt::format("GetServerParam {}", name), GetServerParam(s.handle(), name.c_str(), &block));
  // The export hands the value over without its length; the library ends
  // every result block with a zero byte, so the text ends inside the block
  // even when the server sent none.
  std::string value = block ? static_cast<const char*>(block) : "";
  FreePtr(block);
  if (g.json)
    PrintJson(g, {{"name", name}, {"value", value}});
  else
    fmt::print("{}\n", Printable(value));
}

void ParamSet(Context& c, const std::string& name, const std::string& value) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  Check(fmt::format("SetServerParam {}", name), SetServerParam(s.handle(), name.c_str(), value.c_str()));
  if (g.json)
    PrintJson(g, {{"name", name}, {"value", value}, {"set", true}});
  else
    fmt::print("{} set\n", name);
}

void NextId(Context& c, const std::string& name) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  int32_t id = 0;
  Check(fmt::format("GetNextId {}", name), GetNextId(s.handle(), name.c_str(), &id));
  if (g.json)
    PrintJson(g, {{"name", name}, {"nextId", id}});
  else
    fmt::print("{}\n", id);
}

void Log(Context& c, const std::string& first, const std::string& second, int32_t p1, int32_t p2) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  Check("WriteDbLog", WriteDbLog(s.handle(), p1, p2, first.c_str(), second.c_str()));
  if (g.json)
    PrintJson(g, {{"logged", true}});
  else
    fmt::print("written to the database log\n");
}

void Sql(Context& c, const std::string& statement, int32_t p1, bool fetch, const std::string& dataOut) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  Check("SqlOperation", SqlOperation(s.handle(), statement.c_str(), p1));
  if (!fetch) {
    if (g.json)
      PrintJson(g, {{"done", true}});
    else
      fmt::print("done\n");
    return;
  }
  void* data = nullptr;
  int32_t length = 0;
  char* text = nullptr;
  const int32_t rc = SqlGetResult(s.handle(), 0, 0, &data, &length, &text);
  std::string heading = text ? text : "";
  std::vector<uint8_t> bytes;
  if (rc == 0 && data && length > 0)
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  FreePtr(text);
  FreePtr(data);
  Check("SqlGetResult", rc);
  if (!dataOut.empty()) WriteFile(dataOut, bytes);
  if (g.json) {
    PrintJson(g, {{"text", heading}, {"dataLength", bytes.size()}, {"data", Hex(bytes)}});
    return;
  }
  if (g.format != Format::kPlain) {
    PrintTable(g, {"text", "dataLength", "data"}, {{heading, std::to_string(bytes.size()), Hex(bytes)}});
    return;
  }
  fmt::print("{}\n", Printable(heading));
  if (dataOut.empty())
    HexDump(bytes);
  else
    fmt::print("{} data bytes written to {}\n", bytes.size(), dataOut);
}

void Call(Context& c, const std::string& package, const std::string& function, const std::string& input,
          const std::string& output, bool open, bool inScript) {
  const Globals& g = c.g;
  std::vector<uint8_t> data;
  if (!input.empty()) data = ReadFile(input, kMaxCallData);
  // In a script standard input may hold the script itself: data only from --input.
  else if (!inScript && !platform::IsTerminal(stdin))
    data = ReadAll(stdin, "standard input", kMaxCallData);
  Session& s = c.Open(true);
  if (open) Check(fmt::format("OpenExtPackage {}", package), OpenExtPackage(s.handle(), package.c_str()));
  void* answer = nullptr;
  uint32_t length = static_cast<uint32_t>(data.size());
  const int32_t rc = CallExtFnc(s.handle(), package.c_str(), function.c_str(), data.data(), &answer, &length);
  std::vector<uint8_t> bytes;
  if (answer) bytes.assign(static_cast<const uint8_t*>(answer), static_cast<const uint8_t*>(answer) + length);
  FreePtr(answer);
  if (open) {
    const int32_t closed = CloseExtPackage(s.handle(), package.c_str());
    if (rc == 0) Check(fmt::format("CloseExtPackage {}", package), closed);
  }
  Check(fmt::format("CallExtFnc {} {}", package, function), rc);
  if (!output.empty()) {
    WriteFile(output, bytes);
    if (output != "-" && !g.json) fmt::print("{} bytes written to {}\n", bytes.size(), output);
    if (output == "-") return;
  }
  if (g.json)
    PrintJson(g, {{"sent", data.size()}, {"answerLength", bytes.size()}, {"answer", Hex(bytes)}});
  else if (output.empty()) {
    fmt::print("answer: {} bytes\n", bytes.size());
    HexDump(bytes);
  }
}

// Opens the database for the blob calls, and closes it again.
class OpenDatabase {
 public:
  OpenDatabase(int32_t handle, int32_t number) : handle_(handle), number_(number) {
    Check(fmt::format("OpenDb {}", number), OpenDb(handle, number));
  }
  ~OpenDatabase() { CloseDb(handle_, number_); }

 private:
  int32_t handle_, number_;
};

bool ShowProgress(const Globals& g) { return !g.noProgress && platform::IsTerminal(stderr); }

void BlobPut(Context& c, const std::string& path, int32_t database, bool inScript) {
  const Globals& g = c.g;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
  FILE* in = stdin;
  std::optional<uint64_t> total;
  if (path == "-" && inScript) throw UsageError("blob put -: in a script standard input is not the blob's");
  if (path != "-") {
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) throw UsageError(fmt::format("{}: {}", path, std::strerror(errno)));
    in = file.get();
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) total = std::filesystem::file_size(path, ec);
  }
  Session& s = c.Open(true);
  OpenDatabase db(s.handle(), database);
  int32_t stream = 0;  // 0: a new blob; the answer is its number
  Check("CreateBlobStream", CreateBlobStream(s.handle(), database, &stream));
  // From here on a failure drops the half-written blob.
  struct Abandon {
    int32_t h, stream;
    bool done = false;
    ~Abandon() {
      if (!done) DestroyBlobStream(h, stream);
    }
  } abandon{s.handle(), stream};
  std::vector<uint8_t> piece(kPiece);
  uint64_t sent = 0;
  Progress progress(fmt::format("blob put {}", path), total, ShowProgress(g));
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
    Check("WriteBlobStream", WriteBlobStream(s.handle(), stream, static_cast<int32_t>(n), piece.data()));
    sent += n;
    progress.Advance(n);
  }
  if (std::ferror(in)) throw UsageError(fmt::format("{}: read error", path));
  Check("CloseBlobStream", CloseBlobStream(s.handle(), stream, 0));
  abandon.done = true;
  progress.Finish();
  if (g.json)
    PrintJson(g, {{"blob", stream}, {"database", database}, {"bytes", sent}});
  else
    fmt::print("stored {} ({} bytes) as blob {} of database {}\n", path, sent, stream, database);
}

void BlobGet(Context& c, int32_t blob, const std::string& path, int32_t database) {
  const Globals& g = c.g;
  Session& s = c.Open(true);
  OpenDatabase db(s.handle(), database);
  int32_t value = blob;  // the blob to read; the answer is its size
  Check(fmt::format("CreateBlobStream for blob {}", blob), CreateBlobStream(s.handle(), database, &value));
  struct CloseStream {
    int32_t h, stream;
    ~CloseStream() { CloseBlobStream(h, stream, 0); }
  } closeStream{s.handle(), blob};
  std::optional<uint64_t> total;
  if (value >= 0) total = static_cast<uint64_t>(value);

  // Written to a side file that takes the name only when complete, so that a
  // failure never leaves a partial file under the wanted name.
  const bool toStdout = path == "-";
  const std::string part = path + ".part";
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
  FILE* out = stdout;
  if (!toStdout) {
    file.reset(std::fopen(part.c_str(), "wb"));
    if (!file) throw UsageError(fmt::format("{}: {}", part, std::strerror(errno)));
    out = file.get();
  }
  struct RemovePart {
    std::string path;
    bool keep = false;
    ~RemovePart() {
      if (!keep && !path.empty()) std::remove(path.c_str());
    }
  } removePart{toStdout ? std::string() : part};

  Progress progress(fmt::format("blob get {}", blob), total, ShowProgress(g));
  uint64_t received = 0;
  for (;;) {
    void* block = nullptr;
    uint32_t n = 0;
    const int32_t rc = ReadBlobStream(s.handle(), blob, &n, &block);
    if (rc != 0) {
      FreePtr(block);
      Check("ReadBlobStream", rc);
    }
    const bool end = n == 0;
    const bool written = n == 0 || std::fwrite(block, 1, n, out) == n;
    FreePtr(block);
    if (!written) throw UsageError(fmt::format("{}: write error", toStdout ? "standard output" : part));
    if (end) break;
    received += n;
    progress.Advance(n);
  }
  if (std::fflush(out) != 0)
    throw UsageError(fmt::format("{}: write error", toStdout ? "standard output" : part));
  if (!toStdout) {
    file.reset();
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) throw UsageError(fmt::format("{}: {}", path, ec.message()));
    removePart.keep = true;
  }
  progress.Finish();
  if (toStdout) return;
  if (g.json)
    PrintJson(g, {{"blob", blob}, {"database", database}, {"bytes", received}, {"file", path}});
  else
    fmt::print("wrote blob {} of database {} ({} bytes) to {}\n", blob, database, received, path);
}

void Raw(Context& c, int32_t opcode, const RawArgs& args) {
  const Globals& g = c.g;
  const RawOp* op = FindRawOp(opcode);
  if (!op) throw UsageError(fmt::format("raw {}: no export of the library sends that opcode", opcode));
  if (!op->call)
    throw UsageError(fmt::format("raw {} ({}, sent by {}): not possible with raw: {}", opcode, op->name,
                                 op->exportName, op->refusal));
  Session& s = c.Open(true);
  const RawResult r = op->call(s.handle(), args);
  if (opcode == 18) c.Drop(/*forget=*/true);
  const bool failed = r.result != 0 && !r.resultIsValue;
  Failure failure(ExitStatusOf(r.result), fmt::format("{}: {}", op->exportName, Describe(r.result)), r.result);
  if (g.json) {
    json j = {{"opcode", opcode},
              {"name", op->name},
              {"export", op->exportName},
              {"result", r.result},
              {"resultText", Describe(r.result)}};
    json values = json::object();
    for (const auto& [name, v] : r.values) values[name] = v;
    j["values"] = values;
    if (r.data) {
      j["dataLength"] = r.data->size();
      j["data"] = Hex(*r.data);
    }
    if (r.text) j["text"] = *r.text;
    if (failed) {
      j["error"] = ErrorObject(failure);
      failure.jsonShown = true;
    }
    PrintJson(g, j);
  } else {
    fmt::print("opcode {} {} via {}\n", opcode, op->name, op->exportName);
    fmt::print("result: {}{}\n", r.result == 0 ? "0 " : "", Describe(r.result));
    for (const auto& [name, v] : r.values) fmt::print("{}: {}\n", name, v);
    if (r.text) fmt::print("text: {}\n", Printable(*r.text));
    if (r.data) {
      fmt::print("data: {} bytes\n", r.data->size());
      HexDump(*r.data);
    }
  }
  if (failed) throw failure;
}

std::string RawHelp() {
  std::string usable, refused;
  for (const RawOp& op : RawOps()) {
    if (op.call)
      usable +=
          fmt::format("  {:>3}  {:<24} {}{}\n", op.opcode, op.exportName, *op.params ? "params " : "", op.params);
  }
  return "\nThe library has no export that sends an arbitrary opcode: raw sends the requests\n"
         "that carry no data, each through its own export (--param1..3 fill the header\n"
         "fields it sends), and shows the reply as that export hands it back. Requests\n"
         "with data are refused with a usage error that names the subcommand to use.\n\n"
         "Opcodes raw can send:\n" +
         usable;
}

// ---- the command line ----------------------------------------------------------------

constexpr const char* kLogonFooter =
    "Logon texts come from the environment (DBWIRE_TEXT1, DBWIRE_TEXT2, DBWIRE_PASSWORD,\n"
    "DBWIRE_USER), a profile file (yours, mode 0600) or a prompt; never from the command line.";
constexpr const char* kExitFooter =
    "Exit status: 0 success, 1 a server status, 2 a library or transport code, 64 a usage\n"
    "error, 75 a --timeout or --connect-timeout that ran out. Under --json an error is\n"
    "{\"error\": {\"code\", \"name\", \"text\", \"exitStatus\"}} on standard output.";

// Every option value of one command line (or one line of a script).
struct Command {
  CLI::App *ping, *version, *who, *kill, *time, *paramGet, *paramSet, *nextid, *log, *sql, *call, *blobPut,
      *blobGet, *raw, *shell;
  int count = 3;
  int32_t killId = 0;
  std::string paramName, paramValue, idName;
  std::string logFirst, logSecond;
  int32_t logP1 = 0, logP2 = 0;
  std::string statement, sqlOut;
  int32_t sqlP1 = 0;
  bool noResult = false;
  std::string package, function, callIn, callOut;
  bool noOpen = false;
  std::string blobFile;
  int32_t blobNumber = 0, database = DBWIRE_BLOB_DATABASE;
  int32_t opcode = 0;
  RawArgs rawArgs;
  std::vector<std::string> words;  // the top level's positional: "-", or a misspelt subcommand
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

// The parser for a whole command line (`script` false), or for one line of
// a script, which has no global options (they hold for the whole script).
std::unique_ptr<CLI::App> MakeApp(Globals& g, Command& c, bool script) {
  auto app =
      std::make_unique<CLI::App>("dbwire: command-line client of the database server (see dbwire(1))", "dbwire");
  app->fallthrough();
  app->require_subcommand(0, 1);
  if (!script) {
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
  // "-" (the script on standard input) at the top level; anything else that
  // is no subcommand gets the message that names them.
  app->add_option("SCRIPT", c.words, "- : the script on standard input")->group("");

  c.ping =
      app->add_subcommand("ping", "connect, check the version and time a few header-only round trips (no logon)");
  c.ping->add_option("--count", c.count, "round trips")->check(CLI::Range(1, 1000));

  c.version = app->add_subcommand(
      "version",
      "the library's version, the server version it speaks to, and whether the server's matches "
      "(no logon)");
  c.who = app->add_subcommand("who", "the status list: connections logged on");

  c.kill = app->add_subcommand("kill", "log off the connection with that client id");
  c.kill->add_option("ID", c.killId, "client id (dbwire who shows them)")->required();

  c.time = app->add_subcommand("time", "the server's time (its number, as it sends it)");

  auto* param = app->add_subcommand("param", "read or set a server parameter");
  param->require_subcommand(1);
  c.paramGet = param->add_subcommand("get", "print a server parameter");
  c.paramGet->add_option("NAME", c.paramName, "parameter name")->required();
  c.paramSet = param->add_subcommand("set", "set a server parameter");
  c.paramSet->add_option("NAME", c.paramName, "parameter name")->required();
  c.paramSet->add_option("VALUE", c.paramValue, "the new value")->required();

  c.nextid = app->add_subcommand("nextid", "the next number the server gives out for NAME");
  c.nextid->add_option("NAME", c.idName, "1 to 30 characters")
      ->required()
      ->check(CLI::Validator(
          [](std::string& name) {
            return name.empty() || name.size() > 30 ? "a name has 1 to 30 characters" : "";
          },
          "1 to 30 characters"));

  auto* log = c.log = app->add_subcommand("log", "write to the server's database log");
  log->add_option("TEXT", c.logFirst, "first text")->required();
  log->add_option("TEXT2", c.logSecond, "second text (default empty)");
  log->add_option("--param1", c.logP1, "first integer sent with it (default 0)");
  log->add_option("--param2", c.logP2, "second integer sent with it (default 0)");

  auto* sql = c.sql = app->add_subcommand("sql", "run a statement and print its result text and data");
  sql->add_option("STATEMENT", c.statement, "the statement (quote it)")->required();
  sql->add_option("--param1", c.sqlP1, "integer sent with the statement (default 0)");
  sql->add_flag("--no-result", c.noResult, "do not fetch a result (statements that have none)");
  sql->add_option("--data-out", c.sqlOut, "write the result data to FILE (- for standard output)");

  auto* call = c.call = app->add_subcommand("call", "call a function of an extension package");
  call->add_option("PACKAGE", c.package, "package name")->required();
  call->add_option("FUNCTION", c.function, "function name")->required();
  call->add_option("--input", c.callIn,
                   "data to send, from FILE (- : standard input; default: standard input when it is not a "
                   "terminal, except in a script)");
  call->add_option("--output", c.callOut, "write the answer to FILE (- : standard output, raw bytes)");
  call->add_flag("--no-open", c.noOpen, "do not open and close the package around the call");

  auto* blob = app->add_subcommand("blob", "store or fetch a blob through blob streams, in pieces of 1 MiB");
  blob->require_subcommand(1);
  c.blobPut = blob->add_subcommand("put", "store FILE as a new blob and print its number");
  c.blobPut->add_option("FILE", c.blobFile, "the file (- : standard input)")->required();
  c.blobPut->add_option("--database", c.database, "database number (default 13, the blob database)");
  c.blobGet = blob->add_subcommand("get", "write blob NUMBER to FILE");
  c.blobGet->add_option("NUMBER", c.blobNumber, "the blob's number")->required();
  c.blobGet->add_option("FILE", c.blobFile, "the file (- : standard output)")->required();
  c.blobGet->add_option("--database", c.database, "database number (default 13, the blob database)");

  c.raw = app->add_subcommand("raw", "send one request by its opcode and show the reply decoded");
  c.raw->add_option("OPCODE", c.opcode, "the opcode")->required();
  c.raw->add_option("--param1", c.rawArgs.param1, "header field param1 (default 0)");
  c.raw->add_option("--param2", c.rawArgs.param2, "header field param2 (default 0)");
  c.raw->add_option("--param3", c.rawArgs.param3, "header field param3 (default 0)");

  c.shell = app->add_subcommand("shell",
                                "read subcommands from the terminal, one a line, over one connection and logon");

  // Each subcommand's help: its own footer, the global options, and only the
  // notes that apply to it.
  const std::string globals = script ? std::string() : "\n" + GlobalOptionsHelp(*app);
  auto footer = [&](CLI::App* sub, bool logon, const std::string& own) {
    sub->footer(own + globals + "\n" + (logon ? std::string(kLogonFooter) + "\n" : "") + kExitFooter);
  };
  for (CLI::App* sub :
       {c.who, c.kill, c.time, c.paramGet, c.paramSet, c.nextid, c.log, c.sql, c.call, c.blobPut, c.blobGet})
    footer(sub, true, "");
  footer(c.ping, false, "");
  footer(c.version, false, "");
  footer(c.raw, true, RawHelp());
  footer(c.shell, true,
         "\nLines are subcommands without the global options, as on the command line (quotes as in a\n"
         "shell; # starts a comment); quit or exit ends. " +
             std::string(HaveLineEditing() ? "Line editing and history (in memory only) come from libedit.\n"
                                           : "This build has no line editing.\n"));
  for (CLI::App* sub : {param, blob}) sub->footer(globals);
  return app;
}

// Runs the subcommand the command line named.
void Dispatch(Context& ctx, Command& c, bool inScript) {
  if (*c.ping)
    Ping(ctx, c.count);
  else if (*c.version)
    Version(ctx);
  else if (*c.who)
    Who(ctx);
  else if (*c.kill)
    Kill(ctx, c.killId);
  else if (*c.time)
    Time(ctx);
  else if (*c.paramGet)
    ParamGet(ctx, c.paramName);
  else if (*c.paramSet)
    ParamSet(ctx, c.paramName, c.paramValue);
  else if (*c.nextid)
    NextId(ctx, c.idName);
  else if (*c.log)
    Log(ctx, c.logFirst, c.logSecond, c.logP1, c.logP2);
  else if (*c.sql)
    Sql(ctx, c.statement, c.sqlP1, !c.noResult, c.sqlOut);
  else if (*c.call)
    Call(ctx, c.package, c.function, c.callIn, c.callOut, !c.noOpen, inScript);
  else if (*c.blobPut)
    BlobPut(ctx, c.blobFile, c.database, inScript);
  else if (*c.blobGet)
    BlobGet(ctx, c.blobNumber, c.blobFile, c.database);
  else if (*c.raw)
    Raw(ctx, c.opcode, c.rawArgs);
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
      Command c;
      auto app = MakeApp(lineGlobals, c, /*script=*/true);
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
        if (*c.shell) throw UsageError("shell: already reading commands");
        if (!c.words.empty() || app->get_subcommands().empty())
          throw UsageError(fmt::format("unknown subcommand '{}' (one of: {})", words[0], SubcommandList(*app)));
        ctx.SetCommand("dbwire " + words[0]);
        Dispatch(ctx, c, /*inScript=*/true);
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
  Command c;
  auto app = MakeApp(g, c, /*script=*/false);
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
  const bool stdinScript = c.words.size() == 1 && c.words[0] == "-";
  if (!c.words.empty() && !stdinScript)
    return Report(g, UsageError(
                         fmt::format("unknown subcommand '{}' (one of: {})", c.words[0], SubcommandList(*app))));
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
  if (*c.shell) {
    if (!platform::IsTerminal(stdin)) return RunScript(ctx, *StreamLines(stdin));
    return RunScript(ctx, *TerminalLines("dbwire> "));
  }
  ctx.SetCommand("dbwire " + app->get_subcommands().front()->get_name());
  return RunOne(ctx, [&] { Dispatch(ctx, c, /*inScript=*/false); });
}

}  // namespace
}  // namespace dbwire::cli

int main(int argc, char** argv) { return dbwire::cli::Main(argc, argv); }
