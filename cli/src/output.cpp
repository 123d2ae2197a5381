#include "output.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "dbwire/support/text.h"
#include "errors.h"
#include "platform.h"

namespace dbwire::cli {

void PrintJson(const Globals& g, const json& j) {
  // Texts from the server need not be UTF-8; such bytes become U+FFFD rather
  // than ending the program.
  std::cout << j.dump(g.compact ? -1 : 2, ' ', false, json::error_handler_t::replace) << '\n';
}

std::string Printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string TableField(Format f, const std::string& text) {
  std::string out;
  if (f == Format::kCsv) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

void PrintTable(const Globals& g, const std::vector<std::string>& heading,
                const std::vector<std::vector<std::string>>& rows) {
  const char separator = g.format == Format::kCsv ? ',' : '\t';
  const bool terminal = platform::IsTerminal(stdout);
  auto line = [&](const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) out += separator;
      out += TableField(g.format, terminal ? Printable(fields[i]) : fields[i]);
    }
    std::cout << out << (g.format == Format::kCsv ? "\r\n" : "\n");
  };
  line(heading);
  for (const auto& r : rows) line(r);
}

std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string Hex(const std::vector<uint8_t>& data) { return support::Hex(data.data(), data.size()); }

void HexDump(const std::vector<uint8_t>& data) {
  for (size_t at = 0; at < data.size(); at += 16) {
    std::string hex, text;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < data.size()) {
        hex += fmt::format("{:02x} ", data[i]);
        text += (data[i] >= 0x20 && data[i] < 0x7f) ? static_cast<char>(data[i]) : '.';
      } else {
        hex += "   ";
      }
      if (i == at + 7) hex += ' ';
    }
    fmt::print("{:08x}  {} |{}|\n", at, hex, text);
  }
}

std::vector<uint8_t> ReadAll(FILE* in, const std::string& name, size_t most) {
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (data.size() + n > most) throw UsageError(fmt::format("{}: more than {} bytes", name, most));
    data.insert(data.end(), buffer, buffer + n);
  }
  if (std::ferror(in)) throw UsageError(fmt::format("{}: read error", name));
  return data;
}

std::vector<uint8_t> ReadFile(const std::string& path, size_t most) {
  if (path == "-") return ReadAll(stdin, "standard input", most);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw UsageError(fmt::format("{}: {}", path, std::strerror(errno)));
  return ReadAll(f.get(), path, most);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  if (path == "-") {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size())
      throw UsageError("standard output: write error");
    std::fflush(stdout);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) throw UsageError(fmt::format("{}: cannot be written", path));
}

}  // namespace dbwire::cli
