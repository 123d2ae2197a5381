// How the subcommands print and what they read and write: JSON, tables,
// texts from the server made safe for a terminal, hex dumps, and files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dbwire/deps/json.h"
#include "session.h"

namespace dbwire::cli {

using json = nlohmann::json;

void PrintJson(const Globals& g, const json& j);

// A text from the server, safe to print on a terminal: control characters
// (which could move the cursor or change colours) become '?'.
std::string Printable(std::string_view s);

// One field of a CSV (RFC 4180: quoted when it holds a comma, a quote or a
// line end, quotes doubled) or TSV line (tab, line ends and backslash as \t,
// \n, \r, \\).
std::string TableField(Format f, const std::string& text);

// A heading line and the rows, in the --format chosen (csv or tsv); the
// server's texts as they are, unless they go to a terminal.
void PrintTable(const Globals& g, const std::vector<std::string>& heading,
                const std::vector<std::vector<std::string>>& rows);

// A zero-terminated text inside a fixed field, never read beyond it.
std::string Field(const char* field, size_t size);

std::string Hex(const std::vector<uint8_t>& data);
void HexDump(const std::vector<uint8_t>& data);

// A stream read whole, at most `most` bytes (UsageError beyond, named `name`).
std::vector<uint8_t> ReadAll(FILE* in, const std::string& name, size_t most);
// A file ("-": standard input) read whole.
std::vector<uint8_t> ReadFile(const std::string& path, size_t most);
// A file ("-": standard output) written whole.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace dbwire::cli
