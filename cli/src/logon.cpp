#include "logon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "dbwire.hpp"
#include "errors.h"
#include "platform.h"

namespace dbwire::cli {

namespace {

// The largest profile read: far more than its five keys need.
constexpr size_t kMaxProfileBytes = 64 * 1024;

// A buffer that is wiped before its memory goes back.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t n) : data_(new char[n]()), size_(n) {}
  // The destructor body runs before data_ is released, so the bytes are wiped while the memory is
  // still owned, also when an exception unwinds.
  ~WipedBuffer() { platform::Wipe(data_.get(), size_); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  char* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// The profile's grammar: one JSON object whose values are strings. It is
// read by this small parser rather than a general JSON library so that the
// texts go from the file's bytes straight into their fixed fields: a general
// parser keeps scratch copies of every token (in buffers that grow and are
// freed unwiped), and those would hold the password.
class ProfileParser {
 public:
  // Keeps a reference to path and pointers into text, so both must outlive the parser. The text
  // needs no terminator: each read is checked against end_.
  ProfileParser(const std::string& path, const char* text, size_t size)
      : path_(path), begin_(text), at_(text), end_(text + size) {}

  // Calls value(key, bytes, length) for each member; a value is at most
  // capacity - 1 bytes (longer ones are reported with tooLong set).
  template <typename OnValue>
  void Parse(char* valueBuffer, size_t capacity, OnValue value) {
    Space();
    if (at_ == end_ || *at_ != '{')
      throw UsageError(fmt::format("profile {}: not a JSON object (see dbwire(1), PROFILE)", path_));
    ++at_;
    Space();
    // An empty object is valid and gives no values.
    if (Take('}')) return End();
    for (;;) {
      char key[64];
      bool keyTooLong = false;
      if (at_ == end_ || *at_ != '"') Bad("a key in double quotes");
      const size_t keyLength = String(key, sizeof key, &keyTooLong);
      // A key over 63 bytes is cut and marked with dots, so it can't match a known key and the
      // message shows that it was shortened.
      const std::string name = keyTooLong ? std::string(key, keyLength) + "..." : std::string(key, keyLength);
      Space();
      if (!Take(':')) Bad("':'");
      Space();
      if (at_ == end_ || *at_ != '"')
        throw UsageError(fmt::format("profile {}: \"{}\" must be a string", path_, name));
      // String only ever sets this flag, so it must start false for each value.
      bool tooLong = false;
      const size_t length = String(valueBuffer, capacity, &tooLong);
      // The callback must copy what it keeps, as the buffer is wiped right after it. If it throws,
      // that wipe is skipped and the buffer's owner has to do it, as WipedBuffer does in
      // ReadProfile.
      value(name, valueBuffer, length, tooLong);
      platform::Wipe(valueBuffer, capacity);
      Space();
      if (Take('}')) return End();
      if (!Take(',')) Bad("',' or '}'");
      // The loop now demands another key, so a comma before the closing brace is refused.
      Space();
    }
  }

 private:
  [[noreturn]] void Bad(const char* wanted) {
    // Names the position only and not the text found there, which could be part of a password.
    throw UsageError(fmt::format("profile {}: not valid JSON: {} expected at byte {} (see dbwire(1), PROFILE)",
                                 path_, wanted, offset()));
  }
  size_t offset() const { return static_cast<size_t>(at_ - begin_); }
  void Space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) Step();
  }
  bool Take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    Step();
    return true;
  }
  void Step() { ++at_; }
  void End() {
    Space();
    if (at_ != end_) Bad("the end of the file");
  }
  int Hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ == end_) Bad("four hex digits");
      const char c = *at_;
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) Bad("four hex digits");
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 14, 233.
      v = v * 16 + d;
      Step();
    }
    return v;
  }
  // A string at at_ (its opening quote), decoded into out; returns its length.
  size_t String(char* out, size_t capacity, bool* tooLong) {
    size_t n = 0;
    // Keeps one byte free for the terminator, so a capacity of 256 holds 255 bytes. Beyond that
    // bytes are dropped but parsing goes on, which leaves at_ behind the closing quote and still
    // finds syntax errors.
    auto put = [&](unsigned char c) {
      if (n + 1 < capacity)
        out[n++] = static_cast<char>(c);
      else
        *tooLong = true;
    };
    Step();
    for (;;) {
      if (at_ == end_) Bad("'\"' to end the string");
      const unsigned char c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        Step();
        break;
      }
      if (c < 0x20) Bad("no control character in a string");
      Step();
      if (c != '\\') {
        put(c);
        continue;
      }
      if (at_ == end_) Bad("an escape");
      const char e = *at_;
      Step();
      switch (e) {
        case '"':
        case '\\':
        case '/': put(static_cast<unsigned char>(e)); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
          unsigned cp = static_cast<unsigned>(Hex4());
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (!Take('\\') || !Take('u')) Bad("the second half of a surrogate pair");
            const unsigned low = static_cast<unsigned>(Hex4());
            if (low < 0xDC00 || low >= 0xE000) Bad("the second half of a surrogate pair");
            // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Bad("a first half before the second of a surrogate pair");
          }
          // The code point is stored as UTF-8 in one to four bytes, and each byte counts towards
          // the capacity: U+00E9 becomes C3 A9.
          if (cp < 0x80) {
            put(static_cast<unsigned char>(cp));
          } else if (cp < 0x800) {
            put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
          } else if (cp < 0x10000) {
            put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
          } else {
            put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
          }
          cp = 0;
          break;
        }
        default: Bad("a known escape");
      }
    }
    out[n] = '\0';
    return n;
  }

  const std::string& path_;
  const char* begin_;
  const char* at_;
  const char* end_;
};

