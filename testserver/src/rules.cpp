#include "rules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "dbwire/deps/json.h"
#include "dbwire/support/text.h"

namespace dbwire::testserver::rules {
namespace {

using nlohmann::json;

// A mistake in one rule; Load adds the file and line.
struct RuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Makes a misspelt key an error. Most keys are optional, so "parm1" would otherwise be dropped
// silently and the rule would match more requests than its writer meant.
void OnlyKeys(const json& object, const char* where, std::initializer_list<const char*> allowed) {
  for (const auto& item : object.items()) {
    // A named variable, not a structured binding: clang 14 cannot capture those.
    const std::string& key = item.key();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
      throw RuleError(fmt::format("unknown key \"{}\" in {}", key, where));
  }
}

// Returns a reference into parent, which must outlive it. at() throws when the key is missing; the
// callers check for it first to give a clearer message or to skip an optional part.
const json& Object(const json& parent, const char* key) {
  const json& v = parent.at(key);
  if (!v.is_object()) throw RuleError(fmt::format("\"{}\" must be an object", key));
  return v;
}

// The cast is exact as long as lo and hi fit T, which is up to the caller. A number written with a
// fraction or exponent, such as 3.0, is a floating-point value to the JSON library and is refused.
template <typename T>
T Integer(const json& v, const char* key, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) throw RuleError(fmt::format("\"{}\" must be an integer", key));
  const auto n = v.get<int64_t>();
  if (n < lo || n > hi) throw RuleError(fmt::format("\"{}\" must be between {} and {}", key, lo, hi));
  return static_cast<T>(n);
}

// The wire fields are signed: a field with all bits set is written -1, and 4294967295 is refused
// as out of range.
int32_t Int32(const json& v, const char* key) {
  return Integer<int32_t>(v, key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string error;
  if (!support::FromHex(hex, &out, &error)) throw RuleError("\"hex\": " + error);
  return out;
}

// {"hex": "..."}, {"text": "..."} or {"file": "path"} (relative to the rules
// file's folder). *budget is what the file's payloads may still take.
std::vector<uint8_t> Bytes(const json& spec, const char* key, const std::filesystem::path& folder,
                           size_t* budget) {
  // Exactly one key, so that begin() below is valid and there is no question which of two kinds
  // would win.
  if (!spec.is_object() || spec.size() != 1)
    throw RuleError(
        fmt::format("\"{}\" must be one of {{\"hex\": ...}}, {{\"text\": ...}}, {{\"file\": ...}}", key));
  const auto first = spec.begin();
  const std::string& kind = first.key();
  const json& value = first.value();
  if (!value.is_string()) throw RuleError(fmt::format("\"{}\": \"{}\" must be a string", key, kind));
  const auto& text = value.get_ref<const std::string&>();
  std::vector<uint8_t> out;
  if (kind == "hex") {
    out = FromHex(text);
  } else if (kind == "text") {
    // The string's UTF-8 bytes, with no zero byte added: "abc" gives 3 bytes. Where the
    // application expects a terminator, the rule has to spell it out, as a JSON escape or as hex.
    out.assign(text.begin(), text.end());
  } else if (kind == "file") {
    const std::filesystem::path given(text);
    const std::filesystem::path path = given.is_absolute() ? given : folder / given;
    std::error_code ec;
    // Asks for the size before reading, so that a huge file is refused without being loaded into
    // memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw RuleError(fmt::format("\"{}\": cannot read {}: {}", key, path.string(), ec.message()));
    if (size > *budget)
      throw RuleError(fmt::format("\"{}\": {} is too large (the payloads of a rules file take at most {} bytes)",
                                  key, path.string(), kMaxPayloadBytes));
    std::ifstream f(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (!f && !f.eof()) throw RuleError(fmt::format("\"{}\": cannot read {}", key, path.string()));
  } else {
    throw RuleError(fmt::format("\"{}\": unknown kind \"{}\" (hex, text or file)", key, kind));
  }
  // Covers hex and text, which had no check so far, and a file that grew after its size was taken.
  // The budget is lowered only after this test and is shared by all rules of the file: payloads of
  // 10 and 20 bytes leave 30 less for the rest, prefixes included.
  if (out.size() > *budget)
    throw RuleError(
        fmt::format("\"{}\": the payloads of a rules file take at most {} bytes", key, kMaxPayloadBytes));
  *budget -= out.size();
  return out;
}

// "close", "silent", {"closeAfterBytes": N} or {"pieces": N}.
void ReadFault(const json& v, Reply* r) {
  // The kinds without a number are strings, those with one are objects. "none" is accepted too and
  // sets what a rule without "fault" would normally use.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "close")
      r->fault = Fault::CloseAtOnce;
    else if (s == "silent")
      r->fault = Fault::Silent;
    else if (s == "none")
      r->fault = Fault::None;
    else
      throw RuleError(fmt::format(
          "\"fault\": unknown kind \"{}\" (close, silent, {{\"closeAfterBytes\": N}}, {{\"pieces\": N}})", s));
    return;
  }
  if (!v.is_object() || v.size() != 1)
    throw RuleError("\"fault\" must be \"close\", \"silent\", {\"closeAfterBytes\": N} or {\"pieces\": N}");
  const auto first = v.begin();
  const std::string& kind = first.key();
  const json& n = first.value();
  if (kind == "closeAfterBytes") {
    // Both kinds with a number keep it in faultBytes, so it means something only together with
    // fault. Here 0 is allowed; pieces start at 1.
    r->fault = Fault::CloseAfterBytes;
    r->faultBytes = Integer<size_t>(n, "closeAfterBytes", 0, std::numeric_limits<int32_t>::max());
  } else if (kind == "pieces") {
    r->fault = Fault::Pieces;
    r->faultBytes = Integer<size_t>(n, "pieces", 1, std::numeric_limits<int32_t>::max());
  } else {
    throw RuleError(fmt::format("\"fault\": unknown kind \"{}\"", kind));
  }
}

// Each optional key is tested with contains() before it is read with []: on a const json object,
// [] with a missing key is undefined behaviour, not an error. Keys that are absent leave the
// defaults of Rule and Reply alone.
Rule ReadRule(const json& j, const std::filesystem::path& folder, size_t* budget) {
  if (!j.is_object()) throw RuleError("a rule must be a JSON object");
  OnlyKeys(j, "a rule", {"match", "reply", "times"});
  if (!j.contains("match")) throw RuleError("a rule needs \"match\" (at least an \"opcode\")");
  Rule rule;
  const json& m = Object(j, "match");
  OnlyKeys(m, "\"match\"", {"opcode", "param1", "param2", "param3", "payloadPrefix"});
  if (!m.contains("opcode")) throw RuleError("\"match\" needs an \"opcode\"");
  rule.opcode = Int32(m["opcode"], "opcode");
  // A param that isn't given stays empty, and Match then accepts any value for it. That differs
  // from giving 0, which matches only 0.
  if (m.contains("param1")) rule.param1 = Int32(m["param1"], "param1");
  if (m.contains("param2")) rule.param2 = Int32(m["param2"], "param2");
  if (m.contains("param3")) rule.param3 = Int32(m["param3"], "param3");
  if (m.contains("payloadPrefix"))
    rule.payloadPrefix = Bytes(m["payloadPrefix"], "payloadPrefix", folder, budget);

  if (j.contains("reply")) {
    const json& r = Object(j, "reply");
    OnlyKeys(r, "\"reply\"",
             {"status", "param1", "param2", "param3", "payload", "payloadLength", "delayMs", "fault"});
    Reply& out = rule.reply;
    if (r.contains("status")) out.status = Int32(r["status"], "status");
    if (r.contains("param1")) out.param1 = Int32(r["param1"], "param1");
    if (r.contains("param2")) out.param2 = Int32(r["param2"], "param2");
    if (r.contains("param3")) out.param3 = Int32(r["param3"], "param3");
    if (r.contains("payload")) out.payload = Bytes(r["payload"], "payload", folder, budget);
    // Independent of the payload's real size, so that a reply can announce more or fewer bytes
    // than it carries. Left out, the length is not set here at all.
    if (r.contains("payloadLength"))
      out.payloadLength =
          Integer<uint32_t>(r["payloadLength"], "payloadLength", 0, std::numeric_limits<uint32_t>::max());
    // At most one hour, 3,600,000 ms, which fits an int.
    if (r.contains("delayMs")) out.delayMs = Integer<int>(r["delayMs"], "delayMs", 0, 3600 * 1000);
    if (r.contains("fault")) ReadFault(r["fault"], &out);
  }
  // A value that isn't a string equals neither word and ends in the same error.
  if (j.contains("times")) {
    const json& t = j["times"];
    if (t == "once")
      rule.once = true;
    else if (t != "always")
      throw RuleError("\"times\" must be \"once\" or \"always\"");
  }
  return rule;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t most) {
  return support::Hex(bytes.data(), bytes.size(), most);
}

// The names are those ReadFault accepts, so a recorded fault can be found again in the rules file.
// Keep the two in step when adding one.
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::CloseAtOnce: return "close";
    case Fault::CloseAfterBytes: return "closeAfterBytes";
    case Fault::Pieces: return "pieces";
    case Fault::Silent: return "silent";
  }
  return "none";
}

}  // namespace

