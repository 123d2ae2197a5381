// The library's own trace and statistics (DBWIRE_TRACE, DBWIRE_STATS): what
// they write is what went over the wire, they never hold a logon text, their
// lines stay whole under threads, and an output that cannot be used changes
// no call's result. The environment is read once per process, when the first
// handler table is made, so each case sets it first (every case runs in a
// process of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dbwire.h"
#include "dbwire/testserver.h"

namespace {

namespace ts = dbwire::testserver;

// Overwrites a value that is already set, so a variable inherited from the shell cannot leak into
// a case. It has an effect on the library only before the first CreateDbHandler or RemoteParams of
// the process.
void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

int Pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// The process id keeps cases that run at the same time apart. Within one process the same name
// gives the same path again, which the tests use to find a file that a helper made. As ids are
// reused, a file may be left from an earlier run, so most cases remove theirs first.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "dbwire-trace-" + std::to_string(Pid()) + "-" + name;
}

// A file that cannot be opened reads as an empty string, not as an error, so a check that
// something is absent from it passes too.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty lines are dropped, and a last line without its newline still counts, so the number of
// lines does not depend on how the file ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Two lower-case digits per byte, as in "Pa" to "5061". The loop takes unsigned chars because a
// negative char would index before the digits.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A JSON line is whole: it opens and closes its object, braces and brackets
// balance outside strings, and nothing follows the end.
bool WholeJson(const std::string& line) {
  // The size test comes first because front() and back() need a character, and a lone "{" must not
  // count as an object.
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      // A backslash takes the next character with it, so that the quote in \" does not end the
      // string and braces after it are still skipped.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']') {
      // Depth 0 before the last character means that a second object follows on the same line: in
      // "{}{}" it is reached at i = 1, while the size is 4. This is how two calls' lines run
      // together are noticed.
      if (--depth == 0 && i + 1 != line.size()) return false;
    }
  }
  return depth == 0 && !inString;
}

// One exchange as the trace shows it.
struct Seen {
  int opcode, param1, param2, param3;
  unsigned payloadLength;
  // Stays 0 in the JSON form until the reply is found; the text form gives it in the same match as
  // the request.
  int status;  // the reply's
};

// One call can make several exchanges, so all matches in the line are collected in order. The data
// part is optional in the pattern. A request without "< status" after it does not match and yields
// no entry, which then shows as a difference in the number of exchanges.
std::vector<Seen> ExchangesInText(const std::string& line) {
  static const std::regex one(
      R"(> Op\w+ \((\d+)\) param1 (-?\d+) param2 (-?\d+) param3 (-?\d+) payloadLength (\d+)(?: data \S+)? < status (-?\d+))");
  std::vector<Seen> out;
  for (std::sregex_iterator it(line.begin(), line.end(), one), end; it != end; ++it) {
    const std::smatch& m = *it;
    // The payload length is read as unsigned because a 32-bit length can exceed what stoi accepts,
    // and stoi would throw.
    out.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                   static_cast<unsigned>(std::stoul(m[5])), std::stoi(m[6])});
  }
  return out;
}