// Whether the URL's user part carries a password (user:password@), found
// before any parse makes a copy of it.
bool UrlHasPassword(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  return at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
}

// The URL's texts into the ones not given yet.
void TakeUrlTexts(const std::string& where, const ClientUrl& u, LogonTexts* texts) {
  const std::string* parts[4] = {&u.text1, &u.text2, nullptr, &u.user};
  for (int i = 0; i < 4; ++i) {
    if (!parts[i] || parts[i]->empty() || texts->has(i)) continue;
    if (!texts->set(i, parts[i]->data(), parts[i]->size()))
      throw UsageError(fmt::format("{}: the {} is longer than 31 characters", where, kTextKeys[i]));
  }
  if (!u.mode.empty() && !texts->setMode(u.mode.data(), u.mode.size()))
    throw UsageError(fmt::format("{}: open_mode_text is longer than 31 characters", where));
}

void ReadProfile(const std::string& path, bool needTexts, std::string* server, LogonTexts* texts) {
  WipedBuffer content(kMaxProfileBytes);
  size_t size = 0;
  if (auto refusal = platform::ReadProfileFile(path, content.data(), content.size(), &size))
    throw UsageError(fmt::format("profile {}: not used: {}", path, *refusal));
  WipedBuffer value(256);
  bool seen[6] = {};
  std::string urlText;
  ProfileParser(path, content.data(), size)
      .Parse(value.data(), value.size(), [&](const std::string& key, const char* v, size_t n, bool tooLong) {
        int index = -1;  // 0..3 the texts, 4 the server, 5 the url
        for (int i = 0; i < 4; ++i)
          if (key == kTextKeys[i]) index = i;
        if (key == "server") index = 4;
        if (key == "url") index = 5;
        if (index < 0) throw UsageError(fmt::format("profile {}: unknown key \"{}\"", path, key));
        if (seen[index]) throw UsageError(fmt::format("profile {}: \"{}\" is given twice", path, key));
        seen[index] = true;
        if (seen[4] && seen[5])
          throw UsageError(fmt::format("profile {}: \"server\" and \"url\": one or the other", path));
        if (index == 4 || index == 5) {
          if (tooLong) throw UsageError(fmt::format("profile {}: \"{}\" is too long", path, key));
          if (index == 5) {
            urlText.assign(v, n);
            return;
          }
          if (server->empty()) server->assign(v, n);
          return;
        }
        if (!needTexts || texts->has(index)) return;
        if (tooLong || !texts->set(index, v, n))
          throw UsageError(
              fmt::format("profile {}: \"{}\" is longer than 31 characters", path, kTextKeys[index]));
      });
  if (urlText.empty()) return;
  // After the keys: the profile's own texts come before its URL's.
  const std::string where = fmt::format("profile {}: \"url\"", path);
  const ClientUrl u = ReadUrl(where, urlText);
  if (u.connectTimeout >= 0 || u.timeout >= 0)
    throw UsageError(
        fmt::format("{}: time limits are the command line's (--connect-timeout, --timeout, or --url)", where));
  if (server->empty()) *server = u.address;
  if (needTexts) TakeUrlTexts(where, u, texts);
}

