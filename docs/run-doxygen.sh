#!/usr/bin/env bash
# The API reference (make docs, and the test docs_no_warnings): Doxygen over
# the public headers (the generated dbwire_version.h from BUILD) and
# docs/behaviours.md, into OUT/html. Any warning fails it, and so does an
# export without an entry of its own or a broken local link
# (docs/check-reference.py).
#
#   docs/run-doxygen.sh BUILD [OUT]
#
# Exits 77 (skipped) where doxygen is not installed.
set -euo pipefail
source_root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: run-doxygen.sh BUILD [OUT]}" && pwd)"
out="${2:-$source_root/build/docs}"
if ! command -v doxygen >/dev/null 2>&1; then
  echo "skipped: doxygen is not installed (Debian package doxygen)"
  exit 77
fi
header="$build/include/dbwire_version.h"
[ -f "$header" ] || { echo "docs: $header is missing: configure $build first" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out/warnings.log"
DBWIRE_SOURCE="$source_root" DBWIRE_BUILD="$build" DBWIRE_DOCS_OUT="$out" \
DBWIRE_VERSION="$(sed -n 's/^#define DBWIRE_VERSION_STRING "\(.*\)"$/\1/p' "$header")" \
  doxygen "$source_root/docs/Doxyfile"
if [ -s "$out/warnings.log" ]; then
  cat "$out/warnings.log" >&2
  echo "docs: doxygen warned $(wc -l <"$out/warnings.log") time(s) (above)" >&2
  exit 1
fi
python3 "$source_root/docs/check-reference.py" "$build" "$out"
echo "docs: $out/html/index.html"
