// The trace's two writers, byte for byte: fixed records written as text and
// as JSON give exactly the lines docs/tracing.md shows, so that a change of a
// space, a key or a bracket shows here (the trace tests read the lines back
// with patterns and would let it pass).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/trace_writer.h"

namespace dbwire::trace {
namespace {

MessageHeader Header(std::uint32_t length, std::int32_t opcode, std::int32_t status, std::int32_t clientId,
                     std::uint32_t clientTag, std::int32_t p1, std::int32_t p2, std::int32_t p3) {
  MessageHeader h;
  h.length = length;
  h.opcode = opcode;
  h.status = status;
  h.clientId = clientId;
  h.clientTag = clientTag;
  h.param1 = p1;
  h.param2 = p2;
  h.param3 = p3;
  h.payloadLength = length - 56;
  return h;
}

// OpenDbEx on a database the server does not have: one exchange, the
// server's status 5.
std::string OpenDbExLine(const Writer& w, const char* time, std::uint64_t thread, std::int64_t us) {
  const MessageHeader request = Header(65, 15, 0, 1002, 18967250, 5, 0, 1);
  const MessageHeader reply = Header(56, 15, 5, 0, 0, 0, 0, 0);
  std::string messages, line;
  w.Exchange(messages, {0, "OpOpenDbExA", request, "4e4f53554348444200", &reply, "", 0});
  w.Call(line, {time, thread, "OpenDbEx", nullptr, 0, 5, 1, messages, 5, "server status", us});
  return line;
}

// Two exchanges, the second without a reply; an export forwarding to another.
std::string CutLine(const Writer& w) {
  const MessageHeader first = Header(56, 110, 0, 7, 9, 0, 0, 0), reply = Header(60, 110, 0, 0, 0, 1, 2, 3);
  const MessageHeader second = Header(56, 18, 0, 7, 9, 0, 0, 0);
  std::string messages, line;
  w.Exchange(messages, {0, "OpGetServerTime", first, "", &reply, "0a0b", 0});
  w.Exchange(messages, {1, "OpLogoffUser", second, "", nullptr, "", 10015});
  w.Call(line, {"2026-12-25T00:18:25.016458Z", 2607, "LogoffUser", "FreeDbHandler", 3, 9, 2, messages, 10015,
                "ErrNotConnected", 69});
  return line;
}

std::string NothingSent(const Writer& w) {
  std::string line;
  const std::string none;
  w.Call(line,
         {"2026-12-25T00:18:25.014273Z", 2607, "GetOrvVersion", nullptr, -1, 4, 0, none, 0, "DbwireOk", 26});
  return line;
}

std::string Statistics(const Writer& w) {
  const std::int32_t nextCodes[] = {0, 1}, openCodes[] = {5, 0};
  const std::uint64_t nextCounts[] = {2, 1}, openCounts[] = {1, 1};
  std::string out;
  w.StatisticsStart(out, 27343, 31);
  w.StatisticsRow(out, {"NextRec", 3, 168, 240, {92, 92, 92, 92}, nextCodes, nextCounts, 2, 0}, true);
  w.StatisticsRow(out, {"OpenDbEx", 2, 129, 112, {94, 94, 94, 94}, openCodes, openCounts, 2, 0}, false);
  w.StatisticsRow(out, {"(other)", 9, 0, 0, {1, 2, 3, 4}, nextCodes, nextCounts, 1, 7}, false);
  w.StatisticsEnd(out);
  return out;
}

struct Case {
  const char* what;
  std::function<std::string()> write;
  std::string expected;
};

TEST(TraceWriter, TextAndJsonAreExactlyTheDocumentedLines) {
  const Writer& text = TextWriter();
  const Writer& json = JsonWriter();
  const std::vector<Case> cases = {
      {"text call", [&] { return OpenDbExLine(text, "2026-12-25T00:18:25.016247Z", 2607, 103); },
       "2026-12-25T00:18:25.016247Z thread 2607 OpenDbEx handler 0 > OpOpenDbExA (15) param1 5 param2 0 param3 1 "
       "payloadLength 9 data 4e4f53554348444200 < status 5 payloadLength 0 = 5 server status 103 us\n"},
      {"json call", [&] { return OpenDbExLine(json, "2026-12-25T00:18:02.681237Z", 27346, 103); },
       "{\"type\":\"call\",\"time\":\"2026-12-25T00:18:02.681237Z\",\"thread\":27346,\"export\":\"OpenDbEx\","
       "\"handler\":0,\"call\":5,\"messages\":[{\"type\":\"request\",\"op\":\"OpOpenDbExA\",\"opcode\":15,"
       "\"header\":{\"length\":65,\"opcode\":15,\"status\":0,\"clientId\":1002,\"clientTag\":18967250,\"param1\":"
       "5,"
       "\"param2\":0,\"param3\":1,\"payloadLength\":9},\"data\":\"4e4f53554348444200\"},{\"type\":\"reply\","
       "\"op\":\"OpOpenDbExA\",\"opcode\":15,\"header\":{\"length\":56,\"opcode\":15,\"status\":5,\"clientId\":0,"
       "\"clientTag\":0,\"param1\":0,\"param2\":0,\"param3\":0,\"payloadLength\":0}}],\"result\":5,"
       "\"resultName\":\"server status\",\"elapsedUs\":103}\n"},
      {"text nothing sent", [&] { return NothingSent(text); },
       "2026-12-25T00:18:25.014273Z thread 2607 GetOrvVersion handler - (nothing sent) = 0 DbwireOk 26 us\n"},
      {"json nothing sent", [&] { return NothingSent(json); },
       "{\"type\":\"call\",\"time\":\"2026-12-25T00:18:25.014273Z\",\"thread\":2607,\"export\":\"GetOrvVersion\","
       "\"handler\":-1,\"call\":4,\"messages\":[],\"result\":0,\"resultName\":\"DbwireOk\",\"elapsedUs\":26}\n"},
      {"text forwarding, no reply", [&] { return CutLine(text); },
       "2026-12-25T00:18:25.016458Z thread 2607 LogoffUser (FreeDbHandler) handler 3 > OpGetServerTime (110) "
       "param1 0 param2 0 param3 0 payloadLength 0 < status 0 payloadLength 4 data 0a0b; > OpLogoffUser (18) "
       "param1 0 param2 0 param3 0 payloadLength 0 < no reply (10015) = 10015 ErrNotConnected 69 us\n"},
      {"json forwarding, no reply", [&] { return CutLine(json); },
       "{\"type\":\"call\",\"time\":\"2026-12-25T00:18:25.016458Z\",\"thread\":2607,\"export\":\"LogoffUser\","
       "\"forwardsTo\":\"FreeDbHandler\",\"handler\":3,\"call\":9,\"messages\":[{\"type\":\"request\","
       "\"op\":\"OpGetServerTime\",\"opcode\":110,\"header\":{\"length\":56,\"opcode\":110,\"status\":0,"
       "\"clientId\":7,\"clientTag\":9,\"param1\":0,\"param2\":0,\"param3\":0,\"payloadLength\":0}},"
       "{\"type\":\"reply\",\"op\":\"OpGetServerTime\",\"opcode\":110,\"header\":{\"length\":60,\"opcode\":110,"
       "\"status\":0,\"clientId\":0,\"clientTag\":0,\"param1\":1,\"param2\":2,\"param3\":3,\"payloadLength\":4},"
       "\"data\":\"0a0b\"},{\"type\":\"request\",\"op\":\"OpLogoffUser\",\"opcode\":18,\"header\":{\"length\":56,"
       "\"opcode\":18,\"status\":0,\"clientId\":7,\"clientTag\":9,\"param1\":0,\"param2\":0,\"param3\":0,"
       "\"payloadLength\":0}}],\"result\":10015,\"resultName\":\"ErrNotConnected\",\"elapsedUs\":69}\n"},
      {"text statistics", [&] { return Statistics(text); },
       "dbwire statistics, process 27343: 31 calls\n"
       "export                     calls  sent bytes  received bytes  p50 us    p90 us    p99 us    max us  "
       "results\n"
       "NextRec                         3         168             240         92        92        92        92  "
       "0 "
       "DbwireOk x2 1 x1\n"
       "OpenDbEx                        2         129             112         94        94        94        94  "
       "5 "
       "x1 0 DbwireOk x1\n"
       "(other)                         9           0               0          1         2         3         4  "
       "0 "
       "DbwireOk x2 other x7\n"},
      {"json statistics", [&] { return Statistics(json); },
       "{\"type\":\"statistics\",\"pid\":27343,\"calls\":31,\"exports\":[{\"export\":\"NextRec\",\"calls\":3,"
       "\"bytesSent\":168,\"bytesReceived\":240,\"latencyUs\":{\"p50\":92,\"p90\":92,\"p99\":92,\"max\":92},"
       "\"results\":{\"0\":2,\"1\":1}},{\"export\":\"OpenDbEx\",\"calls\":2,\"bytesSent\":129,\"bytesReceived\":"
       "112,"
       "\"latencyUs\":{\"p50\":94,\"p90\":94,\"p99\":94,\"max\":94},\"results\":{\"5\":1,\"0\":1}},"
       "{\"export\":\"(other)\",\"calls\":9,\"bytesSent\":0,\"bytesReceived\":0,\"latencyUs\":{\"p50\":1,"
       "\"p90\":2,\"p99\":3,\"max\":4},\"results\":{\"0\":2,\"other\":7}}]}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected) << c.what;
}

}  // namespace
}  // namespace dbwire::trace