// Requests and replies are separate objects with the same header layout, so one pattern finds both
// and the first group tells them apart. The pattern fixes the order of the header's keys: a change
// of that order in the trace makes this return nothing.
std::vector<Seen> ExchangesInJson(const std::string& line) {
  static const std::regex header(
      R"re("type":"(request|reply)","op":"Op\w+","opcode":(\d+),"header":\{"length":\d+,"opcode":\d+,"status":(-?\d+),"clientId":-?\d+,"clientTag":\d+,"param1":(-?\d+),"param2":(-?\d+),"param3":(-?\d+),"payloadLength":(\d+)\})re");
  std::vector<Seen> out;
  for (std::sregex_iterator it(line.begin(), line.end(), header), end; it != end; ++it) {
    const std::smatch& m = *it;
    // A request opens an entry with status 0 and the reply after it fills in the status. Group 3
    // is the status, groups 4 to 6 are the parameters and group 7 is the payload length. A reply
    // with no request before it in the line is dropped.
    if (m[1] == "request")
      out.push_back({std::stoi(m[2]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                     static_cast<unsigned>(std::stoul(m[7])), 0});
    else if (!out.empty())
      out.back().status = std::stoi(m[3]);
  }
  return out;
}

// The export a line names, the one it forwards to ("" for none) and the
// handler number ("-" for none; JSON: -1).
struct Named {
  std::string name, target, handler;
};

Named NamedIn(const std::string& line, bool json) {
  static const std::regex text(R"(^\S+ thread \d+ (\w+)(?: \((\w+)\))? handler (-|\d+) )"),
      js(R"re("export":"(\w+)"(?:,"forwardsTo":"(\w+)")?,"handler":(-?\d+),)re");
  std::smatch m;
  if (!std::regex_search(line, m, json ? js : text)) return {};
  return {m[1].str(), m[2].str(), m[3].str()};
}

std::string ExportOf(const std::string& line, bool json) { return NamedIn(line, json).name; }

// Returns the digits as text, to be compared with std::to_string of the result; "" when the line
// has none. In the text form the number must stand between " = " and a space.
std::string ResultOf(const std::string& line, bool json) {
  static const std::regex text(R"( = (-?\d+) )"), js(R"re("result":(-?\d+))re");
  std::smatch m;
  return std::regex_search(line, m, json ? js : text) ? m[1].str() : "";
}

// The row of an export in a JSON statistics line, "" when it has none.
std::string StatsRow(const std::string& stats, const std::string& name) {
  std::size_t at = stats.find("{\"export\":\"" + name + "\"");
  return at == std::string::npos ? std::string() : stats.substr(at, stats.find("}}", at) - at);
}

// The parameter is true for JSON and false for text.
class TraceFormat : public testing::TestWithParam<bool> {};

// The example's kind of session, traced: every line names its export and
// result, and the exchanges in the lines are, in order, the requests the
// server received (opcode, parameters, payload length) with the statuses it
// answered.
TEST_P(TraceFormat, SessionMatchesWhatTheServerReceived) {
  const bool json = GetParam();
  const std::string path = TempPath(json ? "session.json" : "session.txt");
  std::remove(path.c_str());
  SetEnv("DBWIRE_TRACE", path);
  SetEnv("DBWIRE_TRACE_FORMAT", json ? "json" : "text");
  SetEnv("DBWIRE_TRACE_DATA", "16");

  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply notOpen;
  notOpen.status = 5;
  // Only the first request with opcode 15 gets status 5, so the first OpenDbEx below fails and the
  // second succeeds.
  server.ScriptOnce(15, notOpen);
  ts::Reply time;
  // GetServerTime hands out the reply's param3, so 1234 must arrive in serverTime below.
  time.param3 = 1234;
  server.Script(110, time);

  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  int32_t h = -1;
  struct Call {
    std::string name;
    int32_t result;
  };
  // Holds the calls in the order they are made. Line i of the trace is compared with entry i, and
  // entries 2, 6 and 7 are checked by number, so a call added in between shifts those.
  std::vector<Call> calls;
  calls.push_back({"CreateDbHandler", CreateDbHandler(&h)});
  LogonBlock block{};
  block.blockSize = 251;
  block.blockVersion = 4;
  std::snprintf(block.serverAddress, sizeof block.serverAddress, "%s", address.c_str());
  calls.push_back({"InitUserEx", InitUserEx(h, &block)});
  calls.push_back({"OpenDbEx", OpenDbEx(h, 5, "NOSUCHDB")});
  calls.push_back({"OpenDbEx", OpenDbEx(h, 3, "ARTICLE")});
  char record[24] = "A-100 hammer";
  void* buffer = record;
  calls.push_back({"FindRec", FindRec(h, 3, 5, sizeof record, &buffer)});
  int32_t serverTime = 0;
  calls.push_back({"GetServerTime", GetServerTime(h, &serverTime)});
  calls.push_back({"OpenDbExA", OpenDbExA(h, 1, nullptr, 1)});  // refused: nothing sent
  int32_t count = 0;
  calls.push_back({"GetCount", GetCount(99, 0, 0, &count)});  // no such handler: nothing sent
  calls.push_back({"FreeDbHandler", FreeDbHandler(h)});
  server.Stop();
  EXPECT_EQ(serverTime, 1234);

  const std::vector<std::string> lines = Lines(ReadAll(path));
  // Nine calls give nine lines, the two that send nothing included. This must stop the test on a
  // difference, because the loop indexes calls by line.
  ASSERT_EQ(lines.size(), calls.size()) << ReadAll(path);
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    if (json) {
      EXPECT_TRUE(WholeJson(lines[i]));
    }
    EXPECT_EQ(ExportOf(lines[i], json), calls[i].name);
    EXPECT_EQ(ResultOf(lines[i], json), std::to_string(calls[i].result));
    // Exchanges are gathered over the whole session, since a line may hold none or several; only
    // their overall order is compared with the server's.
    for (const Seen& s : json ? ExchangesInJson(lines[i]) : ExchangesInText(lines[i])) seen.push_back(s);
  }
  EXPECT_EQ(calls[2].result, 5);
  // The null name gives ErrNoMemory, although no allocation has been made to fail here.
  EXPECT_EQ(calls[6].result, ErrNoMemory);
  EXPECT_EQ(calls[7].result, ErrBadHandle);

  // The requests are not cleared anywhere in this test, so those of the logon and of FreeDbHandler
  // have to be in the trace as well.
  const std::vector<ts::Request> received = server.Requests();
  ASSERT_EQ(seen.size(), received.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("exchange " + std::to_string(i));
    const auto& r = received[i].header;
    EXPECT_EQ(seen[i].opcode, r.opcode);
    EXPECT_EQ(seen[i].param1, r.param1);
    EXPECT_EQ(seen[i].param2, r.param2);
    EXPECT_EQ(seen[i].param3, r.param3);
    EXPECT_EQ(seen[i].payloadLength, r.payloadLength);
    // A recorded request does not hold its answer, so the expected status is worked out from the
    // script: 5 for opcode 15 with param1 5, which is OpenDbEx(h, 5, ...), and 0 for the rest.
    EXPECT_EQ(seen[i].status, r.opcode == 15 && r.param1 == 5 ? 5 : 0);
  }
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type. The file was removed at the
  // start, so this is the mode the library gave a file it created.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, TraceFormat, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "json" : "text"; });

// The logon texts never reach the trace, in any format, with or without the
// payloads' bytes: not as text, not as hex. Their fields are masked in the
// four-text logon, the logon block, the user entries the library sends and
// the status list the server sends back.
struct SecretCase {
  const char* name;
  bool json;
  const char* dataBytes;
};

// gtest finds this by argument-dependent lookup and prints the name; otherwise it would dump the
// struct's bytes, pointers included.
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class TraceSecrets : public testing::TestWithParam<SecretCase> {};

TEST_P(TraceSecrets, LogonTextsNeverWritten) {
  const SecretCase& c = GetParam();
  const std::string path = TempPath(std::string("secrets-") + c.name);
  std::remove(path.c_str());
  SetEnv("DBWIRE_TRACE", path);
  SetEnv("DBWIRE_TRACE_FORMAT", c.json ? "json" : "text");
  SetEnv("DBWIRE_TRACE_DATA", c.dataBytes);

  // The first four go to InitUser and the last four into the logon block. Each differs from the
  // others within its first four characters, so that a hit on a beginning names the text it came
  // from.
  const std::vector<std::string> secrets = {"Txt1-Qx7!", "Txt2-Wm3!", "Pass-Zr9!", "User-Kp5!",
                                            "Blk1-Hy2!", "Blk2-Jn4!", "BlkP-Vb6!", "BlkU-Ld8!"};
  ts::Server server;
  ASSERT_TRUE(server.Start());
  // The status list the server answers holds an entry with texts too.
  UserInfoRecord entry{};
  std::snprintf(entry.logonText1, sizeof entry.logonText1, "%s", secrets[0].c_str());
  std::snprintf(entry.logonText2, sizeof entry.logonText2, "%s", secrets[1].c_str());
  std::snprintf(entry.logonText4, sizeof entry.logonText4, "%s", secrets[3].c_str());
  ts::Reply list;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
  list.payload.assign(bytes, bytes + sizeof entry);
  server.Script(106, list);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());

  ASSERT_EQ(RemoteParams("", address.c_str(), 0, 0, 0), 0);
  // InitUser returns the handle on success and an error code otherwise, hence the comparison with
  // 0 and the use of the result in FreeDbHandler.
  const int32_t first = InitUser(secrets[0].c_str(), secrets[1].c_str(), secrets[2].c_str(), secrets[3].c_str());
  ASSERT_GE(first, 0);
  int32_t second = -1;
  // A second handler lets the block logon run beside the four-text one, so that both ways end up
  // in the same trace.
  ASSERT_EQ(CreateDbHandler(&second), 0);
  LogonBlock block{};
  block.blockSize = 251;
  block.blockVersion = 4;
  std::snprintf(block.logonText1, sizeof block.logonText1, "%s", secrets[4].c_str());
  std::snprintf(block.logonText2, sizeof block.logonText2, "%s", secrets[5].c_str());
  std::snprintf(block.logonText3, sizeof block.logonText3, "%s", secrets[6].c_str());
  std::snprintf(block.logonText4, sizeof block.logonText4, "%s", secrets[7].c_str());
  std::snprintf(block.serverAddress, sizeof block.serverAddress, "%s", address.c_str());
  ASSERT_EQ(InitUserEx(second, &block), 0);
  void* result = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(GetStatuses(second, &result, &length), 0);
  FreePtr(result);
  FreeDbHandler(second);
  FreeDbHandler(first);
  server.Stop();

  const std::string trace = ReadAll(path);
  // Without this an absent or empty trace would pass all the searches below.
  ASSERT_FALSE(trace.empty());
  for (const std::string& s : secrets) {
    EXPECT_EQ(trace.find(s), std::string::npos) << s << " in\n" << trace;
    EXPECT_EQ(trace.find(Hex(s)), std::string::npos) << Hex(s) << " in\n" << trace;
    // Catches a text that was only partly masked or was cut off by the byte limit: for "Txt1-Qx7!"
    // it looks for "54787431".
    EXPECT_EQ(trace.find(Hex(s.substr(0, 4))), std::string::npos) << "the start of " << s;
  }
  // Masked, not left out: with the bytes shown, the masked ones say so.
  if (std::string(c.dataBytes) != "0") {
    EXPECT_NE(trace.find("**"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TraceSecrets,
                         testing::Values(SecretCase{"text", false, "0"}, SecretCase{"text_data", false, "4096"},
                                         SecretCase{"json", true, "0"}, SecretCase{"json_data", true, "4096"}),
                         [](const testing::TestParamInfo<SecretCase>& i) { return i.param.name; });

// Eight threads, each on a handler of its own, trace at once: every line is
// whole and none is lost (the calls run side by side in the per-handler
// mode, and in any mode their lines are written as they end), whatever the
// lines' length, to a file or through standard error made a pipe (where a
// line longer than the pipe takes in one piece is written in several).
struct ThreadsCase {
  const char* name;
  bool throughPipe;
  int recordSize;
  const char* dataBytes;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

// Standard error made a pipe, read by a thread of the test until every
// write end is closed.
class StderrPipe {
 public:
#ifndef _WIN32
  StderrPipe() {
    if (pipe(ends_) != 0) return;
    saved_ = dup(2);
    dup2(ends_[1], 2);
    close(ends_[1]);
    reader_ = std::thread([this] {
      char buffer[65536];
      for (int i = 0; i < 1000000; ++i) {
        pollfd p{ends_[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        ssize_t n = read(ends_[0], buffer, sizeof buffer);
        if (n <= 0) break;
        collected_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // Gives standard error back (the last write end) and waits for the rest.
  std::string Close() {
    if (saved_ < 0) return collected_;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    reader_.join();
    close(ends_[0]);
    return collected_;
  }
  ~StderrPipe() { Close(); }
#else
  std::string Close() { return ""; }
#endif

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string collected_;
};

class TraceThreads : public testing::TestWithParam<ThreadsCase> {};

TEST_P(TraceThreads, EveryLineWhole) {
  const ThreadsCase& c = GetParam();
  const std::string path = TempPath(std::string("threads-") + c.name + ".json");
  std::remove(path.c_str());
  SetEnv("DBWIRE_TRACE", c.throughPipe ? "stderr" : path);
  SetEnv("DBWIRE_TRACE_FORMAT", "json");
  SetEnv("DBWIRE_TRACE_DATA", c.dataBytes);
  SetEnv("DBWIRE_CALL_LOCK", "handler");
  ts::Server server;
  ASSERT_TRUE(server.Start());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  constexpr int kThreads = 8, kCalls = 40;
  std::unique_ptr<StderrPipe> pipe;
  if (c.throughPipe) pipe = std::make_unique<StderrPipe>();
  int32_t keeper = -1;  // keeps the table while the threads come and go
  std::vector<int32_t> handles(kThreads, -1);
  std::vector<int> failures(kThreads + 1, 0);
  failures[kThreads] += CreateDbHandler(&keeper) != 0;
  for (int32_t& h : handles) failures[kThreads] += CreateDbHandler(&h) != 0 || Connect(h, address.c_str()) != 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> record(static_cast<std::size_t>(c.recordSize), static_cast<char>('a' + t));
      std::snprintf(record.data(), record.size(), "thread %d says hello", t);
      for (int i = 0; i < kCalls; ++i) {
        void* p = record.data();
        if (FindRec(handles[t], t, i, c.recordSize, &p) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t h : handles) FreeDbHandler(h);
  FreeDbHandler(keeper);
  const std::string text = pipe ? pipe->Close() : ReadAll(path);
  server.Stop();
  for (int f : failures) EXPECT_EQ(f, 0);

  const std::vector<std::string> lines = Lines(text);
  int findRec = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(WholeJson(line)) << line.substr(0, 300);
    findRec += ExportOf(line, true) == "FindRec";
  }
  EXPECT_EQ(findRec, kThreads * kCalls);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCalls + 3 * kThreads + 2));
}

const ThreadsCase kThreadsCases[] = {
    {"file", false, 200, "64"},
    {"file_long_lines", false, 6000, "65536"},
#ifndef _WIN32
    {"pipe_long_lines", true, 6000, "65536"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Outputs, TraceThreads, testing::ValuesIn(kThreadsCases),
                         [](const testing::TestParamInfo<ThreadsCase>& i) { return i.param.name; });

// Statistics: per export, the calls and their results as made.
TEST(TraceStatistics, TotalsEqualTheCallsMade) {
  const std::string path = TempPath("stats.json");
  std::remove(path.c_str());
  SetEnv("DBWIRE_STATS", path);
  SetEnv("DBWIRE_STATS_FORMAT", "json");
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply busy;
  busy.status = 42;
  for (int i = 0; i < 3; ++i) server.ScriptOnce(110, busy);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_EQ(Connect(h, address.c_str()), 0);
  int32_t t = 0;
  for (int i = 0; i < 8; ++i) GetServerTime(h, &t);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(GetCount(77, 0, 0, &t), ErrBadHandle);
  EXPECT_EQ(FreeDbHandler(h), 0);
  server.Stop();

  const std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 1u) << ReadAll(path);
  const std::string& s = lines[0];
  EXPECT_TRUE(WholeJson(s));
  EXPECT_NE(s.find(R"("calls":13,)"), std::string::npos) << s;
  auto row = [&](const std::string& name) { return StatsRow(s, name); };
  EXPECT_NE(row("GetServerTime").find(R"("calls":8,)"), std::string::npos) << row("GetServerTime");
  EXPECT_NE(row("GetServerTime").find(R"("results":{"42":3,"0":5)"), std::string::npos) << row("GetServerTime");
  EXPECT_NE(row("GetCount").find(R"("results":{"10014":2)"), std::string::npos) << row("GetCount");
  EXPECT_NE(row("GetServerTime").find(R"("bytesSent":448,)"), std::string::npos) << row("GetServerTime");
  for (const char* once : {"CreateDbHandler", "Connect", "FreeDbHandler"})
    EXPECT_NE(row(once).find(R"("calls":1,)"), std::string::npos) << once;
}

// Each line names the export the application called, with the one it
// forwards to, and the handler number of every export that takes one; the
// statistics count the export called (LogoffUser, not FreeDbHandler).
struct NamedCall {
  const char* name;
  const char* target;  // the export it forwards to, or null
  int32_t (*call)(int32_t handle);
  bool frees;  // the handler is gone afterwards
};

// DBWIRE_CALL: the exports' calling convention (stdcall on 32-bit Windows).
int32_t WithRecord(int32_t(DBWIRE_CALL* call)(int32_t, int32_t, int32_t, const int32_t*, void* const*, int32_t,
                                              int32_t),
                   int32_t h) {
  char record[8] = "A-1";
  void* p = record;
  const int32_t length = sizeof record;
  return call(h, 3, 0, &length, &p, 0, 0);
}

int32_t WithKey(int32_t(DBWIRE_CALL* call)(int32_t, uint32_t*, void* const*, void**, int32_t, int32_t, int32_t),
                int32_t h) {
  char key[4] = "A-1";
  void* k = key;
  void* result = nullptr;
  uint32_t length = sizeof key;
  return call(h, &length, &k, &result, 3, 0, 0);
}

const NamedCall kNamedCalls[] = {
    {"NewRec", nullptr,
     [](int32_t h) {
       char record[8] = "A-1";
       void* p = record;
       return NewRec(h, 3, 0, sizeof record, &p);
     },
     false},
    {"New", "NewRec", [](int32_t h) { return WithRecord(New, h); }, false},
    {"Modify", "ModRec", [](int32_t h) { return WithRecord(Modify, h); }, false},
    {"Delete", "DelRec", [](int32_t h) { return WithRecord(Delete, h); }, false},
    {"FindList", nullptr, [](int32_t h) { return WithKey(FindList, h); }, false},
    {"Find", "FindList", [](int32_t h) { return WithKey(Find, h); }, false},
    {"FindListOr", "FindList", [](int32_t h) { return WithKey(FindListOr, h); }, false},
    {"GetUserStatus", nullptr, [](int32_t h) { return GetUserStatus(h, 0); }, false},
    {"FreeDbHandler", nullptr, [](int32_t h) { return FreeDbHandler(h); }, true},
    {"LogoffUser", "FreeDbHandler", [](int32_t h) { return LogoffUser(h); }, true},
};

TEST_P(TraceFormat, EachExportNamedAsCalled) {
  const bool json = GetParam();
  const std::string trace = TempPath(json ? "names.json" : "names.txt"), stats = TempPath("names-stats.json");
  std::remove(trace.c_str());
  std::remove(stats.c_str());
  SetEnv("DBWIRE_TRACE", trace);
  SetEnv("DBWIRE_TRACE_FORMAT", json ? "json" : "text");
  SetEnv("DBWIRE_STATS", stats);
  SetEnv("DBWIRE_STATS_FORMAT", "json");

  struct Expected {
    std::string name, target, handler, result;
  };
  std::vector<Expected> expected;
  auto made = [&](const char* name, const char* target, int32_t handle, int32_t result) {
    expected.push_back({name, target ? target : "", handle < 0 ? (json ? "-1" : "-") : std::to_string(handle),
                        std::to_string(result)});
  };
  int32_t keeper = -1;  // the statistics are written when the last handler goes
  made("CreateDbHandler", nullptr, -1, CreateDbHandler(&keeper));
  for (const NamedCall& c : kNamedCalls) {
    int32_t h = -1;
    made("CreateDbHandler", nullptr, -1, CreateDbHandler(&h));
    made(c.name, c.target, h, c.call(h));
    if (!c.frees) made("FreeDbHandler", nullptr, h, FreeDbHandler(h));
  }
  made("FreeDbHandler", nullptr, keeper, FreeDbHandler(keeper));

  const std::vector<std::string> lines = Lines(ReadAll(trace));
  ASSERT_EQ(lines.size(), expected.size()) << ReadAll(trace);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Named seen = NamedIn(lines[i], json);
    EXPECT_EQ(seen.name, expected[i].name);
    EXPECT_EQ(seen.target, expected[i].target);
    EXPECT_EQ(seen.handler, expected[i].handler);
    EXPECT_EQ(ResultOf(lines[i], json), expected[i].result);
    if (json) {
      EXPECT_EQ(lines[i].find("\"conn\""), std::string::npos);
    }
  }

  const std::vector<std::string> table = Lines(ReadAll(stats));
  ASSERT_EQ(table.size(), 1u) << ReadAll(stats);
  for (const NamedCall& c : kNamedCalls) {
    std::size_t calls = 0;
    for (const Expected& e : expected) calls += e.name == c.name;
    EXPECT_NE(StatsRow(table[0], c.name).find("\"calls\":" + std::to_string(calls) + ","), std::string::npos)
        << c.name << " in " << table[0];
  }
  // The exports forwarded to are counted only where they were called.
  EXPECT_EQ(StatsRow(table[0], "ModRec"), "");
  EXPECT_EQ(StatsRow(table[0], "DelRec"), "");
}

// The environment's values that cannot be used: each costs one line on
// standard error, whole (cut, never without its newline, never broken in
// two by a character of the value), and changes no call's result.
struct EnvCase {
  const char* name;
  void (*set)();
  const char* complaint;  // what the one line holds; null: no line
  bool dataShown;         // the payload bytes are in the trace
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

void TraceToFile(const char* data) {
  SetEnv("DBWIRE_TRACE", TempPath("env.txt"));
  SetEnv("DBWIRE_TRACE_DATA", data);
}

const EnvCase kEnvCases[] = {
    {"trace_path_too_long", [] { SetEnv("DBWIRE_TRACE", TempPath("d/") + std::string(1100, 'a')); },
     "dbwire: DBWIRE_TRACE: the path is too long", false},
    {"stats_path_too_long", [] { SetEnv("DBWIRE_STATS", TempPath("d/") + std::string(1024, 'a')); },
     "dbwire: DBWIRE_STATS: the path is too long", false},
    {"data_negative", [] { TraceToFile("-1"); }, "dbwire: DBWIRE_TRACE_DATA: -1 is not a byte count", false},
    {"data_not_digits", [] { TraceToFile("12x"); }, "dbwire: DBWIRE_TRACE_DATA: 12x is not a byte count", false},
    {"data_too_long", [] { TraceToFile(std::string(40, '1').c_str()); },
     "dbwire: DBWIRE_TRACE_DATA: the value is not a byte count", false},
    {"data_huge", [] { TraceToFile("99999999999999999999"); }, nullptr, true},
    {"data_count", [] { TraceToFile("16"); }, nullptr, true},
    {"complaint_longer_than_a_line",
     [] { SetEnv("DBWIRE_TRACE", TempPath("no-such-folder/") + std::string(900, 'b')); },
     "dbwire: DBWIRE_TRACE: ", false},
    {"newline_in_path", [] { SetEnv("DBWIRE_TRACE", TempPath("no-such-folder/x\ny")); }, "/x?y: cannot open it",
     false},
};

class TraceEnvironment : public testing::TestWithParam<EnvCase> {};

TEST_P(TraceEnvironment, RefusedWithOneLine) {
  const EnvCase& c = GetParam();
  std::remove(TempPath("env.txt").c_str());
  c.set();
  ts::Server server;
  ASSERT_TRUE(server.Start());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  testing::internal::CaptureStderr();
  int32_t h = -1;
  const int32_t created = CreateDbHandler(&h);
  const int32_t connected = Connect(h, address.c_str());
  const int32_t opened = OpenDbEx(h, 3, "ARTICLE");
  const int32_t freed = FreeDbHandler(h);
  const std::string err = testing::internal::GetCapturedStderr();
  server.Stop();
  EXPECT_EQ(created, 0);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(freed, 0);
  if (c.complaint == nullptr) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err.rfind("dbwire: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.complaint), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n') << err;
  }
  const std::string trace = ReadAll(TempPath("env.txt"));
  EXPECT_EQ(trace.find(" data ") != std::string::npos, c.dataShown) << trace;
}

INSTANTIATE_TEST_SUITE_P(Values, TraceEnvironment, testing::ValuesIn(kEnvCases),
                         [](const testing::TestParamInfo<EnvCase>& i) { return i.param.name; });

// An output that cannot be used costs one line on standard error and
// changes no call's result.
struct BadOutput {
  const char* name;
  // A function rather than a path, because the setup must happen in the process of the case that
  // needs it. An empty result skips the case.
  std::string (*prepare)();  // the path to give, after setting it up
};

#ifndef _WIN32
void PrintTo(const BadOutput& c, std::ostream* os) { *os << c.name; }

std::string ADirectory() {
  std::string dir = TempPath("a-directory");
  mkdir(dir.c_str(), 0700);
  return dir;
}
std::string NoSuchFolder() { return TempPath("no-such-folder") + "/trace.txt"; }
std::string ALink() {
  std::string target = TempPath("link-target"), link = TempPath("link");
  std::ofstream(target) << "keep me\n";
  std::remove(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) return "";
  return link;
}
std::string AFullDisk() {
  // A file size limit makes every write past it fail, as a full disk does.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {512, 512};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string path = TempPath("full.txt");
  std::remove(path.c_str());
  return path;
}
// A FIFO with no reader: opening it for writing would wait for one.
std::string AFifo() {
  std::string path = TempPath("fifo");
  std::remove(path.c_str());
  return mkfifo(path.c_str(), 0600) == 0 ? path : "";
}
// A FIFO with a reader: the lines would go to whoever reads it.
int gFifoReader = -1;
std::string AFifoWithReader() {
  std::string path = AFifo();
  if (!path.empty()) gFifoReader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  return gFifoReader >= 0 ? path : "";
}
std::string ADevice() { return "/dev/null"; }
std::string AnotherUsersFile() {
  std::string path = TempPath("theirs.txt");
  std::ofstream(path) << "";
  if (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0) return "";
  return path;
}

// A test server that answers every GetServerTime with 99, and its address.
bool ServeTime(ts::Server& server, std::string* address) {
  if (!server.Start()) return false;
  ts::Reply time;
  time.param3 = 99;
  server.Script(110, time);
  *address = "127.0.0.1:" + std::to_string(server.port());
  return true;
}

class TraceBadOutput : public testing::TestWithParam<BadOutput> {};

TEST_P(TraceBadOutput, CallsUnchanged) {
  // An output that waits (a FIFO without a reader) ends the process instead
  // of hanging the suite.
  alarm(60);
  const std::string path = GetParam().prepare();
  if (path.empty()) GTEST_SKIP() << "cannot set this case up here (needs root for chown, or symlinks, or FIFOs)";
  SetEnv("DBWIRE_TRACE", path);
  SetEnv("DBWIRE_TRACE_DATA", "4096");
  ts::Server server;
  std::string address;
  ASSERT_TRUE(ServeTime(server, &address));
  testing::internal::CaptureStderr();
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_EQ(Connect(h, address.c_str()), 0);
  for (int i = 0; i < 50; ++i) {
    int32_t t = 0;
    ASSERT_EQ(GetServerTime(h, &t), 0);
    ASSERT_EQ(t, 99);
  }
  EXPECT_EQ(GetCount(55, 0, 0, nullptr), ErrBadHandle);
  EXPECT_EQ(FreeDbHandler(h), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  server.Stop();
  std::size_t complaints = 0;
  for (const std::string& line : Lines(err)) complaints += line.rfind("dbwire: ", 0) == 0;
  EXPECT_EQ(complaints, 1u) << err;
  EXPECT_EQ(ReadAll(TempPath("link-target")).find("GetServerTime"), std::string::npos);
  if (gFifoReader >= 0) {
    char byte;
    EXPECT_EQ(read(gFifoReader, &byte, 1), 0) << "the FIFO's reader got a line";
  }
  alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TraceBadOutput,
                         testing::Values(BadOutput{"directory", ADirectory},
                                         BadOutput{"no_such_folder", NoSuchFolder}, BadOutput{"symlink", ALink},
                                         BadOutput{"full_disk", AFullDisk},
                                         BadOutput{"another_users_file", AnotherUsersFile},
                                         BadOutput{"fifo", AFifo}, BadOutput{"fifo_with_reader", AFifoWithReader},
                                         BadOutput{"device", ADevice}),
                         [](const testing::TestParamInfo<BadOutput>& i) { return i.param.name; });

// An existing file of the user's is appended to and made owner-only.
TEST(TraceFile, ExistingFileAppendedAndMadeOwnerOnly) {
  const std::string path = TempPath("existing.txt");
  std::ofstream(path) << "an earlier line\n";
  // Sets the mode outright, whatever the umask made of it, so that the 0600 below must come from
  // the library.
  chmod(path.c_str(), 0644);
  SetEnv("DBWIRE_TRACE", path);
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  // The handler was never connected, so freeing it gives ErrNotConnected, yet the call is still
  // traced. No server is needed for this test.
  ASSERT_EQ(FreeDbHandler(h), ErrNotConnected);
  const std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier line");
  EXPECT_EQ(ExportOf(lines[1], false), "CreateDbHandler");
  EXPECT_EQ(ExportOf(lines[2], false), "FreeDbHandler");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A call stopped by its time limit or a cancel says so in its line; the
// cancel itself writes none (it may come from a signal handler).
TEST(TraceFile, StoppedCallsNameTheirResult) {
  const std::string path = TempPath("stopped-" + std::to_string(Pid()) + ".txt");
  std::remove(path.c_str());
  SetEnv("DBWIRE_TRACE", path);
  ts::Server server;
  ASSERT_TRUE(server.Start());
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(Connect(h, address.c_str()), 0);
  ASSERT_EQ(DbwireSetTimeouts(h, 0, 200), 0);
  ts::Reply silent;
  silent.fault = ts::Fault::Silent;
  server.ScriptNext(silent);
  ASSERT_EQ(CloseDb(h, 1), ErrTimedOut);
  EXPECT_EQ(DbwireCancel(h), DBWIRE_NOTHING_TO_CANCEL);
  ASSERT_EQ(FreeDbHandler(h), ErrNotConnected);
  const std::string all = ReadAll(path);
  EXPECT_NE(all.find("ErrTimedOut"), std::string::npos) << all;
  EXPECT_EQ(all.find("DbwireCancel"), std::string::npos) << all;
  std::remove(path.c_str());
}

// "%p" in the path is the process id.
TEST(TraceFile, PercentPIsTheProcessId) {
  std::remove(TempPath("pid-" + std::to_string(Pid()) + ".txt").c_str());  // an earlier process's of this id
  SetEnv("DBWIRE_TRACE", TempPath("pid-%p.txt"));
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  FreeDbHandler(h);
  const std::string expected = TempPath("pid-" + std::to_string(Pid()) + ".txt");
  EXPECT_EQ(Lines(ReadAll(expected)).size(), 2u) << expected;
}

// DBWIRE_TRACE=stderr writes only while standard error is open and not a
// network socket (a descriptor the application freed there may be one of
// the library's own connections by now), and never raises SIGPIPE; the
// calls and what the server receives are the same in every case.
enum class Stderr { Closed, TcpSocket, Pipe, LocalSocket, BrokenPipe };
enum class Sigpipe { Default, Blocked, BlockedPending, Handled };

struct StderrCase {
  const char* name;
  Stderr kind;
  Sigpipe sigpipe;
  bool linesArrive;
};

void PrintTo(const StderrCase& c, std::ostream* os) { *os << c.name; }

volatile sig_atomic_t gSigpipes = 0;

// A loopback TCP connection: one end for standard error, the other (far)
// to see what reaches it.
bool TcpPair(int* near, int* far) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  *near = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
  ok = ok && *near >= 0 && connect(*near, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  *far = ok ? accept(listener, nullptr, nullptr) : -1;
  if (listener >= 0) close(listener);
  return ok && *far >= 0;
}

// Everything the far end holds now.
std::string Drain(int fd) {
  std::string got;
  if (fd < 0) return got;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (int i = 0; i < 10000; ++i) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

class TraceStandardError : public testing::TestWithParam<StderrCase> {};

TEST_P(TraceStandardError, OnlyWhereItIsTheApplications) {
  const StderrCase& c = GetParam();
  SetEnv("DBWIRE_TRACE", "stderr");
  ts::Server server;
  std::string address;
  ASSERT_TRUE(ServeTime(server, &address));

  int far = -1, near = -1, ends[2];
  switch (c.kind) {
    case Stderr::Closed: break;
    case Stderr::TcpSocket: ASSERT_TRUE(TcpPair(&near, &far)); break;
    case Stderr::Pipe:
    case Stderr::BrokenPipe:
      ASSERT_EQ(pipe(ends), 0);
      near = ends[1];
      far = ends[0];
      break;
    case Stderr::LocalSocket:
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      near = ends[0];
      far = ends[1];
      break;
  }
  if (c.kind == Stderr::BrokenPipe) {
    close(far);
    far = -1;
  }
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  if (c.sigpipe == Sigpipe::Blocked || c.sigpipe == Sigpipe::BlockedPending)
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  if (c.sigpipe == Sigpipe::BlockedPending) pthread_kill(pthread_self(), SIGPIPE);
  if (c.sigpipe == Sigpipe::Handled) signal(SIGPIPE, [](int) { gSigpipes = gSigpipes + 1; });

  // Standard error is replaced only for the calls (and nothing in between
  // may stop the test before it is given back).
  const int saved = dup(2);
  if (near >= 0) {
    dup2(near, 2);
    close(near);
  } else {
    close(2);
  }
  std::vector<int32_t> results;
  int32_t h = -1, t = 0;
  results.push_back(CreateDbHandler(&h));
  results.push_back(Connect(h, address.c_str()));
  for (int i = 0; i < 5; ++i) {
    results.push_back(GetServerTime(h, &t));
    results.push_back(t == 99 ? 0 : -1);
  }
  results.push_back(FreeDbHandler(h));
  dup2(saved, 2);
  close(saved);

  sigset_t pending;
  sigpending(&pending);
  const bool stillPending = sigismember(&pending, SIGPIPE) == 1;
  if (stillPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  signal(SIGPIPE, SIG_DFL);
  server.Stop();

  for (int32_t r : results) EXPECT_EQ(r, 0);
  // Connect's opening exchanges, the five times and the log-off, and no
  // bytes of a trace line among them.
  const std::vector<ts::Request> received = server.Requests();
  EXPECT_EQ(received.size(), 8u);
  EXPECT_EQ(server.RequestsWithOpcode(110).size(), 5u);
  EXPECT_EQ(stillPending, c.sigpipe == Sigpipe::BlockedPending) << "the application's own SIGPIPE is its own";
  EXPECT_EQ(gSigpipes, 0);
  const std::vector<std::string> lines = Lines(Drain(far));
  EXPECT_EQ(lines.size(), c.linesArrive ? 8u : 0u);
  for (const std::string& line : lines) EXPECT_NE(ExportOf(line, false), "") << line;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TraceStandardError,
    testing::Values(StderrCase{"closed", Stderr::Closed, Sigpipe::Default, false},
                    StderrCase{"tcp_socket", Stderr::TcpSocket, Sigpipe::Default, false},
                    StderrCase{"pipe", Stderr::Pipe, Sigpipe::Default, true},
                    StderrCase{"local_socket", Stderr::LocalSocket, Sigpipe::Default, true},
                    StderrCase{"broken_pipe", Stderr::BrokenPipe, Sigpipe::Default, false},
                    StderrCase{"broken_pipe_blocked", Stderr::BrokenPipe, Sigpipe::Blocked, false},
                    StderrCase{"broken_pipe_already_pending", Stderr::BrokenPipe, Sigpipe::BlockedPending, false},
                    StderrCase{"broken_pipe_handled", Stderr::BrokenPipe, Sigpipe::Handled, false}),
    [](const testing::TestParamInfo<StderrCase>& i) { return i.param.name; });

// The call numbers of a JSON trace, in the order of its lines.
std::vector<long> CallNumbers(const std::vector<std::string>& lines) {
  static const std::regex number(R"re("call":(\d+))re");
  std::vector<long> out;
  std::smatch m;
  for (const std::string& line : lines)
    if (std::regex_search(line, m, number)) out.push_back(std::stol(m[1]));
  return out;
}

// A forked child's calls go to files of its own ("%p"), numbered from 1 and
// counted afresh; the parent's files hold only the parent's. The fork comes
// while another thread traces calls, so it may find the trace's lock held:
// the child goes on all the same.
TEST(TraceFork, ChildHasFilesOfItsOwn) {
  auto traceOf = [](long pid) { return TempPath("fork-" + std::to_string(pid) + ".json"); };
  auto statsOf = [](long pid) { return TempPath("fork-stats-" + std::to_string(pid) + ".json"); };
  // The files of an earlier process with this id (or the child's) go first.
  auto forget = [&] {
    std::remove(traceOf(Pid()).c_str());
    std::remove(statsOf(Pid()).c_str());
  };
  forget();
  SetEnv("DBWIRE_TRACE", TempPath("fork-%p.json"));
  SetEnv("DBWIRE_TRACE_FORMAT", "json");
  SetEnv("DBWIRE_STATS", TempPath("fork-stats-%p.json"));
  SetEnv("DBWIRE_STATS_FORMAT", "json");
  alarm(60);
  int32_t first = -1, kept = -1;
  ASSERT_EQ(CreateDbHandler(&first), 0);
  FreeDbHandler(first);  // the parent's first table: two calls
  ASSERT_EQ(CreateDbHandler(&kept), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread busy([&] {
    int32_t count = 0;
    for (int i = 0; i < 200000 && !stop.load(); ++i) {
      GetCount(77, 0, 0, &count);
      ++made;
    }
  });
  for (int i = 0; i < 10000000 && made.load() < 20; ++i) std::this_thread::yield();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    forget();
    int32_t h = -1;
    // kept was never connected, so freeing the child's copy sends nothing;
    // it is the last handler, so the child writes its table.
    const bool ok =
        CreateDbHandler(&h) == 0 && FreeDbHandler(h) == ErrNotConnected && FreeDbHandler(kept) == ErrNotConnected;
    _exit(ok ? 0 : 1);
  }
  stop = true;
  busy.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  FreeDbHandler(kept);
  alarm(0);

  auto without = [](const std::vector<std::string>& lines, const char* name) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (ExportOf(line, true) != name) out.push_back(line);
    return out;
  };
  const std::vector<std::string> parent = Lines(ReadAll(traceOf(Pid())));
  const std::vector<std::string> mine = without(parent, "GetCount");
  ASSERT_EQ(mine.size(), 4u) << ReadAll(traceOf(Pid()));
  const char* parentCalls[] = {"CreateDbHandler", "FreeDbHandler", "CreateDbHandler", "FreeDbHandler"};
  for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(ExportOf(mine[i], true), parentCalls[i]);
  const std::vector<long> parentNumbers = CallNumbers(parent);
  for (std::size_t i = 0; i < parentNumbers.size(); ++i) EXPECT_EQ(parentNumbers[i], static_cast<long>(i + 1));

  const std::vector<std::string> theirs = Lines(ReadAll(traceOf(child)));
  ASSERT_EQ(theirs.size(), 3u);
  const char* childCalls[] = {"CreateDbHandler", "FreeDbHandler", "FreeDbHandler"};
  for (std::size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(ExportOf(theirs[i], true), childCalls[i]);
  EXPECT_EQ(CallNumbers(theirs), (std::vector<long>{1, 2, 3}));

  const std::vector<std::string> parentStats = Lines(ReadAll(statsOf(Pid())));
  ASSERT_EQ(parentStats.size(), 2u);
  for (const std::string& table : parentStats) {
    EXPECT_NE(StatsRow(table, "CreateDbHandler").find("\"calls\":1,"), std::string::npos) << table;
    EXPECT_NE(StatsRow(table, "FreeDbHandler").find("\"calls\":1,"), std::string::npos) << table;
  }
  const std::vector<std::string> childStats = Lines(ReadAll(statsOf(child)));
  ASSERT_EQ(childStats.size(), 1u);
  EXPECT_NE(childStats[0].find("\"calls\":3,"), std::string::npos) << childStats[0];
  EXPECT_EQ(StatsRow(childStats[0], "GetCount"), "") << childStats[0];
}

#ifdef DBWIRE_TRACE_PROBE
// With elevated rights (secure execution: here a copy of a program given a
// file capability, run by an ordinary user) the library reads none of its
// variables: no trace file, no statistics, no complaint about the values it
// would refuse. The same program without the capability, run by the same
// user with the same environment, writes all three: the setting is seen
// where the rights are the user's own.
constexpr uid_t kNobody = 65534;

struct ProbeRun {
  int status;
  std::string out, err;
};

ProbeRun RunAsNobody(const std::string& program, const std::vector<std::string>& environment) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", ""};
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    alarm(60);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
    execve(program.c_str(), argv, envp.data());
    _exit(121);
  }
  close(out[1]);
  close(err[1]);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) status = -1;
  return {status, Drain(out[0]), Drain(err[0])};
}

bool CopyProgram(const std::string& from, const std::string& to) {
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream copy(to, std::ios::binary);
    copy << in.rdbuf();
    if (!in || !copy) return false;
  }
  return chmod(to.c_str(), 0755) == 0;
}

TEST(TraceSecureExecution, NothingReadWithElevatedRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the probe as another user with a file capability";
  const char* setcap = nullptr;
  for (const char* p : {"/usr/sbin/setcap", "/sbin/setcap", "/usr/bin/setcap"})
    if (access(p, X_OK) == 0) setcap = p;
  if (setcap == nullptr) GTEST_SKIP() << "setcap is not installed (Debian package libcap2-bin)";
  // A folder only the other user (and root) can enter, for the programs and
  // what they write.
  const std::string dir = TempPath("secure");
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
  const std::string plain = dir + "/probe", capable = dir + "/probe-capable";
  ASSERT_TRUE(CopyProgram(DBWIRE_TRACE_PROBE, plain));
  ASSERT_TRUE(CopyProgram(DBWIRE_TRACE_PROBE, capable));
  const std::string command = std::string(setcap) + " cap_net_bind_service+ep '" + capable + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "setcap failed here (no extended attributes?)";

  struct Case {
    const char* name;
    const std::string& program;
    bool secure;
  };
  for (const Case& c : {Case{"plain", plain, false}, Case{"capability", capable, true}}) {
    SCOPED_TRACE(c.name);
    const std::string trace = dir + "/trace-" + c.name + ".txt";
    std::remove(trace.c_str());
    const ProbeRun run =
        RunAsNobody(c.program, {"DBWIRE_TRACE=" + trace, "DBWIRE_TRACE_DATA=-1", "DBWIRE_STATS=stderr",
                                "DBWIRE_CALL_LOCK=bogus", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n"
                                                                       << run.out << run.err;
    EXPECT_NE(run.out.find("results 0 "), std::string::npos) << run.out;
    if (c.secure && run.out.find("secure 1") == std::string::npos)
      GTEST_SKIP() << "the kernel did not ask for secure execution here (a nosuid mount?): " << run.out;
    if (c.secure) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(access(trace.c_str(), F_OK), 0) << ReadAll(trace);
    } else {
      EXPECT_NE(run.out.find("secure 0"), std::string::npos) << run.out;
      EXPECT_EQ(Lines(ReadAll(trace)).size(), 3u) << ReadAll(trace);
      EXPECT_NE(run.err.find("dbwire: DBWIRE_TRACE_DATA: -1 is not a byte count"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("dbwire: DBWIRE_CALL_LOCK=bogus ignored"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("dbwire statistics"), std::string::npos) << run.err;
    }
    std::remove(trace.c_str());
  }
  std::remove(plain.c_str());
  std::remove(capable.c_str());
  rmdir(dir.c_str());
}
#endif
#endif

}  // namespace
