#include "logon.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "platform.h"

namespace dbwire::cli {

namespace {

// Wipes every string of a parsed profile before the JSON value goes.
void WipeStrings(nlohmann::json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    platform::Wipe(s.data(), s.size());
  } else if (j.is_structured()) {
    for (auto& v : j) WipeStrings(v);
  }
}

struct WipedString {
  std::string text;
  ~WipedString() { platform::Wipe(text.data(), text.size()); }
};

void ReadProfile(const std::string& path, bool needTexts, std::string* server, LogonTexts* texts) {
  if (auto refusal = platform::ProfileRefusal(path))
    throw UsageError(fmt::format("profile {}: not used: {}", path, *refusal));
  WipedString content;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(fmt::format("profile {}: cannot be read", path));
    content.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  nlohmann::json j = nlohmann::json::parse(content.text, nullptr, /*allow_exceptions=*/false);
  struct Wiper {
    nlohmann::json& j;
    ~Wiper() { WipeStrings(j); }
  } wiper{j};
  if (!j.is_object())
    throw UsageError(fmt::format("profile {}: not a JSON object (see dbwire(1), PROFILE)", path));
  for (const auto& [key, value] : j.items()) {
    bool known = key == "server";
    for (int i = 0; i < 4; ++i) known = known || key == kTextKeys[i];
    if (!known) throw UsageError(fmt::format("profile {}: unknown key \"{}\"", path, key));
    if (!value.is_string()) throw UsageError(fmt::format("profile {}: \"{}\" must be a string", path, key));
  }
  if (j.contains("server") && server->empty()) *server = j["server"].get_ref<const std::string&>();
  if (!needTexts) return;
  for (int i = 0; i < 4; ++i) {
    if (texts->has(i) || !j.contains(kTextKeys[i])) continue;
    const auto& s = j[kTextKeys[i]].get_ref<const std::string&>();
    if (!texts->set(i, s.data(), s.size()))
      throw UsageError(fmt::format("profile {}: \"{}\" is longer than 31 characters", path, kTextKeys[i]));
  }
}

}  // namespace

bool LogonTexts::set(int i, const char* text, size_t length) {
  if (length > text_[i].size() - 1) return false;
  platform::Wipe(text_[i].data(), text_[i].size());
  std::memcpy(text_[i].data(), text, length);
  given_[i] = true;
  return true;
}

void LogonTexts::Wipe() {
  for (auto& t : text_) platform::Wipe(t.data(), t.size());
  given_.fill(false);
}

void LogonTexts::FillBlock(LogonBlock* block) const {
  std::memset(block, 0, sizeof *block);
  block->blockSize = static_cast<int32_t>(sizeof *block);
  block->blockVersion = 4;
  char* fields[4] = {block->logonText1, block->logonText2, block->logonText3, block->logonText4};
  for (int i = 0; i < 4; ++i) std::memcpy(fields[i], text_[i].data(), text_[i].size());
}

void LoadSettings(const std::string& serverOption, const std::string& profilePath, bool needTexts,
                  Settings* out) {
  out->server = serverOption;
  if (out->server.empty()) {
    if (const char* s = std::getenv(kServerVariable); s && *s) out->server = s;
  }
  if (needTexts) {
    for (int i = 0; i < 4; ++i) {
      const char* v = std::getenv(kTextVariables[i]);
      if (v && !out->texts.set(i, v, std::strlen(v)))
        throw UsageError(fmt::format("{} is longer than 31 characters", kTextVariables[i]));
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
    std::ifstream probe(path);
    if (probe) {
      probe.close();
      ReadProfile(path, needTexts, &out->server, &out->texts);
    } else if (mustExist) {
      throw UsageError(fmt::format("profile {}: cannot be read", path));
    }
  }
  if (out->server.empty()) out->server = kDefaultServer;
}

void PromptForMissing(LogonTexts* texts) {
  if (!platform::IsTerminal(stdin) || !platform::IsTerminal(stderr)) return;
  char answer[256];
  struct Wiper {
    char* p;
    size_t n;
    ~Wiper() { platform::Wipe(p, n); }
  } wiper{answer, sizeof answer};
  // The user text is not secret (the status list shows it); the password is.
  const struct {
    int index;
    const char* prompt;
    bool hidden;
  } asks[] = {{3, "dbwire: user: ", false}, {2, "dbwire: password: ", true}};
  for (const auto& a : asks) {
    if (texts->has(a.index)) continue;
    const bool ok = a.hidden ? platform::ReadHidden(a.prompt, answer, sizeof answer)
                             : platform::ReadVisible(a.prompt, answer, sizeof answer);
    if (!ok) return;
    if (!texts->set(a.index, answer, std::strlen(answer)))
      throw UsageError(fmt::format("the {} is longer than 31 characters", kTextKeys[a.index]));
  }
}

}  // namespace dbwire::cli
