// dbwire: the command-line client. Every subcommand is a short session through
// the library's public exports: connect (with the version check), log on
// unless the subcommand needs none, one or a few calls, log off. See
// dbwire(1) (cli/dbwire.1) and cli/README.md.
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

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
#include "errors.h"
#include "logon.h"
#include "platform.h"
#include "progress.h"
#include "raw.h"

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

struct Globals {
  std::string server;
  std::string profile;
  bool json = false;
  bool noProgress = false;
};

// ---- output ------------------------------------------------------------------

void PrintJson(const json& j) {
  // Texts from the server need not be UTF-8; such bytes become U+FFFD rather
  // than ending the program.
  std::cout << j.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// A text from the server, safe to print on a terminal: control characters
// (which could move the cursor or change colours) become '?'.
std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// A zero-terminated text inside a fixed field, never read beyond it.
std::string Field(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) out += fmt::format("{:02x}", b);
  return out;
}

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

// One handler, connected (with the version check) and, when asked, logged on;
// logged off and freed when it goes.
class Session {
 public:
  Session(const Globals& g, bool logon) {
    Settings settings;
    LoadSettings(g.server, g.profile, logon, &settings);
    server_ = settings.server;
    Check("CreateDbHandler", CreateDbHandler(&handle_));
    const auto start = Clock::now();
    Check(fmt::format("connecting to {}", server_), Connect(handle_, server_.c_str()));
    connectSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    if (!logon) return;
    PromptForMissing(&settings.texts);
    LogonBlock block;
    settings.texts.FillBlock(&block);
    settings.texts.Wipe();
    // Connected already, so the block's server address is not used.
    const int32_t rc = InitUserEx(handle_, &block);
    platform::Wipe(&block, sizeof block);
    Check("logon", rc);
  }
  ~Session() {
    if (handle_ >= 0 && handle_ < 256) FreeDbHandler(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int32_t handle() const { return handle_; }
  const std::string& server() const { return server_; }
  double connectSeconds() const { return connectSeconds_; }
  // The handler was freed by the caller (raw 18).
  void Forget() { handle_ = -1; }

 private:
  int32_t handle_ = -1;
  std::string server_;
  double connectSeconds_ = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- subcommands ----------------------------------------------------------------

void Ping(const Globals& g, int count) {
  Session s(g, /*logon=*/false);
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
    PrintJson({{"server", s.server()}, {"versionCheck", "passed"}, {"connectMs", s.connectSeconds() * 1000},
               {"roundTripsMs", times}, {"minMs", lo}, {"avgMs", avg}, {"maxMs", hi}});
    return;
  }
  fmt::print("{}: connected, version check passed, in {:.2f} ms\n", s.server(), s.connectSeconds() * 1000);
  fmt::print("{} round trips (GetServerTime, header only): min {:.3f} ms, avg {:.3f} ms, max {:.3f} ms\n",
             count, lo, avg, hi);
}

void Version(const Globals& g) {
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
  const std::string library = fmt::format("{}.{}.{}.{}", major, minor, build, revision);
  const int32_t rc = Connect(h, settings.server.c_str());
  if (g.json) {
    json j = {{"library", library}, {"headers", DBWIRE_VERSION_STRING}, {"server", settings.server},
              {"serverMatches", rc == 0}};
    if (rc != 0) j["result"] = {{"code", rc}, {"text", Describe(rc)}};
    PrintJson(j);
  } else {
    fmt::print("library {} (headers {})\n", library, DBWIRE_VERSION_STRING);
    if (rc == 0)
      fmt::print("server {}: same major.minor.build as the library (the version check passed)\n", settings.server);
  }
  Check(fmt::format("server {}", settings.server), rc);
}

void Who(const Globals& g) {
  Session s(g, true);
  void* list = nullptr;
  uint32_t length = 0;
  Check("GetStatuses", GetStatuses(s.handle(), &list, &length));
  std::vector<UserInfoRecord> entries(length / sizeof(UserInfoRecord));
  if (!entries.empty()) std::memcpy(entries.data(), list, entries.size() * sizeof(UserInfoRecord));
  FreePtr(list);
  // Our own entry, to mark it; a server that has none for us is no error.
  UserInfoRecord self{};
  const bool haveSelf =
      GetUserInfo(s.handle(), &self) == 0 &&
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
      rows.push_back({{"clientId", id}, {"program", Field(e.programName, sizeof e.programName)},
                      {"user", Field(e.logonText4, sizeof e.logonText4)}, {"logonResult", result},
                      {"self", haveSelf && id == selfId}});
    }
    PrintJson(rows);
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

void Kill(const Globals& g, int32_t id) {
  Session s(g, true);
  // The library reads only the entry's connection number.
  UserInfoRecord entry{};
  entry.clientId = id;
  Check(fmt::format("KillUser {}", id), KillUser(s.handle(), &entry));
  if (g.json) PrintJson({{"loggedOff", id}});
  else fmt::print("connection {} logged off\n", id);
}

void Time(const Globals& g) {
  Session s(g, true);
  int32_t t = 0;
  Check("GetServerTime", GetServerTime(s.handle(), &t));
  // The number is the server's; what it counts is its business.
  if (g.json) PrintJson({{"serverTime", t}});
  else fmt::print("{}\n", t);
}

void ParamGet(const Globals& g, const std::string& name) {
  Session s(g, true);
  void* block = nullptr;
  Check(fmt::format("GetServerParam {}", name), GetServerParam(s.handle(), name.c_str(), &block));
  // The export hands the value over without its length; the library ends
  // every result block with a zero byte, so the text ends inside the block
  // even when the server sent none.
  std::string value = block ? static_cast<const char*>(block) : "";
  FreePtr(block);
  if (g.json) PrintJson({{"name", name}, {"value", value}});
  else fmt::print("{}\n", Printable(value));
}

void ParamSet(const Globals& g, const std::string& name, const std::string& value) {
  Session s(g, true);
  Check(fmt::format("SetServerParam {}", name), SetServerParam(s.handle(), name.c_str(), value.c_str()));
  if (g.json) PrintJson({{"name", name}, {"value", value}, {"set", true}});
  else fmt::print("{} set\n", name);
}

void NextId(const Globals& g, const std::string& name) {
  Session s(g, true);
  int32_t id = 0;
  Check(fmt::format("GetNextId {}", name), GetNextId(s.handle(), name.c_str(), &id));
  if (g.json) PrintJson({{"name", name}, {"nextId", id}});
  else fmt::print("{}\n", id);
}

void Log(const Globals& g, const std::string& first, const std::string& second, int32_t p1, int32_t p2) {
  Session s(g, true);
  Check("WriteDbLog", WriteDbLog(s.handle(), p1, p2, first.c_str(), second.c_str()));
  if (g.json) PrintJson({{"logged", true}});
  else fmt::print("written to the database log\n");
}

void Sql(const Globals& g, const std::string& statement, int32_t p1, bool fetch, const std::string& dataOut) {
  Session s(g, true);
  Check("SqlOperation", SqlOperation(s.handle(), statement.c_str(), p1));
  if (!fetch) {
    if (g.json) PrintJson({{"done", true}});
    else fmt::print("done\n");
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
    PrintJson({{"text", heading}, {"dataLength", bytes.size()}, {"data", Hex(bytes)}});
    return;
  }
  fmt::print("{}\n", Printable(heading));
  if (dataOut.empty()) HexDump(bytes);
  else fmt::print("{} data bytes written to {}\n", bytes.size(), dataOut);
}

void Call(const Globals& g, const std::string& package, const std::string& function, const std::string& input,
          const std::string& output, bool open) {
  std::vector<uint8_t> data;
  if (!input.empty()) data = ReadFile(input, kMaxCallData);
  else if (!platform::IsTerminal(stdin)) data = ReadAll(stdin, "standard input", kMaxCallData);
  Session s(g, true);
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
  if (g.json) PrintJson({{"sent", data.size()}, {"answerLength", bytes.size()}, {"answer", Hex(bytes)}});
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

void BlobPut(const Globals& g, const std::string& path, int32_t database) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
  FILE* in = stdin;
  std::optional<uint64_t> total;
  if (path != "-") {
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) throw UsageError(fmt::format("{}: {}", path, std::strerror(errno)));
    in = file.get();
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) total = std::filesystem::file_size(path, ec);
  }
  Session s(g, true);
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
  if (g.json) PrintJson({{"blob", stream}, {"database", database}, {"bytes", sent}});
  else fmt::print("stored {} ({} bytes) as blob {} of database {}\n", path, sent, stream, database);
}

