#!/usr/bin/env bash
# The Windows wheels (make test-wheel-windows): made from the MinGW release
# builds (packaging/make-wheel.sh), each opened as pip would install it and
# checked: its name and WHEEL tag (win32, win_amd64), the package with its
# export table and dbwire.dll of the tag's machine type beside the modules,
# the dist-info of the product version with a RECORD that matches every
# file, and the loader's choice: the package's own dbwire.dll first, before
# DBWIRE_LIBRARY and the system's. No Windows Python is at hand here, so the
# DLL is not loaded (the Windows suites under Wine test it).
#
# Like the other Windows tests, it reports "skipped: <reason>" and succeeds
# where the cross compilers are missing, unless DBWIRE_WINDOWS_TESTS=require.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
say() { echo "test-wheel-windows: $*"; }
skip() {
  say "skipped: $*"
  if [ "${DBWIRE_WINDOWS_TESTS:-}" = "require" ]; then
    say "DBWIRE_WINDOWS_TESTS=require, and the test was skipped"
    exit 1
  fi
  exit 0
}
for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
  command -v "$triple-g++-posix" >/dev/null 2>&1 ||
    skip "no cross compiler $triple-g++-posix (Debian package g++-mingw-w64-${triple%%-*})"
done
python=/usr/bin/python3
[ -x "$python" ] || skip "$python is missing"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
WHEEL_PLATFORMS="win32 win_amd64" "$root/packaging/make-wheel.sh" "$work" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; say "make-wheel.sh failed"; exit 1; }
"$python" "$here/wheel_layout.py" "$work"/*.whl
say "no Windows Python here: the wheels' layout and the loader's choice are checked, the DLL is not loaded"
