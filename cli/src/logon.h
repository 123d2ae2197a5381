// Where the client finds the server and the four logon texts: the command
// line names the server only; the texts come from the environment, a profile
// file (mode 0600) or a prompt, and are never printed, never taken from the
// command line and wiped once the logon is done.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dbwire.h"

namespace dbwire::cli {

// The environment variables, in the order of the LogonBlock's four texts.
inline constexpr const char* kTextVariables[4] = {"DBWIRE_TEXT1", "DBWIRE_TEXT2", "DBWIRE_PASSWORD",
                                                  "DBWIRE_USER"};
// The same texts' keys in a profile file.
inline constexpr const char* kTextKeys[4] = {"text1", "text2", "password", "user"};
inline constexpr const char* kServerVariable = "DBWIRE_SERVER";
inline constexpr const char* kProfileVariable = "DBWIRE_PROFILE";
inline constexpr const char* kDefaultServer = "127.0.0.1:39421";

// Each text at most 31 characters, as the LogonBlock's fields hold them. The
// memory is wiped when the object goes.
class LogonTexts {
 public:
  LogonTexts() = default;
  LogonTexts(const LogonTexts&) = delete;
  LogonTexts& operator=(const LogonTexts&) = delete;
  ~LogonTexts() { Wipe(); }

  bool has(int i) const { return given_[i]; }
  const char* get(int i) const { return text_[i].data(); }
  const char* mode() const { return mode_.data(); }
  // False when the text is too long for the block (nothing is kept then).
  bool set(int i, const char* text, size_t length);
  void Wipe();
  // The open-mode text of the block (from a connection URL); false when too long.
  bool setMode(const char* text, size_t length);
  // The block for InitUserEx; the caller wipes it after use.
  void FillBlock(LogonBlock* block) const;

 private:
  std::array<std::array<char, 32>, 4> text_{};
  std::array<bool, 4> given_{};
  std::array<char, 32> mode_{};
};

struct Settings {
  std::string server;  // as given to Connect: host[:port], [v6]:port
  LogonTexts texts;
};

// The server from the command line (--server, or --url's host and port),
// else $DBWIRE_SERVER, else the profile's ("server", or "url"), else
// 127.0.0.1:39421; the texts from --url, else the environment, else the
// profile. profilePath: --profile (must exist), or empty for $DBWIRE_PROFILE
// or the default path (used only when it exists). Throws UsageError on a URL
// or a profile that can't be used.
void LoadSettings(const std::string& serverOption, const std::string& urlOption, const std::string& profilePath,
                  bool needTexts, Settings* out);

// A connection URL as the client takes it (dbwire.hpp's parse_url; what the
// client cannot apply is a usage error): where names --url or the profile
// in the messages. The password is never taken from a URL: --url is on the
// command line, which other users see, and a profile has its own
// "password" key.
struct ClientUrl {
  std::string address;
  std::string user, text1, text2, mode;
  double connectTimeout = -1, timeout = -1;  // seconds; negative: not given
};
ClientUrl ReadUrl(const std::string& where, const std::string& text);

// Asks for the user and the password texts that are still missing, when a
// person is at a terminal (standard input and error both terminals).
void PromptForMissing(LogonTexts* texts);

}  // namespace dbwire::cli
