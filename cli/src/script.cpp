/*
 * Cuts command lines into words and supplies those lines from a stream or a terminal behind one
 * interface. A caller picks a source through StreamLines or TerminalLines, pulls lines with Next
 * until it returns nothing, and can hand each one to SplitLine. The terminal source is chosen at
 * compile time: a line editor when DBWIRE_CLI_LIBEDIT is defined, otherwise a prompt written in
 * front of the plain stream reader.
 */
#include "script.h"

#include <cstdlib>

#ifdef DBWIRE_CLI_LIBEDIT
#include <editline/readline.h>
#endif

#include "errors.h"

namespace dbwire::cli {

std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that quotes with nothing between them still make a word:
  // log '' x gives three words, the second one empty.
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Within a word # is an ordinary character: a#b stays one word.
    if (c == '#' && !inWord) break;
    inWord = true;
    if (c == '\\') {
      if (++i < line.size()) word += line[i];
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) throw UsageError("unclosed ' in the line");
      word.append(line, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) throw UsageError("unclosed \" in the line");
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word += line[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

namespace {

class Stream : public LineSource {
 public:
  explicit Stream(FILE* in) : in_(in) {}
  std::optional<std::string> Next() override {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(in_)) != EOF) {
      // Set even by a lone line end: an empty line comes back as an empty text, and a last line
      // without a line end is still returned.
      any = true;
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    if (!any) return std::nullopt;
    return line;
  }

 private:
  FILE* in_;
};

#ifdef DBWIRE_CLI_LIBEDIT
class Edited : public LineSource {
 public:
  explicit Edited(const char* prompt) : prompt_(prompt) {
    // The editor's own output goes where the prompt goes, so that standard
    // output keeps only results.
    rl_outstream = stderr;
    using_history();
  }
  std::optional<std::string> Next() override {
    char* text = readline(prompt_);
    if (text == nullptr) return std::nullopt;
    std::string line(text);
    // readline hands over a text from malloc, so it is released with free once it has been copied.
    std::free(text);
    // Lines hold subcommands only: logon texts never come from them (the
    // password prompt reads the terminal itself), so the history never
    // holds one.
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    return line;
  }

 private:
  const char* prompt_;
};
#else

class Prompted : public LineSource {
 public:
  explicit Prompted(const char* prompt) : prompt_(prompt), in_(stdin) {}
  std::optional<std::string> Next() override {
    std::fputs(prompt_, stderr);
    std::fflush(stderr);
    return in_.Next();
  }

 private:
  const char* prompt_;
  Stream in_;
};
#endif

}  // namespace

std::unique_ptr<LineSource> StreamLines(FILE* in) { return std::make_unique<Stream>(in); }

std::unique_ptr<LineSource> TerminalLines(const char* prompt) {
#ifdef DBWIRE_CLI_LIBEDIT
  return std::make_unique<Edited>(prompt);
#else
  return std::make_unique<Prompted>(prompt);
#endif
}

bool HaveLineEditing() {
#ifdef DBWIRE_CLI_LIBEDIT
  return true;
#else
  return false;
#endif
}

}  // namespace dbwire::cli
