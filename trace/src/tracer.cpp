/*
 * Follows each connection from relayed bytes to printed text and capture records. Relayed feeds
 * the cutter of its direction, and Handle sends each frame to OnRequest, OnReply or OnBroken,
 * which decode or describe it, then take the sink's lock to write the capture and print. Requests
 * wait in waiting_ until a reply takes the oldest one. Closed drains both cutters, reports the
 * requests left over and ends the flow in the capture, so it has to be the last call for a
 * connection.
 */
#include "tracer.h"

#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "dbwire/support/text.h"

namespace dbwire::trace {
namespace {

// The values are ANSI foreground codes, which Paint puts into the escape sequence as they are.
enum Colour { kNone = 0, kRed = 31, kGreen = 32, kYellow = 33, kBlue = 34, kCyan = 36 };

// "A, B" gives A and B, and empty pieces are dropped. After the last name, at lands two past the
// end, which stops the loop.
std::vector<std::string> SplitExports(const char* exports) {
  std::vector<std::string> out;
  std::string s = exports;
  for (std::size_t at = 0; at <= s.size();) {
    std::size_t comma = s.find(", ", at);
    if (comma == std::string::npos) comma = s.size();
    if (comma > at) out.push_back(s.substr(at, comma - at));
    at = comma + 2;
  }
  return out;
}

// A bytes value of the JSON form (length, hex) as one short line.
std::string BytesLine(const Json& j) {
  const std::string hex = j.value("hex", "");
  const std::size_t n = j.value("length", std::size_t{0});
  // Must come before the conversion, because the mask stands in the place of the hex digits and is
  // not hex itself.
  if (hex == kMask) return fmt::format("({} bytes) {}", n, kMask);
  std::vector<std::uint8_t> bytes;
  std::string error;
  // 32 digits are 16 bytes, the most that one line shows; a longer value gets "..." after them,
  // while n still gives the full length.
  support::FromHex(std::string_view(hex).substr(0, 32), &bytes, &error);
  std::string pairs, ascii;
  for (const std::uint8_t v : bytes) {
    pairs += support::Hex(&v, 1) + " ";
    ascii += v >= 0x20 && v < 0x7f ? static_cast<char>(v) : '.';
  }
  if (n == 0) return "(0 bytes)";
  return fmt::format("({} bytes) {}{}|{}|", n, pairs, n > 16 ? "... " : "", ascii);
}

// Nested keys become dotted paths: {"a": {"b": 1}} prints as "a.b 1", and the field x of a list's
// first element as "list[0].x". Array elements must be objects, since their keys name the lines.
void Flatten(const Json& j, const std::string& prefix, std::vector<std::string>& lines) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string name = prefix + it.key();
    const Json& v = it.value();
    // Tested before the general object case, or a bytes value would be split into separate length
    // and hex lines.
    if (v.is_object() && v.contains("hex")) {
      lines.push_back(fmt::format("{} {}", name, BytesLine(v)));
    } else if (v.is_object()) {
      Flatten(v, name + ".", lines);
    } else if (v.is_array()) {
      if (v.empty()) lines.push_back(name + " (none)");
      for (std::size_t i = 0; i < v.size(); ++i) Flatten(v[i], fmt::format("{}[{}].", name, i), lines);
    } else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      lines.push_back(s == kMask ? fmt::format("{} {} (masked; --show-secrets shows it)", name, kMask)
                                 : fmt::format("{} \"{}\"", name, s));
    } else {
      lines.push_back(fmt::format("{} {}", name, v.dump()));
    }
  }
}

std::string HeaderLine(const Json& h) {
  std::string s;
  for (auto it = h.begin(); it != h.end(); ++it) {
    // A reserved field shows up only when it is not zero, which makes an unusual value stand out.
    if (it.key() == "reserved" && it.value() == 0) continue;
    if (!s.empty()) s += "  ";
    s += it.key() + " " + (it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
  }
  return s;
}

std::string ArgsLine(const Decoded& d) {
  std::string s;
  for (auto it = d.args.begin(); it != d.args.end(); ++it) {
    bool sameAsField = false;
    // An argument named like its header field is already on the header line, so it is left out
    // here.
    for (const char* f : kArgFields) sameAsField |= it.key() == f;
    if (sameAsField) continue;
    if (!s.empty()) s += "  ";
    s += it.key() + " " + it.value().dump();
  }
  return s;
}

}  // namespace

std::string WallClock() {
  // Seconds and microseconds come from a single reading of the clock; two readings could straddle
  // a second and disagree.
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(us % 1000000));
}

