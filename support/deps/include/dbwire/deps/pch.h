// The precompiled header of the tools whose files build JSON or format text
// (dbwire_tool_precompile in cmake/ToolDeps.cmake): the parsed declarations of
// fmt, nlohmann-json and the standard headers they bring, read once per tool
// rather than once per file. CLI11 is not in it: its globals would be
// compiled into every file; only the file that reads the options includes it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbwire/deps/json.h"
