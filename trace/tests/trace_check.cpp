// Checks what the session test left in its folder: dbwire-trace's blocks and
// JSON lines against what the example sent (the test server's own log of
// every request, and the values in examples/quickstart.c), the masking of
// the logon texts, and, for the dissector test, tshark's fields against the
// same JSON lines.
//
//   trace_check session|dissector OUT_DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

int g_failures = 0;
void Fail(const std::string& what) {
  ++g_failures;
  std::cerr << "FAIL: " << what << "\n";
}
void Expect(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) Fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<Json> JsonLines(const std::string& path) {
  std::vector<Json> out;
  for (const std::string& l : Lines(ReadFile(path))) {
    try {
      out.push_back(Json::parse(l));
    } catch (const std::exception& e) {
      Fail(path + ": a line that is not JSON (" + e.what() + "): " + l);
    }
  }
  return out;
}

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
    "OpHello", "OpVersionQuery", "OpSetUserInfo", "OpLogonBlock", "OpOpenDbExA", "OpOpenDbExA", "OpOpenDbExA",
    "OpNewRec", "OpNewRec", "OpNewRec", "OpFindRec", "OpFirstRec", "OpNextRec", "OpNextRec", "OpNextRec",
    "OpGetCount", "OpNewBlobEx", "OpFindBlobEx", "OpGetStatuses", "OpSqlOperation",
    "OpSqlGetResult", "OpCloseDb", "OpCloseDb", "OpLogoffUser"};

struct Expectation {
  const char* op;
  int nth;              // which message of that op (0: the first)
  const char* type;     // request or reply
  const char* pointer;  // JSON pointer into the line
  Json value;           // the value it must hold; a string ending in "*" is a prefix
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
    {"OpNewRec", 0, "request", "/payload/record/hex", Hex("A-100") + "*"},
    {"OpNewRec", 2, "request", "/payload/record/hex", Hex("A-300") + "*"},
    {"OpFindRec", 0, "request", "/payload/record/hex", Hex("A-200") + "*"},
    {"OpFindRec", 0, "reply", "/payload/record/hex", Hex(std::string("A-200\0\0\0screwdriver", 19)) + "*"},
    {"OpFirstRec", 0, "request", "/args/recordLength", 36},
    {"OpFirstRec", 0, "reply", "/payload/record/hex", Hex("A-100") + "*"},
    {"OpGetCount", 0, "reply", "/args/count", 3},
    {"OpNewBlobEx", 0, "request", "/args/dbNumber", 13},
    {"OpNewBlobEx", 0, "request", "/payload/blob/length", 58},
    {"OpNewBlobEx", 0, "request", "/payload/blob/hex", Hex("A blob is just bytes") + "*"},
    {"OpFindBlobEx", 0, "reply", "/payload/blob/length", 58},
    {"OpSqlOperation", 0, "request", "/payload/sqlText", "SELECT COUNT(*) FROM ARTICLE"},
    {"OpSqlGetResult", 0, "reply", "/payload/text", "COUNT(*)"},
    {"OpSqlGetResult", 0, "reply", "/payload/data/hex", "03000000"},
    {"OpCloseDb", 0, "request", "/args/dbNumber", 3},
    {"OpCloseDb", 1, "request", "/args/dbNumber", 13},
    {"OpVersionQuery", 0, "reply", "/payload/serverVersion/major", 1},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/blockSize", 251},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/blockVersion", 4},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText1", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText2", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText3", "***"},
    {"OpLogonBlock", 0, "request", "/payload/logonBlock/logonText4", "***"},
    {"OpLogonBlock", 0, "request", "/masked", true},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/logonText2", "***"},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/logonResult", 10014},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/mark1", 1},
    {"OpSetUserInfo", 0, "request", "/payload/userInfo/programName", "quickstart"},
    {"OpGetStatuses", 0, "reply", "/payload/entry/0/logonText1", "***"},
    {"OpGetStatuses", 0, "reply", "/payload/entry/0/programName", "quickstart"},
};