void BlobGet(const Globals& g, int32_t blob, const std::string& path, int32_t database) {
  Session s(g, true);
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
  if (std::fflush(out) != 0) throw UsageError(fmt::format("{}: write error", toStdout ? "standard output" : part));
  if (!toStdout) {
    file.reset();
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) throw UsageError(fmt::format("{}: {}", path, ec.message()));
    removePart.keep = true;
  }
  progress.Finish();
  if (toStdout) return;
  if (g.json) PrintJson({{"blob", blob}, {"database", database}, {"bytes", received}, {"file", path}});
  else fmt::print("wrote blob {} of database {} ({} bytes) to {}\n", blob, database, received, path);
}

void Raw(const Globals& g, int32_t opcode, const RawArgs& args) {
  const RawOp* op = FindRawOp(opcode);
  if (!op) throw UsageError(fmt::format("raw {}: no export of the library sends that opcode", opcode));
  if (!op->call)
    throw UsageError(fmt::format("raw {} ({}, sent by {}): not possible with raw: {}", opcode, op->name,
                                 op->exportName, op->refusal));
  Session s(g, true);
  const RawResult r = op->call(s.handle(), args);
  if (opcode == 18) s.Forget();
  const bool failed = r.result != 0 && !r.resultIsValue;
  if (g.json) {
    json j = {{"opcode", opcode}, {"name", op->name}, {"export", op->exportName}, {"result", r.result},
              {"resultText", Describe(r.result)}};
    json values = json::object();
    for (const auto& [name, v] : r.values) values[name] = v;
    j["values"] = values;
    if (r.data) {
      j["dataLength"] = r.data->size();
      j["data"] = Hex(*r.data);
    }
    if (r.text) j["text"] = *r.text;
    PrintJson(j);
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
  if (failed) throw Failure(ExitStatusOf(r.result), fmt::format("{}: {}", op->exportName, Describe(r.result)));
}

std::string RawHelp() {
  std::string usable, refused;
  for (const RawOp& op : RawOps()) {
    if (op.call)
      usable += fmt::format("  {:>3}  {:<24} {}{}\n", op.opcode, op.exportName, *op.params ? "params " : "", op.params);
  }
  return "\nThe library has no export that sends an arbitrary opcode: raw sends the requests\n"
         "that carry no data, each through its own export (--param1..3 fill the header\n"
         "fields it sends), and shows the reply as that export hands it back. Requests\n"
         "with data are refused with a usage error that names the subcommand to use.\n\n"
         "Opcodes raw can send:\n" + usable;
}

int Main(int argc, char** argv) {
  platform::BinaryStdio();
  // From the start: the environment may hold logon texts already.
  platform::HoldSecrets();
  CLI::App app{"dbwire: command-line client of the database server (see dbwire(1))", "dbwire"};
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(
      "Logon texts come from the environment (DBWIRE_TEXT1, DBWIRE_TEXT2, DBWIRE_PASSWORD,\n"
      "DBWIRE_USER), a profile file (mode 0600) or a prompt; never from the command line.\n"
      "Exit status: 0 success, 1 a server status, 2 a library or transport code, 64 a usage error.");
  Globals g;
  app.add_option("--server", g.server, "host[:port], IPv6 in brackets ([::1]:39421); default $DBWIRE_SERVER, the profile's, or 127.0.0.1:39421")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--profile", g.profile, "profile file (JSON, mode 0600); default $DBWIRE_PROFILE or ~/.config/dbwire/profile");
  app.add_flag("--json", g.json, "print the result as JSON");
  app.add_flag("--no-progress", g.noProgress, "no progress bar, even on a terminal");

  int count = 3;
  auto* ping = app.add_subcommand("ping", "connect, check the version and time a few header-only round trips (no logon)");
  ping->add_option("--count", count, "round trips")->check(CLI::Range(1, 1000));

  auto* version = app.add_subcommand("version", "the library's version, and whether the server's matches (no logon)");
  auto* who = app.add_subcommand("who", "the status list: connections logged on");

  int32_t killId = 0;
  auto* kill = app.add_subcommand("kill", "log off the connection with that client id");
  kill->add_option("ID", killId, "client id (dbwire who shows them)")->required();

  auto* time = app.add_subcommand("time", "the server's time (its number, as it sends it)");

  std::string paramName, paramValue;
  auto* param = app.add_subcommand("param", "read or set a server parameter");
  param->require_subcommand(1);
  auto* paramGet = param->add_subcommand("get", "print a server parameter");
  paramGet->add_option("NAME", paramName, "parameter name")->required();
  auto* paramSet = param->add_subcommand("set", "set a server parameter");
  paramSet->add_option("NAME", paramName, "parameter name")->required();
  paramSet->add_option("VALUE", paramValue, "the new value")->required();

  std::string idName;
  auto* nextid = app.add_subcommand("nextid", "the next number the server gives out for NAME");
  nextid->add_option("NAME", idName, "1 to 30 characters")->required();

  std::string logFirst, logSecond;
  int32_t logP1 = 0, logP2 = 0;
  auto* log = app.add_subcommand("log", "write to the server's database log");
  log->add_option("TEXT", logFirst, "first text")->required();
  log->add_option("TEXT2", logSecond, "second text (default empty)");
  log->add_option("--param1", logP1, "first integer sent with it (default 0)");
  log->add_option("--param2", logP2, "second integer sent with it (default 0)");

  std::string statement, sqlOut;
  int32_t sqlP1 = 0;
  bool noResult = false;
  auto* sql = app.add_subcommand("sql", "run a statement and print its result text and data");
  sql->add_option("STATEMENT", statement, "the statement (quote it)")->required();
  sql->add_option("--param1", sqlP1, "integer sent with the statement (default 0)");
  sql->add_flag("--no-result", noResult, "do not fetch a result (statements that have none)");
  sql->add_option("--data-out", sqlOut, "write the result data to FILE (- for standard output)");

  std::string package, function, callIn, callOut;
  bool noOpen = false;
  auto* call = app.add_subcommand("call", "call a function of an extension package");
  call->add_option("PACKAGE", package, "package name")->required();
  call->add_option("FUNCTION", function, "function name")->required();
  call->add_option("--input", callIn, "data to send, from FILE (- : standard input; default: standard input when it is not a terminal)");
  call->add_option("--output", callOut, "write the answer to FILE (- : standard output, raw bytes)");
  call->add_flag("--no-open", noOpen, "do not open and close the package around the call");

  std::string blobFile;
  int32_t blobNumber = 0, database = DBWIRE_BLOB_DATABASE;
  auto* blob = app.add_subcommand("blob", "store or fetch a blob through blob streams, in pieces of 1 MiB");
  blob->require_subcommand(1);
  auto* blobPut = blob->add_subcommand("put", "store FILE as a new blob and print its number");
  blobPut->add_option("FILE", blobFile, "the file (- : standard input)")->required();
  blobPut->add_option("--database", database, "database number (default 13, the blob database)");
  auto* blobGet = blob->add_subcommand("get", "write blob NUMBER to FILE");
  blobGet->add_option("NUMBER", blobNumber, "the blob's number")->required();
  blobGet->add_option("FILE", blobFile, "the file (- : standard output)")->required();
  blobGet->add_option("--database", database, "database number (default 13, the blob database)");

  int32_t opcode = 0;
  RawArgs rawArgs;
  auto* raw = app.add_subcommand("raw", "send one request by its opcode and show the reply decoded");
  raw->add_option("OPCODE", opcode, "the opcode")->required();
  raw->add_option("--param1", rawArgs.param1, "header field param1 (default 0)");
  raw->add_option("--param2", rawArgs.param2, "header field param2 (default 0)");
  raw->add_option("--param3", rawArgs.param3, "header field param3 (default 0)");
  raw->footer(RawHelp());

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (*ping) Ping(g, count);
    else if (*version) Version(g);
    else if (*who) Who(g);
    else if (*kill) Kill(g, killId);
    else if (*time) Time(g);
    else if (*paramGet) ParamGet(g, paramName);
    else if (*paramSet) ParamSet(g, paramName, paramValue);
    else if (*nextid) NextId(g, idName);
    else if (*log) Log(g, logFirst, logSecond, logP1, logP2);
    else if (*sql) Sql(g, statement, sqlP1, !noResult, sqlOut);
    else if (*call) Call(g, package, function, callIn, callOut, !noOpen);
    else if (*blobPut) BlobPut(g, blobFile, database);
    else if (*blobGet) BlobGet(g, blobNumber, blobFile, database);
    else if (*raw) Raw(g, opcode, rawArgs);
    std::cout.flush();
    return kExitOk;
  } catch (const Failure& f) {
    std::cout.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "dbwire: %s\n", f.what());
    return f.exitStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dbwire: %s\n", e.what());
    return kExitLibrary;
  }
}

}  // namespace
}  // namespace dbwire::cli

int main(int argc, char** argv) { return dbwire::cli::Main(argc, argv); }
