// Scripted replies and a request log for dbwire-testserver, so that a user can
// shape the server's answers and check what an application sent without
// writing C++. The formats are described in testserver/README.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dbwire/testserver.h"

namespace dbwire::testserver::rules {

// Limits on a rules file, so that a mistaken file can't take all memory.
inline constexpr size_t kMaxRules = 10000;
inline constexpr size_t kMaxPayloadBytes = 256u * 1024u * 1024u;  // all payloads of a file together

struct Rule {
  size_t line = 0;  // in the rules file, for messages
  int32_t opcode = 0;
  std::optional<int32_t> param1, param2, param3;
  std::vector<uint8_t> payloadPrefix;
  Reply reply;
  bool once = false;
};

// The rules of one file, in file order. Thread-safe: connections ask at once.
class RuleSet {
 public:
  explicit RuleSet(std::vector<Rule> rules) : rules_(std::move(rules)), used_(rules_.size()) {}

  // The reply of the first rule that matches (a "once" rule only the first
  // time), or nothing, so that the request falls through to the defaults.
  std::optional<Reply> Match(const Request& rq);
  size_t size() const { return rules_.size(); }

 private:
  std::vector<Rule> rules_;
  std::vector<bool> used_;
  std::mutex mu_;
};

// Reads a rules file (one JSON object per line; blank lines and lines
// starting with '#' are skipped). On a mistake returns null and puts
// "FILE:LINE: what is wrong" in *error.
std::unique_ptr<RuleSet> Load(const std::string& path, std::string* error);

// Writes every request and the reply chosen for it as one JSON line.
class Recorder {
 public:
  // payloadBytes: how many leading bytes of each payload are written (in hex).
  Recorder(FILE* out, size_t payloadBytes) : out_(out), payloadBytes_(payloadBytes) {}
  void Write(const Request& rq, const Reply& reply);
  // True once a line could not be written in full (a full disk, a closed
  // pipe); the first such failure is also told on standard error.
  bool failed() const;

 private:
  FILE* out_;
  size_t payloadBytes_;
  mutable std::mutex mu_;
  bool failed_ = false;
};

}  // namespace dbwire::testserver::rules