// Why the server text can't be an address, or nothing: what the library
// would refuse (ErrBadAddress) or send to the resolver although it is no
// name (an unclosed bracket), found before any connection is tried.
std::optional<std::string> AddressProblem(const std::string& text) {
  if (text.empty()) return "it is empty";
  std::string port;
  bool hasPort = false;
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return "'[' is not closed by ']'";
    if (close == 1) return "nothing between '[' and ']'";
    if (close + 1 == text.size() || text[close + 1] != ':') return "']' must be followed by ':PORT'";
    // For "[::1]:39421" the bracket closes at index 4, and the port starts two further on, at 6.
    port = text.substr(close + 2);
    hasPort = true;
  } else if (text.find_first_of("[]") != std::string::npos) {
    return "brackets go around an IPv6 address only: [ADDRESS]:PORT";
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // Exactly one colon separates host and port. Two or more without brackets are taken as a bare
    // IPv6 address with no port.
    port = text.substr(text.find(':') + 1);
    hasPort = true;
    if (text[0] == ':') return "no host before ':'";
  }
  if (!hasPort) return std::nullopt;
  // The order matters: std::stoul throws on an empty, non-numeric or too large text, and the tests
  // before it leave one to five digits.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) < 1 || std::stoul(port) > 65535)
    return "the port must be a number from 1 to 65535";
  return std::nullopt;
}

}  // namespace

ClientUrl ReadUrl(const std::string& where, const std::string& text) {
  if (UrlHasPassword(text))
    throw UsageError(
        fmt::format("{}: the password is not taken from a URL (DBWIRE_PASSWORD, the profile's "
                    "\"password\", or the prompt)",
                    where));
  std::error_code ec;
  std::string problem;
  const dbwire::Url url = dbwire::parse_url(text, ec, &problem);
  if (ec) throw UsageError(fmt::format("{}: dbwire URL: {}", where, problem));
  if (url.tls != "disable")
    throw UsageError(fmt::format("{}: tls={}: the library speaks plain TCP only", where, url.tls));
  return {url.address(), url.user, url.text1, url.text2, url.open_mode_text, url.connect_timeout, url.timeout};
}

bool LogonTexts::setMode(const char* text, size_t length) {
  if (length > mode_.size() - 1) return false;
  mode_.fill(0);
  std::memcpy(mode_.data(), text, length);
  return true;
}

bool LogonTexts::set(int i, const char* text, size_t length) {
  // The field has 32 bytes and one stays for the terminator, so 31 fit. The refusal comes before
  // any change, which keeps an earlier text intact.
  if (length > text_[i].size() - 1) return false;
  // Clears the old text first, or a shorter new one would keep its tail: the copy below writes no
  // terminator.
  platform::Wipe(text_[i].data(), text_[i].size());
  std::memcpy(text_[i].data(), text, length);
  given_[i] = true;
  return true;
}

