// The library's own trace and statistics (DBWIRE_TRACE, DBWIRE_STATS): what
// they write is what went over the wire, they never hold a logon text, their
// lines stay whole under threads, and an output that cannot be used changes
// no call's result. The environment is read once per process, when the first
// handler table is made, so each case sets it first (every case runs in a
// process of its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The text form is anchored at the start of the line, so that nothing in a payload can pass for
// the name. A line of another shape gives "", which equals no export's name.
std::string ExportOf(const std::string& line, bool json) {
  static const std::regex text(R"(^\S+ thread \d+ (\w+) handler)"), js(R"re("export":"(\w+)")re");
  std::smatch m;
  return std::regex_search(line, m, json ? js : text) ? m[1].str() : "";
}

// Returns the digits as text, to be compared with std::to_string of the result; "" when the line
// has none. In the text form the number must stand between " = " and a space.
std::string ResultOf(const std::string& line, bool json) {
  static const std::regex text(R"( = (-?\d+) )"), js(R"re("result":(-?\d+))re");
  std::smatch m;
  return std::regex_search(line, m, json ? js : text) ? m[1].str() : "";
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
  // Kept as text because it goes into the environment unchanged; "0" is also the value that the
  // last check of the test compares with.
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
// whole (the calls are serialised, but their lines are written as they end).
TEST(TraceThreads, EveryLineWhole) {
  const std::string path = TempPath("threads.json");
  std::remove(path.c_str());
  SetEnv("DBWIRE_TRACE", path);
  SetEnv("DBWIRE_TRACE_FORMAT", "json");
  SetEnv("DBWIRE_TRACE_DATA", "64");
  ts::Server server;
  ASSERT_TRUE(server.Start());
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  constexpr int kThreads = 8, kCalls = 40;
  int32_t keeper = -1;  // keeps the table while the threads come and go
  ASSERT_EQ(CreateDbHandler(&keeper), 0);
  std::vector<int32_t> handles(kThreads, -1);
  // Connecting here, before the threads start, leaves FindRec as the only export they call, so the
  // numbers of lines below are fixed.
  for (int32_t& h : handles) {
    ASSERT_EQ(CreateDbHandler(&h), 0);
    ASSERT_EQ(Connect(h, address.c_str()), 0);
  }
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; the elements are read after the
  // join.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      char record[200];
      std::snprintf(record, sizeof record, "thread %d says hello", t);
      for (int i = 0; i < kCalls; ++i) {
        // Set again in each round because FindRec gets the pointer's address.
        void* p = record;
        if (FindRec(handles[t], t, i, sizeof record, &p) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t h : handles) FreeDbHandler(h);
  FreeDbHandler(keeper);
  server.Stop();
  for (int f : failures) EXPECT_EQ(f, 0);

  const std::vector<std::string> lines = Lines(ReadAll(path));
  int findRec = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(WholeJson(line)) << line;
    findRec += ExportOf(line, true) == "FindRec";
  }
  EXPECT_EQ(findRec, kThreads * kCalls);
  // 8 × 40 = 320 FindRec lines, 3 × 8 = 24 for creating, connecting and freeing the handlers, and
  // 2 for the keeper: 346 in all.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCalls + 3 * kThreads + 2));
}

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
  // The first three of the eight GetServerTime calls get status 42 and the other five succeed.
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
  // The whole process gives one line, read after the last handler has been freed.
  ASSERT_EQ(lines.size(), 1u) << ReadAll(path);
  const std::string& s = lines[0];
  EXPECT_TRUE(WholeJson(s));
  // 1 CreateDbHandler, 1 Connect, 8 GetServerTime, 2 GetCount and 1 FreeDbHandler make 13; refused
  // calls count too.
  EXPECT_NE(s.find(R"("calls":13,)"), std::string::npos) << s;
  // Cuts out one export's object, up to the first "}}" after its name, so that a search cannot hit
  // the numbers of another export. An export that is not listed gives "", in which the searches
  // find nothing.
  auto row = [&](const std::string& name) {
    std::size_t at = s.find("{\"export\":\"" + name + "\"");
    return at == std::string::npos ? std::string() : s.substr(at, s.find("}}", at) - at);
  };
  EXPECT_NE(row("GetServerTime").find(R"("calls":8,)"), std::string::npos) << row("GetServerTime");
  EXPECT_NE(row("GetServerTime").find(R"("results":{"42":3,"0":5)"), std::string::npos) << row("GetServerTime");
  EXPECT_NE(row("GetCount").find(R"("results":{"10014":2)"), std::string::npos) << row("GetCount");
  // Eight requests of 56 bytes each, the header alone without a payload.
  EXPECT_NE(row("GetServerTime").find(R"("bytesSent":448,)"), std::string::npos) << row("GetServerTime");
  for (const char* once : {"CreateDbHandler", "Connect", "FreeDbHandler"})
    EXPECT_NE(row(once).find(R"("calls":1,)"), std::string::npos) << once;
}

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