// Returns a copy of the first matching rule's reply, or nullopt to let the next handler try. The
// lock makes finding a "once" rule and marking it used a single step; without it two connections
// could both get the same one.
std::optional<Reply> RuleSet::Match(const Request& rq) {
  const MessageHeader& h = rq.header;
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    // used_ runs parallel to rules_, index by index. With a "once" rule followed by a second rule
    // for the same opcode, the first request gets the first reply and later ones the second.
    if (used_[i] || r.opcode != h.opcode) continue;
    if ((r.param1 && *r.param1 != h.param1) || (r.param2 && *r.param2 != h.param2) ||
        (r.param3 && *r.param3 != h.param3))
      continue;
    // The size test must come first, since std::equal would read past the end of a payload shorter
    // than the prefix. An empty prefix matches every payload.
    if (r.payloadPrefix.size() > rq.payload.size() ||
        !std::equal(r.payloadPrefix.begin(), r.payloadPrefix.end(), rq.payload.begin()))
      continue;
    if (r.once) used_[i] = true;
    return r.reply;
  }
  return std::nullopt;
}

// All or nothing: the first mistake sets *error and returns null, so error must point to a string.
// A file with nothing but comments and blank lines is valid and gives an empty set.
std::unique_ptr<RuleSet> Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = fmt::format("{}: cannot open the rules file", path);
    return nullptr;
  }
  // For a bare file name the folder is empty, and paths in the rules are then relative to the
  // current directory.
  const auto folder = std::filesystem::path(path).parent_path();
  std::vector<Rule> rules;
  size_t budget = kMaxPayloadBytes;
  std::string text;
  // Counts skipped lines as well, so that the numbers in messages agree with an editor's.
  for (size_t line = 1; std::getline(in, text); ++line) {
    // The JSON reader would stop at a NUL byte and take the rest for the
    // next text: a rules file is text, and the line says where it is not.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
      *error = fmt::format("{}:{}:{}: a NUL byte (a rules file is text)", path, line, nul + 1);
      return nullptr;
    }
    // The \r covers files with Windows line ends, where getline leaves one at the end and a blank
    // line isn't empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    try {
      // Tested before the rule is read, so exactly kMaxRules are accepted. Comments and blank
      // lines don't count.
      if (rules.size() >= kMaxRules) throw RuleError(fmt::format("more than {} rules", kMaxRules));
      Rule r = ReadRule(json::parse(text), folder, &budget);
      r.line = line;
      rules.push_back(std::move(r));
    } catch (const json::parse_error& e) {
      // The library's text names line 1 of the one line it saw; keep only
      // what went wrong and say where in the file.
      std::string what = e.what();
      const auto at = what.find(": ", what.find("column "));
      if (at != std::string::npos) what.erase(0, at + 2);
      *error = fmt::format("{}:{}:{}: not valid JSON: {}", path, line, e.byte, what);
      return nullptr;
    } catch (const std::exception& e) {
      // RuleError, and the library's own type errors (json::exception).
      *error = fmt::format("{}:{}: {}", path, line, e.what());
      return nullptr;
    }
  }
  // getline ends the loop at the end of the file and on a read error alike. Without this test a
  // file read halfway would pass for a complete one.
  if (in.bad()) {
    *error = fmt::format("{}: read error", path);
    return nullptr;
  }
  return std::make_unique<RuleSet>(std::move(rules));
}

