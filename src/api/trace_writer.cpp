#include "api/trace_writer.h"

#include <algorithm>
#include <cstdio>

#include "dbwire_result.h"

namespace dbwire::trace {

namespace {

void Append(std::string& s, const char* format, long long a) {
  char piece[64];
  int n = std::snprintf(piece, sizeof piece, format, a);
  if (n > 0) s.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

void Unsigned(std::string& s, const char* format, std::uint64_t a) {
  Append(s, format, static_cast<long long>(a));
}

class Text final : public Writer {
 public:
  void Exchange(std::string& out, const ExchangeRecord& r) const override {
    out += r.index ? "; > " : " > ";
    out += r.op;
    Append(out, " (%lld)", r.request.opcode);
    Append(out, " param1 %lld", r.request.param1);
    Append(out, " param2 %lld", r.request.param2);
    Append(out, " param3 %lld", r.request.param3);
    Append(out, " payloadLength %lld", r.request.payloadLength);
    Data(out, r.requestData);
    if (r.reply == nullptr) {
      Append(out, " < no reply (%lld)", r.result);
      return;
    }
    Append(out, " < status %lld", r.reply->status);
    Append(out, " payloadLength %lld", r.reply->payloadLength);
    Data(out, r.replyData);
  }

  void Call(std::string& out, const CallRecord& r) const override {
    out += r.time;
    Unsigned(out, " thread %lld ", r.thread);
    out += r.exportName;
    if (r.target != nullptr) ((out += " (") += r.target) += ")";
    if (r.handle >= 0)
      Append(out, " handler %lld", r.handle);
    else
      out += " handler -";
    out += r.exchanges ? std::string_view(r.messages) : std::string_view(" (nothing sent)");
    Append(out, " = %lld ", r.result);
    out += r.resultName;
    Append(out, " %lld us\n", r.elapsedUs);
  }

  void StatisticsStart(std::string& out, std::uint32_t pid, std::uint64_t calls) const override {
    Append(out, "dbwire statistics, process %lld", pid);
    Unsigned(out, ": %lld calls\n", calls);
    out +=
        "export                     calls  sent bytes  received bytes  p50 us    p90 us    p99 us    max us  "
        "results\n";
  }

  void StatisticsRow(std::string& out, const StatisticsRecord& r, bool) const override {
    char piece[64];
    std::snprintf(piece, sizeof piece, "%-24s", r.exportName);
    out += piece;
    Unsigned(out, " %8lld", r.calls);
    Unsigned(out, " %11lld", r.bytesSent);
    Unsigned(out, " %15lld", r.bytesReceived);
    out += " ";
    for (std::uint64_t us : r.latencyUs) Unsigned(out, " %9lld", us);
    out += " ";
    for (int k = 0; k < r.results; ++k) {
      Append(out, " %lld", r.resultCodes[k]);
      const char* name = DbwireResultName(r.resultCodes[k]);
      if (name[0]) (out += " ") += name;
      Unsigned(out, " x%lld", r.resultCounts[k]);
    }
    if (r.otherResults) Unsigned(out, " other x%lld", r.otherResults);
    out += "\n";
  }

  void StatisticsEnd(std::string&) const override {}

 private:
  static void Data(std::string& out, std::string_view hex) {
    if (hex.empty()) return;
    out += " data ";
    out += hex;
  }
};

class Json final : public Writer {
 public:
  void Exchange(std::string& out, const ExchangeRecord& r) const override {
    if (r.index) out += ",";
    Message(out, "request", r.op, r.request, r.requestData);
    // A missing reply shows as a request without one; the call's result
    // says why.
    if (r.reply == nullptr) return;
    out += ",";
    Message(out, "reply", r.op, *r.reply, r.replyData);
  }

  void Call(std::string& out, const CallRecord& r) const override {
    out += "{\"type\":\"call\",\"time\":\"";
    out += r.time;
    Unsigned(out, "\",\"thread\":%lld,\"export\":\"", r.thread);
    out += r.exportName;
    if (r.target != nullptr) (out += "\",\"forwardsTo\":\"") += r.target;
    Append(out, "\",\"handler\":%lld", r.handle);
    Unsigned(out, ",\"call\":%lld,\"messages\":[", r.number);
    out += r.messages;
    Append(out, "],\"result\":%lld,\"resultName\":\"", r.result);
    out += r.resultName;
    Append(out, "\",\"elapsedUs\":%lld}\n", r.elapsedUs);
  }

  void StatisticsStart(std::string& out, std::uint32_t pid, std::uint64_t calls) const override {
    Append(out, "{\"type\":\"statistics\",\"pid\":%lld", pid);
    Unsigned(out, ",\"calls\":%lld,\"exports\":[", calls);
  }

  void StatisticsRow(std::string& out, const StatisticsRecord& r, bool first) const override {
    out += first ? "{\"export\":\"" : ",{\"export\":\"";
    out += r.exportName;
    Unsigned(out, "\",\"calls\":%lld", r.calls);
    Unsigned(out, ",\"bytesSent\":%lld", r.bytesSent);
    Unsigned(out, ",\"bytesReceived\":%lld,\"latencyUs\":{", r.bytesReceived);
    static const char* const marks[] = {"\"p50\":%lld", ",\"p90\":%lld", ",\"p99\":%lld", ",\"max\":%lld"};
    for (int i = 0; i < 4; ++i) Unsigned(out, marks[i], r.latencyUs[i]);
    out += "},\"results\":{";
    for (int k = 0; k < r.results; ++k) {
      Append(out, k ? ",\"%lld\":" : "\"%lld\":", r.resultCodes[k]);
      Unsigned(out, "%lld", r.resultCounts[k]);
    }
    if (r.otherResults) Unsigned(out, ",\"other\":%lld", r.otherResults);
    out += "}}";
  }

  void StatisticsEnd(std::string& out) const override { out += "]}\n"; }

 private:
  static void Message(std::string& out, const char* type, const char* op, const MessageHeader& h,
                      std::string_view hex) {
    ((out += "{\"type\":\"") += type) += "\",\"op\":\"";
    out += op;
    Append(out, "\",\"opcode\":%lld,", h.opcode);
    Append(out, "\"header\":{\"length\":%lld", h.length);
    Append(out, ",\"opcode\":%lld", h.opcode);
    Append(out, ",\"status\":%lld", h.status);
    Append(out, ",\"clientId\":%lld", h.clientId);
    Append(out, ",\"clientTag\":%lld", h.clientTag);
    Append(out, ",\"param1\":%lld", h.param1);
    Append(out, ",\"param2\":%lld", h.param2);
    Append(out, ",\"param3\":%lld", h.param3);
    Append(out, ",\"payloadLength\":%lld}", h.payloadLength);
    if (!hex.empty()) ((out += ",\"data\":\"") += hex) += "\"";
    out += "}";
  }
};

const Text kText;
const Json kJson;

}  // namespace

const Writer& TextWriter() noexcept { return kText; }
const Writer& JsonWriter() noexcept { return kJson; }

}  // namespace dbwire::trace