void Sink::Print(const std::string& text) {
  // Flushed each time, so output appears as the event happens. A failure stays recorded in
  // failed_, but later calls still try to write.
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) failed_ = true;
}

Tracer::Tracer(Sink& sink, int id, const Endpoint& client, const Endpoint& server)
    : sink_(sink), id_(id), client_(client), server_(server) {
  // Held for the handshake and the opening line together, since the capture writer has no lock of
  // its own.
  std::lock_guard<std::mutex> g(sink_.lock());
  if (sink_.pcap())
    sink_.pcap()->OpenConnection(id_, client_.ip, client_.port, server_.ip, server_.port,
                                 std::chrono::system_clock::now());
  if (sink_.options().json) {
    Json j = {{"type", "open"},
              {"conn", id_},
              {"time", WallClock()},
              {"client", client_.text},
              {"server", server_.text}};
    sink_.Print(j.dump() + "\n");
  } else {
    sink_.Print(Paint(fmt::format("conn {}: {} -> {} opened\n", id_, client_.text, server_.text), kCyan));
  }
}

// Bold red gives the code "1;31", plain red "31" and bold alone "1". Without colour output, or
// with nothing to apply, the text comes back unchanged.
std::string Tracer::Paint(const std::string& text, int colour, bool bold) const {
  if (!sink_.options().color || (colour == kNone && !bold)) return text;
  std::string code = bold ? (colour ? fmt::format("1;{}", colour) : "1") : fmt::format("{}", colour);
  // Keep a final newline outside the colour.
  if (!text.empty() && text.back() == '\n')
    return fmt::format("\x1b[{}m{}\x1b[0m\n", code, text.substr(0, text.size() - 1));
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

void Tracer::Relayed(bool fromClient, const std::uint8_t* p, std::size_t n) {
  std::vector<Frame> frames;
  (fromClient ? fromClient_ : fromServer_).Feed(p, n, frames);
  for (Frame& f : frames) Handle(fromClient, f);
}

void Tracer::Closed(const std::string& reason) {
  std::vector<Frame> frames;
  // Both directions are drained before the lock is taken: Handle leads to functions that lock the
  // same mutex, and std::mutex can't be locked twice by one thread. Draining also comes before the
  // leftover requests are reported, because a cut reply still takes its request from waiting_.
  fromClient_.Finish(frames);
  for (Frame& f : frames) Handle(true, f);
  frames.clear();
  fromServer_.Finish(frames);
  for (Frame& f : frames) Handle(false, f);

  std::lock_guard<std::mutex> g(sink_.lock());
  for (const Pending& p : waiting_) {
    if (sink_.options().json) continue;  // its request line is out already
    sink_.Print(Block(p, nullptr, 0, "no reply: the connection ended first"));
  }
  waiting_.clear();
  // Comes after the drained frames, as the writer drops the flow here and would ignore later data
  // for it.
  if (sink_.pcap()) sink_.pcap()->CloseConnection(id_, std::chrono::system_clock::now());
  if (sink_.options().json) {
    Json j = {{"type", "close"}, {"conn", id_}, {"time", WallClock()}, {"calls", calls_}, {"reason", reason}};
    if (undecodable_[0] || undecodable_[1])
      j["undecodable"] = {{"fromClient", undecodable_[0]}, {"fromServer", undecodable_[1]}};
    sink_.Print(j.dump() + "\n");
  } else {
    std::string text = fmt::format("conn {}: closed ({}), {} calls\n", id_, reason, calls_);
    for (int side = 0; side < 2; ++side)
      if (undecodable_[side])
        text +=
            Paint(fmt::format("conn {}: {} bytes from the {} relayed but not decodable (after a bad length)\n",
                              id_, undecodable_[side], side == 0 ? "client" : "server"),
                  kRed);
    sink_.Print(Paint(text, kCyan));
  }
}

void Tracer::Handle(bool fromClient, Frame& frame) {
  switch (frame.kind) {
    case Frame::Kind::kMessage:
    case Frame::Kind::kCut:
      // DecodeHeader needs a whole header, so shorter pieces, including the empty cut of a large
      // message, go to OnBroken.
      if (frame.bytes.size() < kHeaderSize) return OnBroken(fromClient, frame);
      return fromClient ? OnRequest(frame, frame.kind == Frame::Kind::kCut)
                        : OnReply(frame, frame.kind == Frame::Kind::kCut);
    case Frame::Kind::kBadLength: return OnBroken(fromClient, frame);
    // Counted for the closing report, then captured like a kRest frame; neither kind prints
    // anything now.
    case Frame::Kind::kUndecodable: undecodable_[fromClient ? 0 : 1] += frame.bytes.size(); [[fallthrough]];
    case Frame::Kind::kRest: {
      std::lock_guard<std::mutex> g(sink_.lock());
      Capture(fromClient, frame, nullptr);
      return;
    }
  }
}

// Called with the sink's lock held. Without a decoding, or with none of its texts marked secret,
// the frame's bytes go out as they are.
void Tracer::Capture(bool fromClient, const Frame& frame, const Decoded* decoded) {
  PcapWriter* pcap = sink_.pcap();
  if (!pcap || frame.bytes.empty()) return;
  if (!decoded || decoded->secrets.empty() || sink_.options().showSecrets) {
    pcap->Data(id_, fromClient, frame.bytes.data(), frame.bytes.size(), std::chrono::system_clock::now());
    return;
  }
  // The capture keeps every length and offset, with the secrets' characters
  // replaced, so that it decodes the same and gives nothing away.
  std::vector<std::uint8_t> copy = frame.bytes;
  // Each entry is an offset and a length. The second bound guards against a range that reaches
  // past the bytes held, as a cut message can have. Zeros are kept because they end a text: "ab"
  // followed by two zeros becomes "**" and the same two zeros.
  for (auto [from, n] : decoded->secrets)
    for (std::size_t i = from; i < from + n && i < copy.size(); ++i)
      if (copy[i] != 0) copy[i] = '*';
  pcap->Data(id_, fromClient, copy.data(), copy.size(), std::chrono::system_clock::now());
}

// The frame must hold at least a header, which Handle ensures. Decoding happens before the lock is
// taken, so a large message doesn't hold up other connections.
void Tracer::OnRequest(Frame& frame, bool cut) {
  const MessageHeader h = DecodeHeader(frame.bytes.data());
  const Message* m = FindMessage(h.opcode);
  Pending p{++calls_,
            m,
            h.opcode,
            DecodeMessage(m, true, frame.bytes.data(), frame.bytes.size(), cut, sink_.options().showSecrets),
            Clock::now(),
            WallClock()};
  std::lock_guard<std::mutex> g(sink_.lock());
  Capture(true, frame, &p.decoded);
  // JSON prints the request at once, whereas the text form waits for the reply and prints both as
  // one block.
  if (sink_.options().json) sink_.Print(JsonLine("request", p.call, m, h.opcode, p.decoded, p.wallTime, {}));
  if (cut) {
    // A cut request never reaches the server as a whole; no reply belongs to it.
    if (!sink_.options().json) sink_.Print(Block(p, nullptr, 0, "no reply: the client ended inside the request"));
    return;
  }
  // Moved last, since the capture and the JSON line above still read p.
  waiting_.push_back(std::move(p));
}

// Pairing goes by order alone: with calls 1 and 2 waiting, the next reply belongs to call 1. The
// request's message also selects the layout to decode by; without a request, m is null.
void Tracer::OnReply(Frame& frame, bool cut) {
  std::optional<Pending> request;
  if (!waiting_.empty()) {
    request = std::move(waiting_.front());
    waiting_.pop_front();
  }
  const Message* m = request ? request->message : nullptr;
  Decoded d = DecodeMessage(m, false, frame.bytes.data(), frame.bytes.size(), cut, sink_.options().showSecrets);
  if (!request) d.problems.push_back("a reply without a request");
  // Measured on the steady clock, so a change of the system time can't distort it. It runs from
  // the end of decoding the request to the end of decoding the reply.
  const double elapsedMs =
      request ? std::chrono::duration<double, std::milli>(Clock::now() - request->at).count() : 0.0;
  std::lock_guard<std::mutex> g(sink_.lock());
  Capture(false, frame, &d);
  if (sink_.options().json) {
    // Call 0 without elapsedMs marks a reply that had no request; real calls count from 1.
    sink_.Print(JsonLine("reply", request ? request->call : 0, m,
                         request ? request->opcode : DecodeHeader(frame.bytes.data()).opcode, d, WallClock(),
                         request ? std::optional<double>(elapsedMs) : std::nullopt));
    return;
  }
  if (request) {
    sink_.Print(Block(*request, &d, elapsedMs, ""));
  } else {
    // A placeholder whose call number 0 makes Block use the plain reply title and leave out the
    // request side.
    Pending none{0, nullptr, DecodeHeader(frame.bytes.data()).opcode, Decoded{}, Clock::now(), WallClock()};
    sink_.Print(Block(none, &d, 0, "a reply without a request"));
  }
}

// Tells three cases apart: a length too small, an empty frame for a large message cut in its tail,
// and a partial header. In the second, announced holds the count of missing bytes.
void Tracer::OnBroken(bool fromClient, const Frame& frame) {
  std::string problem;
  if (frame.kind == Frame::Kind::kBadLength)
    problem = fmt::format("length {} is below the {}-byte header; the rest of this direction cannot be decoded",
                          frame.announced, kHeaderSize);
  else if (frame.bytes.empty())
    problem = fmt::format("the stream ended {} bytes before the end of a large message", frame.announced);
  else
    problem = fmt::format("the stream ended inside a header ({} of {} bytes)", frame.bytes.size(), kHeaderSize);
  std::lock_guard<std::mutex> g(sink_.lock());
  Capture(fromClient, frame, nullptr);
  const char* direction = fromClient ? "request" : "reply";
  if (sink_.options().json) {
    Json j = {{"type", "malformed"},   {"conn", id_},
              {"time", WallClock()},   {"direction", direction},
              {"problems", {problem}}, {"bytes", BytesJson(frame.bytes.data(), frame.bytes.size())}};
    sink_.Print(j.dump() + "\n");
  } else {
    sink_.Print(Paint(fmt::format("conn {}: malformed {}: {}\n", id_, direction, problem), kRed, true) +
                fmt::format("    bytes {}\n", BytesLine(BytesJson(frame.bytes.data(), frame.bytes.size()))));
  }
}

std::string Tracer::JsonLine(const char* type, int call, const Message* m, std::int32_t opcode, const Decoded& d,
                             const std::string& wallTime, std::optional<double> elapsedMs) const {
  Json j = Json::object();
  j["type"] = type;
  j["conn"] = id_;
  j["call"] = call;
  j["time"] = wallTime;
  j["op"] = m ? m->name : "unknown";
  j["opcode"] = opcode;
  // Stays an array even for an unknown opcode, so that a consumer can rely on the type.
  j["exports"] = m ? Json(SplitExports(m->exports)) : Json::array();
  // Absent on request lines and on replies without a request, rather than zero.
  if (elapsedMs) j["elapsedMs"] = *elapsedMs;
  j["header"] = d.header;
  j["args"] = d.args;
  j["payload"] = d.payload;
  if (d.masked) j["masked"] = true;
  j["problems"] = d.problems;
  // Strings taken from the wire need not be valid UTF-8; the replace handler substitutes the bad
  // bytes where the default would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Builds the text of one call without printing it. A null reply leaves out the time and the "<"
// part, and note then says why there is none.
std::string Tracer::Block(const Pending& request, const Decoded* reply, double elapsedMs,
                          const std::string& note) const {
  std::string title;
  if (request.call > 0) {
    title = fmt::format("conn {} call {}: ", id_, request.call);
    title += request.message ? fmt::format("{} ({}, opcode {})", request.message->exports, request.message->name,
                                           request.opcode)
                             : fmt::format("unknown opcode {}", request.opcode);
    if (reply) title += fmt::format("  {:.3f} ms", elapsedMs);
  } else {
    title = fmt::format("conn {}: reply", id_);
  }
  std::string out = Paint(title + "\n", kCyan, true);
  // Appends straight to out, so the order of the calls below is the order of the output.
  auto side = [&](const char* arrow, const Decoded& d, int colour) {
    out += Paint(fmt::format("  {} {}\n", arrow, HeaderLine(d.header)), colour);
    const std::string args = ArgsLine(d);
    if (!args.empty()) out += fmt::format("      {}\n", args);
    std::vector<std::string> lines;
    Flatten(d.payload, "", lines);
    // Lines with a masked value are found by the mask text itself and set in yellow.
    for (const std::string& l : lines)
      out += l.find(kMask) != std::string::npos ? Paint(fmt::format("      {}\n", l), kYellow)
                                                : fmt::format("      {}\n", l);
    for (const std::string& p : d.problems) out += Paint(fmt::format("      malformed: {}\n", p), kRed, true);
  };
  if (request.call > 0) side(">", request.decoded, kGreen);
  if (reply) side("<", *reply, kBlue);
  if (!note.empty()) out += Paint(fmt::format("  ({})\n", note), kYellow);
  return out;
}

}  // namespace dbwire::trace