void LogonTexts::Wipe() {
  for (auto& t : text_) platform::Wipe(t.data(), t.size());
  platform::Wipe(mode_.data(), mode_.size());
  given_.fill(false);
}

void LogonTexts::FillBlock(LogonBlock* block) const {
  std::memset(block, 0, sizeof *block);
  block->blockSize = static_cast<int32_t>(sizeof *block);
  block->blockVersion = 4;
  char* fields[4] = {block->logonText1, block->logonText2, block->logonText3, block->logonText4};
  for (int i = 0; i < 4; ++i) std::memcpy(fields[i], text_[i].data(), text_[i].size());
  std::memcpy(block->openModeText, mode_.data(), mode_.size());
}

void LoadSettings(const std::string& serverOption, const std::string& urlOption, const std::string& profilePath,
                  bool needTexts, Settings* out) {
  out->server = serverOption;
  if (!urlOption.empty()) {
    if (!serverOption.empty()) throw UsageError("--server and --url: one or the other");
    const ClientUrl u = ReadUrl("--url", urlOption);
    out->server = u.address;
    if (needTexts) TakeUrlTexts("--url", u, &out->texts);
  }
  if (out->server.empty()) {
    if (const char* s = std::getenv(kServerVariable); s && *s) out->server = s;
  }
  if (needTexts) {
    for (int i = 0; i < 4; ++i) {
      char* v = std::getenv(kTextVariables[i]);
      if (!v) continue;
      const size_t n = std::strlen(v);
      // A text of --url comes first; the variable is blanked all the same.
      const bool fits = out->texts.has(i) || out->texts.set(i, v, n);
      // The value is blanked in the process's own environment (its bytes,
      // which /proc/PID/environ shows too): the fields are its one copy now.
      platform::Wipe(v, n);
      if (!fits) throw UsageError(fmt::format("{} is longer than 31 characters", kTextVariables[i]));
    }
  }
  std::string path = profilePath;
  bool mustExist = !path.empty();
  if (path.empty()) {
    if (const char* p = std::getenv(kProfileVariable); p && *p) {
      path = p;
      mustExist = true;
    } else {
      path = platform::DefaultProfilePath();
    }
  }
  if (!path.empty()) {
    std::error_code ec;
    if (mustExist || std::filesystem::exists(path, ec)) ReadProfile(path, needTexts, &out->server, &out->texts);
  }
  if (out->server.empty()) out->server = kDefaultServer;
  if (auto problem = AddressProblem(out->server))
    throw UsageError(
        fmt::format("server '{}': not an address: {} (host[:port], [IPv6]:port)", out->server, *problem));
}

void PromptForMissing(LogonTexts* texts) {
  // Without both terminals the missing texts simply stay unset; that is no error here.
  if (!platform::IsTerminal(stdin) || !platform::IsTerminal(stderr)) return;
  char answer[256];
  struct Wiper {
    char* p;
    size_t n;
    // Clears the answer on each way out, including the early return and the throw below.
    ~Wiper() { platform::Wipe(p, n); }
  } wiper{answer, sizeof answer};
  // The user text is not secret (the status list shows it); the password is.
  const struct {
    int index;
    const char* prompt;
    // The numbers index kTextKeys: 3 is the user, asked first, and 2 the password. text1 and text2
    // are not prompted for.
    bool hidden;
  } asks[] = {{3, "dbwire: user: ", false}, {2, "dbwire: password: ", true}};
  for (const auto& a : asks) {
    if (texts->has(a.index)) continue;
    const bool ok = a.hidden ? platform::ReadHidden(a.prompt, answer, sizeof answer)
                             : platform::ReadVisible(a.prompt, answer, sizeof answer);
    // A failed read ends the prompting without an error and keeps the texts already entered.
    if (!ok) return;
    if (!texts->set(a.index, answer, std::strlen(answer)))
      throw UsageError(fmt::format("the {} is longer than 31 characters", kTextKeys[a.index]));
  }
}

}  // namespace dbwire::cli