// The session on connection conn of a JSON trace: every opcode named, every
// call paired, every header equal to the server's log, the expected values.
void CheckSession(const std::vector<Json>& lines, int conn, const std::string& serverLog, const std::string& what) {
  const auto requests = OfType(lines, "request", conn), replies = OfType(lines, "reply", conn);
  std::vector<std::string> ops;
  for (const Json& r : requests) {
    ops.push_back(r.value("op", ""));
    Expect(!r["exports"].empty(), what + ": request without an export name: " + r.dump());
    Expect(r["problems"].empty(), what + ": a request of the session shown as malformed: " + r.dump());
  }
  Expect(ops == kSessionOps, what + ": the session's operations, in order, are not those of the example");
  Expect(replies.size() == requests.size(), what + ": not every request has its reply");
  for (std::size_t i = 0; i < replies.size() && i < requests.size(); ++i) {
    Expect(replies[i]["call"] == requests[i]["call"] && replies[i]["op"] == requests[i]["op"],
           what + ": reply not paired with its request: " + replies[i].dump());
    Expect(replies[i].contains("elapsedMs") && replies[i]["elapsedMs"].get<double>() >= 0,
           what + ": reply without the time taken");
    Expect(replies[i]["problems"].empty(), what + ": a reply of the session shown as malformed");
  }

  // The server's own record of every request it got on the session's
  // connection (its last one).
  std::vector<std::vector<long long>> logged;
  int last = -1;
  for (const std::string& l : Lines(serverLog)) {
    int c;
    long long v[8];
    if (std::sscanf(l.c_str(), "conn %d: opcode %lld length %lld clientId %lld tag %lld params %lld %lld %lld payloadLength %lld",
                    &c, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9)
      continue;
    if (c != last) logged.clear(), last = c;
    logged.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
  }
  Expect(logged.size() == requests.size(), what + ": the server logged " + std::to_string(logged.size()) +
                                               " requests, the trace shows " + std::to_string(requests.size()));
  for (std::size_t i = 0; i < logged.size() && i < requests.size(); ++i) {
    const Json& h = requests[i]["header"];
    const std::vector<long long> shown = {h["opcode"], h["length"], h["clientId"], h["clientTag"],
                                          h["param1"], h["param2"], h["param3"], h["payloadLength"]};
    Expect(shown == logged[i], what + ": request " + std::to_string(i + 1) + " differs from what the server got: " +
                                   h.dump());
  }

  for (const Expectation& e : kExpected) {
    const auto& list = std::string(e.type) == "request" ? requests : replies;
    int seen = 0;
    bool found = false;
    for (const Json& j : list) {
      if (j.value("op", "") != e.op || seen++ != e.nth) continue;
      found = true;
      const Json::json_pointer p(e.pointer);
      if (!j.contains(p)) {
        Fail(what + ": " + e.op + " " + e.type + " has no " + e.pointer);
        break;
      }
      const Json& v = j[p];
      if (e.value.is_string() && e.value.get<std::string>().back() == '*') {
        const std::string prefix = e.value.get<std::string>().substr(0, e.value.get<std::string>().size() - 1);
        Expect(v.is_string() && v.get<std::string>().rfind(prefix, 0) == 0,
               what + ": " + e.op + " " + e.type + " " + e.pointer + " is " + v.dump() + ", expected " + prefix + "...");
      } else {
        Expect(v == e.value, what + ": " + e.op + " " + e.type + " " + e.pointer + " is " + v.dump() + ", expected " +
                                 e.value.dump());
      }
    }
    Expect(found, what + ": no " + e.op + " " + e.type + " number " + std::to_string(e.nth + 1));
  }
}

const std::vector<std::string> kSecrets = {"demo-password", "demo-user"};

void CheckNoSecrets(const std::string& text, const std::string& what) {
  for (const std::string& s : kSecrets)
    Expect(text.find(s) == std::string::npos, what + " shows the logon text \"" + s + "\"");
}

int Session(const std::string& dir) {
  // 1. Blocks: one per call, every operation named, no colour when piped, secrets masked.
  const std::string text = ReadFile(dir + "/text.out");
  std::size_t at = 0;
  for (const std::string& op : kSessionOps) {
    const std::size_t found = text.find("(" + op + ", opcode ", at);
    Expect(found != std::string::npos, "blocks: no block for " + op + " (in order)");
    if (found != std::string::npos) at = found + 1;
  }
  Expect(text.find('\x1b') == std::string::npos, "blocks: colour codes in piped output");
  Expect(text.find("*** (masked") != std::string::npos, "blocks: no masked logon text");
  Expect(text.find(" ms\n") != std::string::npos, "blocks: no time taken");
  Expect(text.find("malformed") == std::string::npos, "blocks: something of the session shown as malformed");
  CheckNoSecrets(text, "blocks");

  // 2. JSON lines: the session checked value by value; the capture masked too.
  const auto json = JsonLines(dir + "/json.out");
  CheckSession(json, 1, ReadFile(dir + "/json.server.log"), "json");
  CheckNoSecrets(ReadFile(dir + "/json.out"), "json");
  CheckNoSecrets(ReadFile(dir + "/session.pcap"), "the capture");
  Expect(OfType(json, "open").size() == 1 && OfType(json, "close").size() == 1, "json: not one open and one close line");

  // 3. --show-secrets and --color always.
  const std::string shown = ReadFile(dir + "/secrets.out");
  Expect(shown.find("logonBlock.logonText3 \"demo-password\"") != std::string::npos,
         "--show-secrets: the logon block's third text is not shown");
  Expect(shown.find("logonBlock.logonText4 \"demo-user\"") != std::string::npos,
         "--show-secrets: the logon block's fourth text is not shown");
  Expect(shown.find("\x1b[") != std::string::npos, "--color always: no colour");

  // 4. Malformed traffic shown as such, and the proxy still relays a whole session afterwards.
  const auto bad = JsonLines(dir + "/malformed.out");
  auto problemOf = [&](int conn, const char* type) {
    std::string all;
    for (const Json& j : OfType(bad, type, conn))
      for (const Json& p : j["problems"]) all += p.get<std::string>() + "; ";
    return all;
  };
  Expect(problemOf(1, "request").find("unknown opcode 999") != std::string::npos, "malformed: unknown opcode not shown");
  Expect(OfType(bad, "reply", 1).size() == 1, "malformed: the reply to the unknown opcode is missing");
  Expect(problemOf(2, "malformed").find("length 40 is below the 56-byte header") != std::string::npos,
         "malformed: the length below 56 is not shown");
  const auto closed2 = OfType(bad, "close", 2);
  Expect(closed2.size() == 1 && closed2[0].contains("undecodable") && closed2[0]["undecodable"]["fromClient"] == 16,
         "malformed: the 16 bytes after the bad length are not counted");
  Expect(problemOf(3, "request").find("payload shorter than announced: 20 of 100 bytes") != std::string::npos,
         "malformed: the cut message is not shown");
  CheckSession(bad, 4, ReadFile(dir + "/malformed.server.log"), "after malformed traffic");
  return 0;
}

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

int Dissector(const std::string& dir) {
  // One line per message (each ends in a frame of its own in the capture).
  const auto json = JsonLines(dir + "/json.out");
  std::vector<Json> messages;
  for (const Json& j : json)
    if (j["type"] == "request" || j["type"] == "reply") messages.push_back(j);
  const auto rows = Lines(ReadFile(dir + "/session.fields"));
  Expect(rows.size() == messages.size(), "dissector: " + std::to_string(rows.size()) + " messages, dbwire-trace saw " +
                                             std::to_string(messages.size()));
  std::vector<std::string> frameOf(messages.size());
  for (std::size_t i = 0; i < rows.size() && i < messages.size(); ++i) frameOf[i] = Split(rows[i], '\t')[0];
  for (std::size_t i = 0; i < rows.size() && i < messages.size(); ++i) {
    const auto c = Split(rows[i], '\t');
    const Json& m = messages[i];
    const std::string where = "dissector: message " + std::to_string(i + 1) + " (frame " + c[0] + ", " +
                              m["op"].get<std::string>() + " " + m["type"].get<std::string>() + ")";
    if (c.size() < 18) {
      Fail(where + ": too few fields");
      continue;
    }
    Expect(c[1] == m["type"], where + ": direction " + c[1]);
    Expect(c[2] == m["op"], where + ": operation " + c[2]);
    const Json& h = m["header"];
    const char* names[] = {"length", "opcode", "status", "clientId", "clientTag", "param1", "param2", "param3", "payloadLength"};
    for (int k = 0; k < 9; ++k)
      Expect(c[3 + k] == h[names[k]].dump(), where + ": " + names[k] + " " + c[3 + k] + ", expected " + h[names[k]].dump());
    // pairing: a request's reply is the next message of the session, and back
    if (m["type"] == "request" && i + 1 < frameOf.size())
      Expect(c[12] == frameOf[i + 1], where + ": reply in frame " + c[12] + ", expected " + frameOf[i + 1]);
    if (m["type"] == "reply" && i > 0)
      Expect(c[13] == frameOf[i - 1], where + ": reply to frame " + c[13] + ", expected " + frameOf[i - 1]);
    auto payloadText = [&](const char* key, const std::string& cell) {
      const Json& p = m["payload"];
      if (p.contains(key)) Expect(cell == p[key], where + ": " + key + " \"" + cell + "\", expected " + p[key].dump());
    };
    payloadText("dbName", c[14]);
    payloadText("sqlText", c[15]);
    const std::string op = m["op"];
    if ((op == "OpLogonBlock" || op == "OpSetUserInfo") && m["type"] == "request")
      Expect(c[16] == "***", where + ": logonText2 \"" + c[16] + "\", expected ***");
    if (op == "OpSetUserInfo" && m["type"] == "request")
      Expect(c[17] == m["payload"]["userInfo"]["programName"], where + ": programName " + c[17]);
  }

  const std::string v = ReadFile(dir + "/malformed.tshark");
  const std::string err = ReadFile(dir + "/malformed.tshark-err") + ReadFile(dir + "/session.tshark-err");
  for (const char* bad : {"Lua Error", "Malformed Packet", "Dissector bug"}) {
    Expect(v.find(bad) == std::string::npos, std::string("malformed capture: tshark reports \"") + bad + "\"");
    Expect(err.find(bad) == std::string::npos, std::string("tshark's errors: \"") + bad + "\"");
  }
  for (const char* expert : {"Expert Info (Warning/Malformed): unknown opcode 999",
                             "Expert Info (Error/Malformed): length 40 is below the 56-byte header",
                             "Expert Info (Error/Malformed): payload shorter than announced: the connection ended inside the 156-byte request",
                             "Bytes after a bad length"})
    Expect(v.find(expert) != std::string::npos, std::string("malformed capture: no \"") + expert + "\"");
  Expect(v.find("OpLogoffUser reply") != std::string::npos, "malformed capture: the session after it is not decoded");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: trace_check session|dissector OUT_DIR\n";
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "session")
    Session(argv[2]);
  else if (mode == "dissector")
    Dissector(argv[2]);
  else
    return 2;
  if (g_failures) {
    std::cerr << g_failures << " check(s) failed\n";
    return 1;
  }
  std::cout << "all checks passed\n";
  return 0;
}
