// Checks what the session test left in its folder: dbwire-trace's blocks and
// JSON lines against what the example sent (the test server's own log of
// every request, and the values in examples/quickstart.c), the masking of
// the logon texts, and, for the dissector test, tshark's fields against the
// same JSON lines. The scripts start the processes and write the files; this
// program only reads them, so each script runs the tests of its own part:
//
//   trace_check OUT_DIR --gtest_filter='TraceSession.*'    (session.sh)
//   trace_check OUT_DIR --gtest_filter='TraceDissector.*'  (dissector.sh)
//   trace_check OUT_DIR --gtest_filter='TraceIpv6.*'       (ipv6.sh)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbwire_result.h>

using Json = nlohmann::json;

namespace {

std::string g_dir;  // the session test's folder, from the command line

std::string ReadFile(const std::string& name) {
  const std::string path = g_dir + "/" + name;
  std::ifstream f(path, std::ios::binary);
  if (!f) ADD_FAILURE() << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<Json> JsonLines(const std::string& name) {
  std::vector<Json> out;
  for (const std::string& l : Lines(ReadFile(name))) {
    try {
      out.push_back(Json::parse(l));
    } catch (const std::exception& e) {
      ADD_FAILURE() << g_dir << "/" << name << ": a line that is not JSON (" << e.what() << "): " << l;
    }
  }
  return out;
}

// A member of an object, or null where it is missing: a line that lacks a
// field fails the check that wants it rather than stopping the program.
const Json& Get(const Json& j, const char* key) {
  static const Json kMissing;
  if (j.is_object()) {
    const auto it = j.find(key);
    if (it != j.end()) return *it;
  }
  return kMissing;
}

// A text field as it is, anything else as JSON.
std::string Str(const Json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsEmptyList(const Json& j) { return j.is_array() && j.empty(); }

std::vector<Json> OfType(const std::vector<Json>& lines, const std::string& type, int conn = 0) {
  std::vector<Json> out;
  for (const Json& j : lines)
    if (j.value("type", "") == type && (conn == 0 || j.value("conn", 0) == conn)) out.push_back(j);
  return out;
}

std::string Hex(const std::string& s) {
  std::string h;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

// The calls of examples/quickstart.c, in order.
const std::vector<std::string> kSessionOps = {
    "OpHello",       "OpVersionQuery", "OpSetUserInfo",  "OpLogonBlock", "OpOpenDbExA", "OpOpenDbExA",
    "OpOpenDbExA",   "OpNewRec",       "OpNewRec",       "OpNewRec",     "OpFindRec",   "OpFirstRec",
    "OpNextRec",     "OpNextRec",      "OpNextRec",      "OpGetCount",   "OpNewBlobEx", "OpFindBlobEx",
    "OpGetStatuses", "OpSqlOperation", "OpSqlGetResult", "OpCloseDb",    "OpCloseDb",   "OpLogoffUser"};

enum class Match { kEqual, kPrefix };
constexpr Match kPrefix = Match::kPrefix;  // the value, a text, is how the field begins

struct Expectation {
  const char* op;
  int nth;              // which message of that op (0: the first)
  const char* type;     // request or reply
  const char* pointer;  // JSON pointer into the line
  Json value;           // the value it must hold
  Match match = Match::kEqual;
};

// Values that examples/quickstart.c sends and that the demo server answers.
const std::vector<Expectation> kExpected = {
    {"OpOpenDbExA", 0, "request", "/args/dbNumber", 5},
    {"OpOpenDbExA", 0, "request", "/args/openMode", 1},
    {"OpOpenDbExA", 0, "request", "/payload/dbName", "NOSUCHDB"},
    {"OpOpenDbExA", 1, "request", "/args/dbNumber", 3},
    {"OpOpenDbExA", 1, "request", "/payload/dbName", "ARTICLE"},
    {"OpOpenDbExA", 2, "request", "/args/dbNumber", 13},
    {"OpNewRec", 0, "request", "/args/param1", 3},
    {"OpNewRec", 0, "request", "/args/param2", 8},
    {"OpNewRec", 0, "request", "/payload/record/length", 36},
    {"OpNewRec", 0, "request", "/payload/record/hex", Hex("A-100"), kPrefix},
    {"OpNewRec", 2, "request", "/payload/record/hex", Hex("A-300"), kPrefix},
    {"OpFindRec", 0, "request", "/payload/record/hex", Hex("A-200"), kPrefix},
    {"OpFindRec", 0, "reply", "/payload/record/hex", Hex(std::string("A-200\0\0\0screwdriver", 19)), kPrefix},
    {"OpFirstRec", 0, "request", "/args/recordLength", 36},
    {"OpFirstRec", 0, "reply", "/payload/record/hex", Hex("A-100"), kPrefix},
    {"OpGetCount", 0, "reply", "/args/count", 3},
    {"OpNewBlobEx", 0, "request", "/args/dbNumber", 13},
    {"OpNewBlobEx", 0, "request", "/payload/blob/length", 58},
    {"OpNewBlobEx", 0, "request", "/payload/blob/hex", Hex("A blob is just bytes"), kPrefix},
    {"OpFindBlobEx", 0, "reply", "/payload/blob/length", 58},
    {"OpSqlOperation", 0, "request", "/payload/sqlText", "SELECT COUNT(*) FROM ARTICLE"},
    {"OpSqlGetResult", 0, "reply", "/payload/text", "COUNT(*)"},
    {"OpSqlGetResult", 0, "reply", "/payload/data/hex", "03000000"},
    {"OpCloseDb", 0, "request", "/args/dbNumber", 3},
    {"OpCloseDb", 1, "request", "/args/dbNumber", 13},
    {"OpVersionQuery", 0, "reply", "/payload/serverVersion/major", 1},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/blockSize", 251},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/blockVersion", 4},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/logonResult", 10014},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/mark1", 1},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/programName", "quickstart"},
    {"OpGetStatuses", 0, "reply", "/payload/entry/0/programName", "quickstart"},
};

// The logon texts of the session, masked wherever dbwire-trace shows them.
const std::vector<Expectation> kMasked = {
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText1", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText2", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText3", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText4", "***"},
    {"OpLogonBlock", 0, "request", "/masked", true},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/logonText2", "***"},
    {"OpSetUserInfo", 0, "request", "/masked", true},
    {"OpGetStatuses", 0, "reply", "/payload/entry/0/logonText1", "***"},
    {"OpGetStatuses", 0, "reply", "/masked", true},
};

// The values of a table on connection conn of a JSON trace.
void CheckValues(const std::vector<Json>& lines, int conn, const std::vector<Expectation>& table,
                 const std::string& what) {
  const auto requests = OfType(lines, "request", conn), replies = OfType(lines, "reply", conn);
  for (const Expectation& e : table) {
    const auto& list = std::string(e.type) == "request" ? requests : replies;
    int seen = 0;
    bool found = false;
    for (const Json& j : list) {
      if (j.value("op", "") != e.op || seen++ != e.nth) continue;
      found = true;
      const Json::json_pointer p(e.pointer);
      if (!j.contains(p)) {
        ADD_FAILURE() << what << ": " << e.op << " " << e.type << " has no " << e.pointer;
        break;
      }
      const Json& v = j[p];
      if (e.match == Match::kPrefix) {
        const std::string prefix = Str(e.value);
        EXPECT_TRUE(v.is_string() && v.get<std::string>().rfind(prefix, 0) == 0)
            << what << ": " << e.op << " " << e.type << " " << e.pointer << " is " << v.dump() << ", expected "
            << prefix << "...";
      } else {
        EXPECT_TRUE(v == e.value) << what << ": " << e.op << " " << e.type << " " << e.pointer << " is "
                                  << v.dump() << ", expected " << e.value.dump();
      }
    }
    EXPECT_TRUE(found) << what << ": no " << e.op << " " << e.type << " number " << e.nth + 1;
  }
}

// The session on connection conn of a JSON trace: every opcode named, every
// call paired, every header equal to the server's log, the expected values.
void CheckSession(const std::vector<Json>& lines, int conn, const std::string& serverLog,
                  const std::string& what) {
  const auto requests = OfType(lines, "request", conn), replies = OfType(lines, "reply", conn);
  std::vector<std::string> ops;
  for (const Json& r : requests) {
    ops.push_back(r.value("op", ""));
    EXPECT_FALSE(Get(r, "exports").empty()) << what << ": request without an export name: " << r.dump();
    EXPECT_TRUE(IsEmptyList(Get(r, "problems")))
        << what << ": a request of the session shown as malformed: " << r.dump();
  }
  EXPECT_EQ(ops, kSessionOps) << what << ": the session's operations, in order, are not those of the example";
  EXPECT_EQ(replies.size(), requests.size()) << what << ": not every request has its reply";
  for (std::size_t i = 0; i < replies.size() && i < requests.size(); ++i) {
    EXPECT_TRUE(Get(replies[i], "call") == Get(requests[i], "call") &&
                Get(replies[i], "op") == Get(requests[i], "op"))
        << what << ": reply not paired with its request: " << replies[i].dump();
    const Json& elapsed = Get(replies[i], "elapsedMs");
    EXPECT_TRUE(elapsed.is_number() && elapsed.get<double>() >= 0) << what << ": reply without the time taken";
    EXPECT_TRUE(IsEmptyList(Get(replies[i], "problems")))
        << what << ": a reply of the session shown as malformed";
  }

  // The server's own record of every request it got on the session's
  // connection (its last one).
  std::vector<std::vector<long long>> logged;
  int last = -1;
  for (const std::string& l : Lines(serverLog)) {
    int c;
    long long v[8];
    if (std::sscanf(
            l.c_str(),
            "conn %d: opcode %lld length %lld clientId %lld tag %lld params %lld %lld %lld payloadLength %lld",
            &c, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9)
      continue;
    if (c != last) logged.clear(), last = c;
    logged.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
  }
  EXPECT_EQ(logged.size(), requests.size())
      << what << ": the server logged " << logged.size() << " requests, the trace shows " << requests.size();
  for (std::size_t i = 0; i < logged.size() && i < requests.size(); ++i) {
    const Json& h = Get(requests[i], "header");
    std::vector<long long> shown;
    for (const char* field :
         {"opcode", "length", "clientId", "clientTag", "param1", "param2", "param3", "payloadLength"}) {
      const Json& f = Get(h, field);
      shown.push_back(f.is_number_integer() ? f.get<long long>() : -1);
    }
    EXPECT_EQ(shown, logged[i]) << what << ": request " << i + 1
                                << " differs from what the server got: " << h.dump();
  }

  CheckValues(lines, conn, kExpected, what);
}

const std::vector<std::string> kSecrets = {"demo-password", "demo-user"};

void CheckNoSecrets(const std::string& text, const std::string& what) {
  for (const std::string& s : kSecrets)
    EXPECT_FALSE(Contains(text, s)) << what << " shows the logon text \"" << s << "\"";
}

// ---- session.sh: the session through dbwire-trace ------------------------------

// Blocks: one per call, every operation named, no colour when piped.
TEST(TraceSession, Blocks) {
  const std::string text = ReadFile("text.out");
  std::size_t at = 0;
  for (const std::string& op : kSessionOps) {
    const std::size_t found = text.find("(" + op + ", opcode ", at);
    EXPECT_TRUE(found != std::string::npos) << "blocks: no block for " << op << " (in order)";
    if (found != std::string::npos) at = found + 1;
  }
  EXPECT_FALSE(Contains(text, "\x1b")) << "blocks: colour codes in piped output";
  EXPECT_TRUE(Contains(text, " ms\n")) << "blocks: no time taken";
  EXPECT_FALSE(Contains(text, "malformed")) << "blocks: something of the session shown as malformed";
}

// JSON lines: the session checked value by value.
TEST(TraceSession, JsonLines) {
  const auto json = JsonLines("json.out");
  CheckSession(json, 1, ReadFile("json.server.log"), "json");
  EXPECT_TRUE(OfType(json, "open").size() == 1 && OfType(json, "close").size() == 1)
      << "json: not one open and one close line";
}

// The logon texts masked in the blocks, the JSON lines and the capture.
TEST(TraceSession, SecretsMasked) {
  const std::string text = ReadFile("text.out");
  EXPECT_TRUE(Contains(text, "*** (masked")) << "blocks: no masked logon text";
  CheckNoSecrets(text, "blocks");
  CheckValues(JsonLines("json.out"), 1, kMasked, "json");
  CheckNoSecrets(ReadFile("json.out"), "json");
  CheckNoSecrets(ReadFile("session.pcap"), "the capture");
  CheckValues(JsonLines("malformed.out"), 4, kMasked, "after malformed traffic");
  CheckNoSecrets(ReadFile("malformed.out"), "after malformed traffic");
  CheckNoSecrets(ReadFile("malformed.pcap"), "the capture of malformed traffic");
}

// --show-secrets and --color always.
TEST(TraceSession, ShowSecretsAndColour) {
  const std::string shown = ReadFile("secrets.out");
  EXPECT_TRUE(Contains(shown, "logonBlock.logonText3 \"demo-password\""))
      << "--show-secrets: the logon block's third text is not shown";
  EXPECT_TRUE(Contains(shown, "logonBlock.logonText4 \"demo-user\""))
      << "--show-secrets: the logon block's fourth text is not shown";
  EXPECT_TRUE(Contains(shown, "\x1b[")) << "--color always: no colour";
}

// Malformed traffic shown as such, and the proxy still relays a whole
// session afterwards.
TEST(TraceSession, MalformedTraffic) {
  const auto bad = JsonLines("malformed.out");
  auto problemOf = [&](int conn, const char* type) {
    std::string all;
    for (const Json& j : OfType(bad, type, conn))
      for (const Json& p : Get(j, "problems")) all += Str(p) + "; ";
    return all;
  };
  EXPECT_TRUE(Contains(problemOf(1, "request"), "unknown opcode 999")) << "malformed: unknown opcode not shown";
  EXPECT_EQ(OfType(bad, "reply", 1).size(), 1u) << "malformed: the reply to the unknown opcode is missing";
  EXPECT_TRUE(Contains(problemOf(2, "malformed"), "length 40 is below the 56-byte header"))
      << "malformed: the length below 56 is not shown";
  const auto closed2 = OfType(bad, "close", 2);
  EXPECT_TRUE(closed2.size() == 1 && Get(Get(closed2[0], "undecodable"), "fromClient") == 16)
      << "malformed: the 16 bytes after the bad length are not counted";
  EXPECT_TRUE(Contains(problemOf(3, "request"), "payload shorter than announced: 20 of 100 bytes"))
      << "malformed: the cut message is not shown";
  CheckSession(bad, 4, ReadFile("malformed.server.log"), "after malformed traffic");
}

// ---- dissector.sh: tshark and the dissector on the captures ----------------------

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cell;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  out.push_back(cell);
  return out;
}

// The columns of session.fields, in the order dissector.sh asks tshark for them.
enum Column {
  kFrame,
  kDirection,
  kOp,
  kHeader,  // kHeader: the first of the header's fields (kHeaderFields)
  kResponseIn = kHeader + 9,
  kResponseTo,
  kDbName,
  kSqlText,
  kLogonText2,
  kProgramName,
  kClientAddress,
  kOpcodeName,
  kStatusName,  // the custom columns: the value names of opcode and status
  kColumns
};
const char* const kHeaderFields[] = {"length", "opcode", "status", "clientId",     "clientTag",
                                     "param1", "param2", "param3", "payloadLength"};
static_assert(sizeof kHeaderFields / sizeof kHeaderFields[0] == kResponseIn - kHeader);

// What the dissector calls an opcode: its name and the exports that send it,
// from dbwire-trace's JSON line.
std::string OpcodeName(const Json& m) {
  std::string exports;
  for (const Json& e : Get(m, "exports")) exports += (exports.empty() ? "" : ", ") + Str(e);
  return Str(Get(m, "op")) + " (" + exports + ")";
}

// What the dissector shows for a status: the library's name of a result
// code (include/dbwire_result.h), else the number.
std::string StatusName(std::int32_t status) {
  const int kind = DbwireResultKind(status);
  if (kind == DbwireResultSuccess || kind == DbwireResultLibrary) return DbwireResultName(status);
  return std::to_string(status);
}

// tshark's fields for the session's capture, message by message, against
// dbwire-trace's JSON lines of the same session.
TEST(TraceDissector, Fields) {
  // One line per message (each ends in a frame of its own in the capture).
  std::vector<Json> messages;
  for (const Json& j : JsonLines("json.out"))
    if (Get(j, "type") == "request" || Get(j, "type") == "reply") messages.push_back(j);
  const auto rows = Lines(ReadFile("session.fields"));
  EXPECT_EQ(rows.size(), messages.size())
      << "dissector: " << rows.size() << " messages, dbwire-trace saw " << messages.size();
  std::vector<std::string> frameOf(messages.size());
  for (std::size_t i = 0; i < rows.size() && i < messages.size(); ++i) frameOf[i] = Split(rows[i], '\t')[kFrame];
  for (std::size_t i = 0; i < rows.size() && i < messages.size(); ++i) {
    const auto c = Split(rows[i], '\t');
    const Json& m = messages[i];
    const std::string type = Str(Get(m, "type")), op = Str(Get(m, "op"));
    const std::string where =
        "dissector: message " + std::to_string(i + 1) + " (frame " + c[kFrame] + ", " + op + " " + type + ")";
    if (c.size() < std::size_t{kColumns}) {
      ADD_FAILURE() << where << ": too few fields";
      continue;
    }
    EXPECT_EQ(c[kDirection], type) << where << ": direction " << c[kDirection];
    EXPECT_EQ(Json(c[kOp]), Get(m, "op")) << where << ": operation " << c[kOp];
    const Json& h = Get(m, "header");
    for (int k = 0; k < kResponseIn - kHeader; ++k) {
      const std::string want = Get(h, kHeaderFields[k]).dump();
      EXPECT_EQ(c[kHeader + k], want) << where << ": " << kHeaderFields[k] << " " << c[kHeader + k]
                                      << ", expected " << want;
    }
    EXPECT_EQ(Json(c[kClientAddress]), Get(h, "clientAddress"))
        << where << ": client address " << c[kClientAddress];
    EXPECT_EQ(c[kOpcodeName], OpcodeName(m)) << where << ": the opcode shown as \"" << c[kOpcodeName] << "\"";
    const Json& status = Get(h, "status");
    if (status.is_number_integer()) {
      EXPECT_EQ(c[kStatusName], StatusName(status.get<std::int32_t>()))
          << where << ": the status shown as \"" << c[kStatusName] << "\"";
    }
    // pairing: a request's reply is the next message of the session, and back
    if (type == "request" && i + 1 < frameOf.size()) {
      EXPECT_EQ(c[kResponseIn], frameOf[i + 1])
          << where << ": reply in frame " << c[kResponseIn] << ", expected " << frameOf[i + 1];
    }
    if (type == "reply" && i > 0) {
      EXPECT_EQ(c[kResponseTo], frameOf[i - 1])
          << where << ": reply to frame " << c[kResponseTo] << ", expected " << frameOf[i - 1];
    }
    const Json& payload = Get(m, "payload");
    for (const auto& [key, column] : {std::pair{"dbName", kDbName}, std::pair{"sqlText", kSqlText}}) {
      if (!payload.is_object() || !payload.contains(key)) continue;
      const Json& want = payload[key];
      EXPECT_EQ(Json(c[column]), want) << where << ": " << key << " \"" << c[column] << "\", expected "
                                       << want.dump();
    }
    if ((op == "OpLogonBlock" || op == "OpSetUserInfo") && type == "request") {
      EXPECT_EQ(c[kLogonText2], "***") << where << ": logonText2 \"" << c[kLogonText2] << "\", expected ***";
    }
    if (op == "OpSetUserInfo" && type == "request") {
      EXPECT_EQ(Json(c[kProgramName]), Get(Get(payload, "userInfo"), "programName"))
          << where << ": programName " << c[kProgramName];
    }
  }
}

// tshark -G values: every opcode of the session by its name and exports,
// every result code of the library's table by its name.
TEST(TraceDissector, ValueNames) {
  std::vector<std::string> values;
  for (const std::string& l : Lines(ReadFile("values"))) values.push_back(l);
  // (tshark lists the values of a 32-bit field as unsigned: -20053 as 4294947243)
  auto listed = [&](const std::string& field, std::int32_t value, const std::string& name) {
    const std::string line =
        "V\t" + field + "\t" + std::to_string(static_cast<std::uint32_t>(value)) + "\t" + name;
    for (const std::string& l : values)
      if (l == line) return true;
    return false;
  };
  int opcodes = 0;
  for (const Json& m : JsonLines("json.out")) {
    if (Get(m, "type") != "request") continue;
    ++opcodes;
    EXPECT_TRUE(listed("dbwire.opcode", Get(m, "opcode").get<std::int32_t>(), OpcodeName(m)))
        << "tshark -G values: no \"" << OpcodeName(m) << "\" for opcode " << Get(m, "opcode").dump();
  }
  EXPECT_GT(opcodes, 0) << "json.out has no request";
  for (const DbwireResultEntry& e : dbwire_result_library_)
    EXPECT_TRUE(listed("dbwire.status", e.code, e.name))
        << "tshark -G values: no \"" << e.name << "\" for status " << e.code;
}

// The malformed capture: its faults as expert info, no error from tshark or
// the dissector, and the session after them decoded.
TEST(TraceDissector, MalformedCapture) {
  const std::string v = ReadFile("malformed.tshark");
  const std::string err = ReadFile("malformed.tshark-err") + ReadFile("session.tshark-err");
  for (const char* bad : {"Lua Error", "Malformed Packet", "Dissector bug"}) {
    EXPECT_FALSE(Contains(v, bad)) << "malformed capture: tshark reports \"" << bad << "\"";
    EXPECT_FALSE(Contains(err, bad)) << "tshark's errors: \"" << bad << "\"";
  }
  for (const char* expert :
       {"Expert Info (Warning/Malformed): unknown opcode 999",
        "Expert Info (Error/Malformed): length 40 is below the 56-byte header",
        "Expert Info (Error/Malformed): payload shorter than announced: the connection ended inside the 156-byte "
        "request",
        "Bytes after a bad length"})
    EXPECT_TRUE(Contains(v, expert)) << "malformed capture: no \"" << expert << "\"";
  // the unknown opcode's request carries a client address of neither form
  EXPECT_TRUE(Contains(v, "Client address: 0:0:0:1234:0:0:0:0 (neither an IPv4 nor a host's IPv6 address)"))
      << "malformed capture: the odd client address is not shown as text";
  EXPECT_TRUE(Contains(v, "OpLogoffUser reply")) << "malformed capture: the session after it is not decoded";
}

// ---- ipv6.sh: a session over IPv6, its capture through tshark ----------------------

// The capture's packets are IPv6 with good checksums, decoded by the
// dissector on the port of its preference: every message dbwire-trace saw,
// the client address ::1 as an IPv6 field, the scripted status by its name.
TEST(TraceIpv6, Capture) {
  const std::string v = ReadFile("ipv6.tshark");
  const std::string err = ReadFile("ipv6.tshark-err");
  for (const char* bad : {"Lua Error", "Malformed Packet", "Dissector bug", "[Checksum Status: Bad]"}) {
    EXPECT_FALSE(Contains(v, bad)) << "ipv6 capture: tshark reports \"" << bad << "\"";
    EXPECT_FALSE(Contains(err, bad)) << "ipv6 capture, tshark's errors: \"" << bad << "\"";
  }
  EXPECT_TRUE(Contains(v, "Internet Protocol Version 6, Src: ::1, Dst: ::1")) << "ipv6 capture: no IPv6 packet";
  EXPECT_FALSE(Contains(v, "Internet Protocol Version 4")) << "ipv6 capture: an IPv4 packet";
  EXPECT_TRUE(Contains(v, "[Checksum Status: Good]")) << "ipv6 capture: checksums not verified";
  std::size_t messages = 0;
  for (const Json& j : JsonLines("ipv6.out"))
    if (Get(j, "type") == "request" || Get(j, "type") == "reply") ++messages;
  std::size_t decoded = 0;
  for (std::size_t at = v.find("dbwire database protocol, "); at != std::string::npos;
       at = v.find("dbwire database protocol, ", at + 1))
    ++decoded;
  EXPECT_EQ(decoded, messages) << "ipv6 capture: tshark decoded " << decoded << " messages, dbwire-trace saw "
                               << messages;
  EXPECT_GT(messages, 0u);
  EXPECT_TRUE(Contains(v, "OpLogoffUser reply")) << "ipv6 capture: the session is not decoded to its end";
  const auto fields = Lines(ReadFile("ipv6.fields"));
  bool hello = false;
  for (const std::string& row : fields) {
    const auto c = Split(row, '\t');  // dbwire.op dbwire.direction dbwire.client_address.ipv6
    if (c.size() == 3 && c[0] == "OpHello" && c[1] == "request") hello = c[2] == "::1";
  }
  EXPECT_TRUE(hello) << "ipv6 capture: the opening request's client address is not the IPv6 field ::1";
  EXPECT_TRUE(Contains(v, "Status: ErrBusy (10054)")) << "ipv6 capture: the scripted status 10054 is not named";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (argc != 2) {
    std::cerr << "usage: trace_check OUT_DIR [GoogleTest options, e.g. --gtest_filter='TraceSession.*']\n";
    return 2;
  }
  g_dir = argv[1];
  const int rc = RUN_ALL_TESTS();
  // A filter that matches nothing would pass without checking anything.
  if (rc == 0 && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::cerr << "trace_check: no test matches the filter\n";
    return 1;
  }
  return rc;
}
