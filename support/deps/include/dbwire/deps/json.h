// nlohmann-json for the tools, its value type compiled once (in deps.cpp)
// rather than in every file that builds or prints JSON.
#pragma once

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
