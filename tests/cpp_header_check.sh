#!/usr/bin/env bash
# include/dbwire.hpp on its own, as an application compiles it: C++17 with
# -Wall -Wextra -Werror (and -pedantic, -Wshadow, -Wconversion) under g++ and
# clang++, including nothing but the public headers and the standard
# library; and a wrapper for every export of the export list.
#
#   cpp_header_check.sh SOURCE BUILD CXX [CXX ...]
#
# A compiler that is not installed is reported and left out; with none left
# the check is skipped (exit 77).
set -euo pipefail
source_root="$1" build="$2"
shift 2
header="$source_root/include/dbwire.hpp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "cpp_header_check: $*" >&2; exit 1; }

# Its own includes: the public headers and standard headers only.
while read -r line; do
  case "$line" in
    '#include "dbwire.h"' | '#include "dbwire_result.h"' | '#include "dbwire_version.h"' | \
      '#include "dbwire_throwing.hpp"') ;;
    '#include <'*'>') ;;
    *) fail "dbwire.hpp includes something other than the public and standard headers: $line" ;;
  esac
done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$header" | sed 's/^[[:space:]]*//')

# Every export has a call in it.
not_yet=""
missing=""
for name in $(cat "$build/generated/exports.txt"); do
  case " $not_yet " in *" $name "*) continue ;; esac
  grep -q "::$name(\|::$name\b" "$header" || missing="$missing $name"
done
[ -z "$missing" ] || fail "no wrapper for:$missing"

cat > "$work/probe.cpp" <<'CPP'
// An application's first line: the C++ header alone.
#include "dbwire.hpp"
int probe(dbwire::Client& c) {
  std::error_code ec;
  c.unlock_records(ec);
  dbwire::Block b = c.find_blob(1);
  return static_cast<int>(b.size()) + static_cast<int>(dbwire::is_server_status(ec));
}
CPP
ran=0
for cxx in "$@"; do
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "cpp_header_check: $cxx is not installed: left out"
    continue
  fi
  flags=(-std=c++17 -Wall -Wextra -Werror -pedantic -Wshadow -Wconversion -I"$source_root/include" -I"$build/include")
  "$cxx" "${flags[@]}" -c "$work/probe.cpp" -o "$work/probe.o" || fail "$cxx -std=c++17 does not compile dbwire.hpp cleanly"
  # -MM lists the headers outside the system's folders that the probe reads.
  "$cxx" "${flags[@]}" -MM "$work/probe.cpp" | tr -d '\\' | tr ' ' '\n' | sed '/^$/d;/:$/d' > "$work/deps"
  while read -r dep; do
    case "$(basename "$dep")" in
      probe.cpp | dbwire.hpp | dbwire.h | dbwire_result.h | dbwire_version.h | dbwire_throwing.hpp) ;;
      *) fail "with $cxx, dbwire.hpp reads $dep" ;;
    esac
  done < "$work/deps"
  echo "cpp_header_check: $cxx: dbwire.hpp builds alone as C++17, reading the public headers only"
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "skipped: none of the compilers $* is installed"; exit 77; }
