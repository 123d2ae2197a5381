#include "commands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "dbwire.h"
#include "dbwire/support/stamp.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
#include "errors.h"
#include "logon.h"
#include "output.h"
#include "platform.h"
#include "progress.h"
#include "raw.h"
#include "script.h"

namespace dbwire::cli {

Args::Value& Args::Slot(const Argument& arg) {
  Value& v = values_[arg.name];
  v.number = arg.initial;
  return v;
}

const Args::Value& Args::Find(std::string_view name) const {
  const auto it = values_.find(name);
  // A handler asks only for the arguments of its own row.
  if (it == values_.end()) throw std::logic_error(fmt::format("no argument {} in the command's table", name));
  return it->second;
}

namespace {

// Blob streams move files in pieces of this size: one request each, well
// below what a server is likely to accept in one message.
constexpr size_t kPiece = 1024 * 1024;
// The most data `call` reads from a file or standard input: the library
// sends it in one message.
constexpr size_t kMaxCallData = 256u * 1024u * 1024u;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- subcommands ----------------------------------------------------------------

void Ping(Context& c, const Args& a) {
  const int count = a.Number("--count");
  const Globals& g = c.g;
  Session& s = c.Open();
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
void Version(Context& c, const Args&) {
  const Globals& g = c.g;
  Settings settings;
  LoadSettings(g.server, g.url, g.profile, /*needTexts=*/false, &settings);
  int32_t h = -1;
  Check("CreateDbHandler", CreateDbHandler(&h));
  struct Free {
    int32_t h;
    ~Free() {
      platform::CancelOnInterrupt(-1);
      FreeDbHandler(h);
    }
  } release{h};
  int32_t kind = 0;
  VersionRecord v{};
  Check("GetOrvVersion", GetOrvVersion(&kind, static_cast<int32_t>(sizeof v), &v));
  // Packed record: fields copied out before they are bound to references.
  const int32_t major = v.major, minor = v.minor, build = v.build, revision = v.revision;
  const std::string serverVersion = fmt::format("{}.{}.{}.{}", major, minor, build, revision);
  const std::string checked = fmt::format("{}.{}.{}", major, minor, build);
  const std::string library = RunningLibraryVersion();
  ApplyLimits(g, h);
  platform::CancelOnInterrupt(h);
  const int32_t rc = Connect(h, settings.server.c_str());
  if (rc == ErrTimedOut)
    throw TimedOut(g.connectTimeout, fmt::format("connecting to {}", settings.server), false);
  if (rc == ErrCancelled) Check(fmt::format("connecting to {}", settings.server), rc);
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

void Who(Context& c, const Args&) {
  const Globals& g = c.g;
  Session& s = c.Open();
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

void Kill(Context& c, const Args& a) {
  const int32_t id = a.Number("ID");
  const Globals& g = c.g;
  Session& s = c.Open();
  // The library reads only the entry's connection number.
  UserInfoRecord entry{};
  entry.clientId = id;
  Check(fmt::format("KillUser {}", id), KillUser(s.handle(), &entry));
  if (g.json)
    PrintJson(g, {{"loggedOff", id}});
  else
    fmt::print("connection {} logged off\n", id);
}

void Time(Context& c, const Args&) {
  const Globals& g = c.g;
  Session& s = c.Open();
  int32_t t = 0;
  Check("GetServerTime", GetServerTime(s.handle(), &t));
  // The number is the server's; what it counts is its business.
  if (g.json)
    PrintJson(g, {{"serverTime", t}});
  else
    fmt::print("{}\n", t);
}

// What a session would use, read as a session reads it (--server or --url,
// the environment, the profile), without connecting: the server, the
// texts that are no secret, whether a password is given (never the
// password), and the time limits.
void SettingsCommand(Context& c, const Args&) {
  const Globals& g = c.g;
  Settings s;
  LoadSettings(g.server, g.url, g.profile, /*needTexts=*/true, &s);
  const LogonTexts& t = s.texts;
  auto text = [&](int i) { return std::string(t.get(i)); };
  auto limit = [](double seconds) { return seconds > 0 ? json(seconds) : json(); };
  if (g.json) {
    PrintJson(g, {{"server", s.server},
                  {"user", text(3)},
                  {"text1", text(0)},
                  {"text2", text(1)},
                  {"openModeText", std::string(t.mode())},
                  {"password", t.has(2)},
                  {"connectTimeout", limit(g.connectTimeout)},
                  {"timeout", limit(g.timeout)}});
    return;
  }
  fmt::print("server          {}\nuser            {}\ntext1           {}\ntext2           {}\n", s.server,
             Printable(text(3)), Printable(text(0)), Printable(text(1)));
  fmt::print("open mode text  {}\npassword        {}\n", Printable(t.mode()), t.has(2) ? "given" : "none");
  fmt::print("connect timeout {}\ntimeout         {}\n",
             g.connectTimeout > 0 ? fmt::format("{} s", g.connectTimeout) : "none",
             g.timeout > 0 ? fmt::format("{} s", g.timeout) : "none");
}

void ParamGet(Context& c, const Args& a) {
  const std::string& name = a.Text("NAME");
  const Globals& g = c.g;
  Session& s = c.Open();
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

void ParamSet(Context& c, const Args& a) {
  const std::string &name = a.Text("NAME"), &value = a.Text("VALUE");
  const Globals& g = c.g;
  Session& s = c.Open();
  Check(fmt::format("SetServerParam {}", name), SetServerParam(s.handle(), name.c_str(), value.c_str()));
  if (g.json)
    PrintJson(g, {{"name", name}, {"value", value}, {"set", true}});
  else
    fmt::print("{} set\n", name);
}

void NextId(Context& c, const Args& a) {
  const std::string& name = a.Text("NAME");
  const Globals& g = c.g;
  Session& s = c.Open();
  int32_t id = 0;
  Check(fmt::format("GetNextId {}", name), GetNextId(s.handle(), name.c_str(), &id));
  if (g.json)
    PrintJson(g, {{"name", name}, {"nextId", id}});
  else
    fmt::print("{}\n", id);
}

void Log(Context& c, const Args& a) {
  const Globals& g = c.g;
  Session& s = c.Open();
  Check("WriteDbLog", WriteDbLog(s.handle(), a.Number("--param1"), a.Number("--param2"), a.Text("TEXT").c_str(),
                                 a.Text("TEXT2").c_str()));
  if (g.json)
    PrintJson(g, {{"logged", true}});
  else
    fmt::print("written to the database log\n");
}

void Sql(Context& c, const Args& a) {
  const Globals& g = c.g;
  const std::string& dataOut = a.Text("--data-out");
  Session& s = c.Open();
  Check("SqlOperation", SqlOperation(s.handle(), a.Text("STATEMENT").c_str(), a.Number("--param1")));
  if (a.Flag("--no-result")) {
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

void Call(Context& c, const Args& a) {
  const std::string &package = a.Text("PACKAGE"), &function = a.Text("FUNCTION");
  const std::string &input = a.Text("--input"), &output = a.Text("--output");
  const bool open = !a.Flag("--no-open");
  const Globals& g = c.g;
  std::vector<uint8_t> data;
  if (!input.empty()) data = ReadFile(input, kMaxCallData);
  // In a script standard input may hold the script itself: data only from --input.
  else if (!c.inScript() && !platform::IsTerminal(stdin))
    data = ReadAll(stdin, "standard input", kMaxCallData);
  Session& s = c.Open();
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

void BlobPut(Context& c, const Args& a) {
  const std::string& path = a.Text("FILE");
  const int32_t database = a.Number("--database");
  const Globals& g = c.g;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
  FILE* in = stdin;
  std::optional<uint64_t> total;
  if (path == "-" && c.inScript()) throw UsageError("blob put -: in a script standard input is not the blob's");
  if (path != "-") {
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) throw UsageError(fmt::format("{}: {}", path, std::strerror(errno)));
    in = file.get();
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) total = std::filesystem::file_size(path, ec);
  }
  Session& s = c.Open();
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

void BlobGet(Context& c, const Args& a) {
  const int32_t blob = a.Number("NUMBER"), database = a.Number("--database");
  const std::string& path = a.Text("FILE");
  const Globals& g = c.g;
  Session& s = c.Open();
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

void Raw(Context& c, const Args& a) {
  const int32_t opcode = a.Number("OPCODE");
  const RawArgs args{a.Number("--param1"), a.Number("--param2"), a.Number("--param3")};
  const Globals& g = c.g;
  const RawOp* op = FindRawOp(opcode);
  if (!op) throw UsageError(fmt::format("raw {}: no export of the library sends that opcode", opcode));
  if (!op->call)
    throw UsageError(fmt::format("raw {} ({}, sent by {}): not possible with raw: {}", opcode, op->name,
                                 op->exportName, op->refusal));
  Session& s = c.Open();
  const RawResult r = op->call(s.handle(), args);
  // A limit that ran out or a Ctrl-C ends the command as in every other.
  if (!r.resultIsValue && (r.result == ErrTimedOut || r.result == ErrCancelled)) Check(op->exportName, r.result);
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

std::string ShellNotes() {
  return "\nLines are subcommands without the global options, as on the command line (quotes as in a\n"
         "shell; # starts a comment); quit or exit ends. " +
         std::string(HaveLineEditing() ? "Line editing and history (in memory only) come from libedit.\n"
                                       : "This build has no line editing.\n");
}

using K = Argument::Kind;

const std::vector<Command> kTable = {
    {"ping",
     "connect, check the version and time a few header-only round trips (no logon)",
     {{.name = "--count", .kind = K::kNumber, .help = "round trips", .initial = 3, .lo = 1, .hi = 1000}},
     Ping,
     /*logon=*/false},
    {"version",
     "the library's version, the server version it speaks to, and whether the server's matches (no logon)",
     {},
     Version,
     /*logon=*/false},
    {"who", "the status list: connections logged on", {}, Who},
    {"kill",
     "log off the connection with that client id",
     {{.name = "ID", .kind = K::kNumber, .help = "client id (dbwire who shows them)", .required = true}},
     Kill},
    {"time", "the server's time (its number, as it sends it)", {}, Time},
    {"param", "read or set a server parameter", {}},
    {"param get",
     "print a server parameter",
     {{.name = "NAME", .kind = K::kText, .help = "parameter name", .required = true}},
     ParamGet},
    {"param set",
     "set a server parameter",
     {{.name = "NAME", .kind = K::kText, .help = "parameter name", .required = true},
      {.name = "VALUE", .kind = K::kText, .help = "the new value", .required = true}},
     ParamSet},
    {"nextid",
     "the next number the server gives out for NAME",
     {{.name = "NAME", .kind = K::kText, .help = "1 to 30 characters", .required = true, .maxLength = 30}},
     NextId},
    {"log",
     "write to the server's database log",
     {{.name = "TEXT", .kind = K::kText, .help = "first text", .required = true},
      {.name = "TEXT2", .kind = K::kText, .help = "second text (default empty)"},
      {.name = "--param1", .kind = K::kNumber, .help = "first integer sent with it (default 0)"},
      {.name = "--param2", .kind = K::kNumber, .help = "second integer sent with it (default 0)"}},
     Log},
    {"sql",
     "run a statement and print its result text and data",
     {{.name = "STATEMENT", .kind = K::kText, .help = "the statement (quote it)", .required = true},
      {.name = "--param1", .kind = K::kNumber, .help = "integer sent with the statement (default 0)"},
      {.name = "--no-result", .kind = K::kFlag, .help = "do not fetch a result (statements that have none)"},
      {.name = "--data-out", .kind = K::kText, .help = "write the result data to FILE (- for standard output)"}},
     Sql},
    {"call",
     "call a function of an extension package",
     {{.name = "PACKAGE", .kind = K::kText, .help = "package name", .required = true},
      {.name = "FUNCTION", .kind = K::kText, .help = "function name", .required = true},
      {.name = "--input",
       .kind = K::kText,
       .help = "data to send, from FILE (- : standard input; default: standard input when it is not a "
               "terminal, except in a script)"},
      {.name = "--output", .kind = K::kText, .help = "write the answer to FILE (- : standard output, raw bytes)"},
      {.name = "--no-open", .kind = K::kFlag, .help = "do not open and close the package around the call"}},
     Call},
    {"blob", "store or fetch a blob through blob streams, in pieces of 1 MiB", {}},
    {"blob put",
     "store FILE as a new blob and print its number",
     {{.name = "FILE", .kind = K::kText, .help = "the file (- : standard input)", .required = true},
      {.name = "--database",
       .kind = K::kNumber,
       .help = "database number (default 13, the blob database)",
       .initial = DBWIRE_BLOB_DATABASE}},
     BlobPut},
    {"blob get",
     "write blob NUMBER to FILE",
     {{.name = "NUMBER", .kind = K::kNumber, .help = "the blob's number", .required = true},
      {.name = "FILE", .kind = K::kText, .help = "the file (- : standard output)", .required = true},
      {.name = "--database",
       .kind = K::kNumber,
       .help = "database number (default 13, the blob database)",
       .initial = DBWIRE_BLOB_DATABASE}},
     BlobGet},
    {"raw",
     "send one request by its opcode and show the reply decoded",
     {{.name = "OPCODE", .kind = K::kNumber, .help = "the opcode", .required = true},
      {.name = "--param1", .kind = K::kNumber, .help = "header field param1 (default 0)"},
      {.name = "--param2", .kind = K::kNumber, .help = "header field param2 (default 0)"},
      {.name = "--param3", .kind = K::kNumber, .help = "header field param3 (default 0)"}},
     Raw,
     /*logon=*/true,
     RawHelp},
    {"settings",
     "where the client connects and with which texts (--server or --url, the environment, the profile); "
     "no connection, and the password only as given or not",
     {},
     SettingsCommand,
     /*logon=*/false},
    {"shell",
     "read subcommands from the terminal, one a line, over one connection and logon",
     {},
     nullptr,
     /*logon=*/true,
     ShellNotes},
};

}  // namespace

const std::vector<Command>& Commands() { return kTable; }

}  // namespace dbwire::cli
