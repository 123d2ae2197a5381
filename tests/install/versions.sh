#!/usr/bin/env bash
# One version everywhere: the project's major.minor.patch is what the CMake
# package version file, dbwire.pc, dbwire_version.h, debian/changelog,
# `dbwire version` (headers, and the library read back at run time), the
# Python package's __version__ and the dist-info of its wheels and of the
# Debian package (packaging/wheel.py writes both) give.
# The file version's fourth part belongs to the Windows resource only.
#
#   versions.sh BUILD
set -euo pipefail
build="$1"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$consumer_source/../.." && pwd)"
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"
fail() { echo "versions: $*" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
echo "versions: the project's is $version"

cmake --install "$build" --prefix "$work/p" --component dev >/dev/null
config_version="$(find "$work/p" -name dbwireConfigVersion.cmake)"
pc="$(find "$work/p" -name dbwire.pc)"
header="$work/p/include/dbwire_version.h"
changelog="$source_root/debian/changelog"
check() {  # what, the text it gives
  [ "$2" = "$version" ] || fail "$1 says '$2', not $version"
  echo "versions: $1: $2"
}
check "the CMake package version file" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$config_version")"
check dbwire.pc "$(sed -n 's/^Version: //p' "$pc")"
check dbwire_version.h "$(sed -n 's/^#define DBWIRE_VERSION_STRING "\(.*\)"$/\1/p' "$header")"
check "debian/changelog (upstream part)" "$(sed -n '1s/^[^ ]* (\([^-)]*\)-[^)]*).*/\1/p' "$changelog")"

python=/usr/bin/python3
if [ -x "$python" ]; then
  check "the Python package's __version__" \
    "$(PYTHONPATH="$source_root/python/src" "$python" -c 'import dbwire; print(dbwire.__version__)')"
  "$python" "$source_root/packaging/wheel.py" --dist-info "$work/site" >/dev/null
  check "the Python package's dist-info (wheel, Debian package)" \
    "$(sed -n 's/^Version: //p' "$work"/site/dbwire-*.dist-info/METADATA)"
  check "the Python package's dist-info name" "$(basename "$work"/site/dbwire-*.dist-info .dist-info | sed 's/^dbwire-//')"
  # The setuptools build (pip install ./python) reads the same file.
  grep -q 'version = { attr = "dbwire._version.VERSION" }' "$source_root/python/pyproject.toml" ||
    fail "python/pyproject.toml does not take its version from dbwire._version"
else
  echo "versions: no $python: the Python package's version not checked"
fi

cli="$build/cli/dbwire"
if [ -x "$cli" ]; then
  server_start "$build/testserver/dbwire-testserver"
  out="$("$cli" --server "$server_address" version)" || fail "dbwire version failed: $out"
  [[ "$out" =~ ^library\ ([0-9.]+)\ \(headers\ ([0-9.]+)\) ]] || fail "dbwire version: unexpected '$out'"
  check "dbwire version (headers)" "${BASH_REMATCH[2]}"
  check "dbwire version (library)" "${BASH_REMATCH[1]}"
else
  echo "versions: no $cli (the tools are not built): dbwire version not checked"
fi
echo "versions: all agree"