// A result of mkdir is not looked at: a directory left from before serves as well.
std::string ADirectory() {
  std::string dir = TempPath("a-directory");
  mkdir(dir.c_str(), 0700);
  return dir;
}
std::string NoSuchFolder() { return TempPath("no-such-folder") + "/trace.txt"; }
// The target is written and closed before the link is made, and an old link is removed because
// symlink fails on an existing name. The test reads the target afterwards to see that no trace
// went through the link.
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
  // The file can be opened and takes 512 bytes, so the failure comes in the middle of the session.
  // The hard limit is lowered too, which an ordinary process cannot undo, and it applies to every
  // file this process writes from here on.
  struct rlimit limit = {512, 512};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string path = TempPath("full.txt");
  std::remove(path.c_str());
  return path;
}
// Only root can give a file away. Root can also write to it regardless of its mode, so the
// complaint expected in this case is about the owner and not about a failed open.
std::string AnotherUsersFile() {
  std::string path = TempPath("theirs.txt");
  std::ofstream(path) << "";
  if (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0) return "";
  return path;
}

class TraceBadOutput : public testing::TestWithParam<BadOutput> {};

TEST_P(TraceBadOutput, CallsUnchanged) {
  const std::string path = GetParam().prepare();
  if (path.empty()) GTEST_SKIP() << "cannot set this case up here (needs root for chown, or symlinks)";
  SetEnv("DBWIRE_TRACE", path);
  SetEnv("DBWIRE_TRACE_DATA", "4096");
  ts::Server server;
  ASSERT_TRUE(server.Start());
  ts::Reply time;
  time.param3 = 99;
  server.Script(110, time);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // Capturing starts before the first handler is made, since an output that cannot be opened may
  // be reported as early as that.
  testing::internal::CaptureStderr();
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  ASSERT_EQ(Connect(h, address.c_str()), 0);
  // Enough calls to exceed the 512 bytes of the full disk case, and to show that the complaint is
  // not repeated for each line.
  for (int i = 0; i < 50; ++i) {
    int32_t t = 0;
    ASSERT_EQ(GetServerTime(h, &t), 0);
    ASSERT_EQ(t, 99);
  }
  // The handle is checked before the output pointer is used, so the null pointer does no harm
  // here.
  EXPECT_EQ(GetCount(55, 0, 0, nullptr), ErrBadHandle);
  EXPECT_EQ(FreeDbHandler(h), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  server.Stop();
  std::size_t complaints = 0;
  // rfind with position 0 matches only at the start of the line, so this counts the lines that
  // begin with the prefix.
  for (const std::string& line : Lines(err)) complaints += line.rfind("dbwire: ", 0) == 0;
  EXPECT_EQ(complaints, 1u) << err;
  // Matters for the symlink case; in the others the target does not exist and reads as empty.
  EXPECT_EQ(ReadAll(TempPath("link-target")).find("GetServerTime"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outputs, TraceBadOutput,
                         testing::Values(BadOutput{"directory", ADirectory},
                                         BadOutput{"no_such_folder", NoSuchFolder}, BadOutput{"symlink", ALink},
                                         BadOutput{"full_disk", AFullDisk},
                                         BadOutput{"another_users_file", AnotherUsersFile}),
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

// "%p" in the path is the process id.
TEST(TraceFile, PercentPIsTheProcessId) {
  // TempPath puts the process id into the name as well, so with id 123 the file ends in
  // "dbwire-trace-123-pid-123.txt"; only the second one comes from the library.
  SetEnv("DBWIRE_TRACE", TempPath("pid-%p.txt"));
  int32_t h = -1;
  ASSERT_EQ(CreateDbHandler(&h), 0);
  FreeDbHandler(h);
  const std::string expected = TempPath("pid-" + std::to_string(Pid()) + ".txt");
  // One line for each of the two calls. Were "%p" left as it is, the expected file would not exist
  // and the count would be 0.
  EXPECT_EQ(Lines(ReadAll(expected)).size(), 2u) << expected;
}
#endif

}  // namespace