// Builds the whole line before taking the lock, so that hex-encoding a large payload doesn't hold
// up other connections.
void Recorder::Write(const Request& rq, const Reply& reply) {
  const MessageHeader& h = rq.header;
  json line = {{"connection", rq.connection},
               {"request",
                {{"opcode", h.opcode},
                 {"length", h.length},
                 {"status", h.status},
                 {"clientId", h.clientId},
                 {"clientTag", h.clientTag},
                 {"param1", h.param1},
                 {"param2", h.param2},
                 {"param3", h.param3},
                 {"payloadLength", h.payloadLength},
                 {"payloadBytes", rq.payload.size()},
                 {"payload", Hex(rq.payload, payloadBytes_)}}},
               {"reply",
                {{"status", reply.status},
                 {"param1", reply.param1},
                 {"param2", reply.param2},
                 {"param3", reply.param3},
                 {"payloadLength", reply.payloadLength.value_or(static_cast<uint32_t>(reply.payload.size()))},
                 {"payloadBytes", reply.payload.size()},
                 {"payload", Hex(reply.payload, payloadBytes_)},
                 {"fault", FaultName(reply.fault)},
                 {"faultBytes", reply.faultBytes},
                 {"delayMs", reply.delayMs}}}};
  // Marks a payload cut at the limit. With 4096, a payload of 5000 bytes gets the mark, and
  // payloadBytes still says 5000.
  if (rq.payload.size() > payloadBytes_) line["request"]["payloadTruncated"] = true;
  if (reply.payload.size() > payloadBytes_) line["reply"]["payloadTruncated"] = true;
  // Bytes that are not UTF-8 can't appear: payloads are hex.
  const std::string text = line.dump();
  std::lock_guard lock(mu_);
  // Line, newline and flush happen under one lock, so lines from different connections can't mix.
  // Flushing each time hands finished lines to the system even if the program is killed later.
  const bool ok = std::fputs(text.c_str(), out_) >= 0 && std::fputc('\n', out_) != EOF && std::fflush(out_) == 0;
  // A full disk would fail on each request; it is reported once, while later lines are still
  // tried.
  if (!ok && !failed_) {
    failed_ = true;
    std::fputs("dbwire-testserver: writing the record failed\n", stderr);
  }
}

bool Recorder::failed() const {
  // Write may be setting failed_ on a connection thread at this moment.
  std::lock_guard lock(mu_);
  return failed_;
}

}  // namespace dbwire::testserver::rules
