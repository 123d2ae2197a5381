# The libraries of the tools (CLI11 for arguments, nlohmann-json for JSON, fmt
# for formatting), from Debian's packages. All three are header-only here, so
# the MinGW builds use the very headers of the native build: their folders are
# linked into one include folder of this build, which the cross compiler can
# take without also seeing the host's C library headers in /usr/include.
#
# The libraries' code is compiled once, in support/deps/deps.cpp: fmt's
# functions (the tools build without FMT_HEADER_ONLY) and nlohmann-json's
# value type (dbwire/deps/json.h declares it extern), so that a change to one
# file of a tool rebuilds that file and not the libraries with it.
#
# Gives the static library dbwire_tool_deps and DBWIRE_TOOL_DEPS_FOUND; where
# a library is missing, the tools are left out with a word (make demo and an
# embedding project need none of them; tools/install-deps installs them).
include_guard(GLOBAL)

set(DBWIRE_TOOL_DEPS_FOUND TRUE)
set(_tool_include "${PROJECT_BINARY_DIR}/tool-include")
file(MAKE_DIRECTORY "${_tool_include}")
foreach(_dep IN ITEMS "CLI/CLI.hpp|CLI|libcli11-dev" "nlohmann/json.hpp|nlohmann|nlohmann-json3-dev"
                      "fmt/format.h|fmt|libfmt-dev")
  string(REPLACE "|" ";" _dep "${_dep}")
  list(GET _dep 0 _header)
  list(GET _dep 1 _folder)
  list(GET _dep 2 _package)
  string(MAKE_C_IDENTIFIER "DBWIRE_TOOL_${_folder}_INCLUDE" _var)
  find_path(${_var} "${_header}" PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${_var})
    message(STATUS "dbwire: ${_header} not found (Debian package ${_package}): the tools are left out")
    set(DBWIRE_TOOL_DEPS_FOUND FALSE)
  elseif(NOT EXISTS "${_tool_include}/${_folder}")
    file(CREATE_LINK "${${_var}}/${_folder}" "${_tool_include}/${_folder}" SYMBOLIC)
  endif()
endforeach()

if(DBWIRE_TOOL_DEPS_FOUND AND NOT TARGET dbwire_tool_deps)
  add_library(dbwire_tool_deps STATIC ${PROJECT_SOURCE_DIR}/support/deps/deps.cpp
                                      ${PROJECT_SOURCE_DIR}/support/deps/include/dbwire/deps/json.h)
  target_include_directories(dbwire_tool_deps SYSTEM PUBLIC "${_tool_include}")
  target_include_directories(dbwire_tool_deps PUBLIC ${PROJECT_SOURCE_DIR}/support/deps/include)
  target_compile_features(dbwire_tool_deps PUBLIC cxx_std_20)
endif()

# dbwire_tool_precompile(<target> [SKIP <source>...]): the target's files
# start from the precompiled dbwire/deps/pch.h (fmt and nlohmann-json parsed
# once for the target); the SKIP files (those that use neither) do not.
function(dbwire_tool_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 _pch "" "" "SKIP")
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/support/deps/include/dbwire/deps/pch.h>")
  if(_pch_SKIP)
    set_source_files_properties(${_pch_SKIP} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
