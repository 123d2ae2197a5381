#!/usr/bin/env bash
# The Windows zips as a user gets them (make test-package-windows): make them
# (packaging/package-windows.sh), unpack each into a scratch folder, build
# the consumer program against it with the MinGW-w64 cross compiler through
# find_package and through pkg-config, and run both under Wine against the
# zip's own test server (bin/dbwire-testserver.exe, with its demo store), and
# the C++ example (dbwire.hpp) built the same two ways.
#
# Like the other Windows tests, it reports "skipped: <reason>" and succeeds
# where the cross compilers or Wine are missing, unless
# DBWIRE_WINDOWS_TESTS=require.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
say() { echo "test-package-windows: $*"; }
skip() {
  say "skipped: $*"
  if [ "${DBWIRE_WINDOWS_TESTS:-}" = "require" ]; then
    say "DBWIRE_WINDOWS_TESTS=require, and the test was skipped"
    exit 1
  fi
  exit 0
}

if [ "${1:-}" != "--inside" ]; then
  for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
    command -v "$triple-g++-posix" >/dev/null 2>&1 ||
      skip "no cross compiler $triple-g++-posix (Debian package g++-mingw-w64-${triple%%-*})"
  done
  for tool in wine wineserver wineboot; do
    command -v "$tool" >/dev/null 2>&1 || skip "Wine is not installed ($tool not found)"
  done
  command -v pkg-config >/dev/null 2>&1 || skip "pkg-config is not installed"
  "$root/packaging/package-windows.sh" >/dev/null
  # The runs need a Wine prefix of their own, which tools/wine-ctest makes.
  exec "$root/tools/wine-ctest" --exec "$0" --inside
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/build/mingw-x64-release/CMakeCache.txt")"
failures=0
for arch in i686 x64; do
  case "$arch" in
    i686) platform=win32 cmd='C:\windows\syswow64\cmd.exe' ;;
    x64) platform=win64 cmd='C:\windows\system32\cmd.exe' ;;
  esac
  name="dbwire-$version-$platform"
  zip="$root/build/packages/$name.zip"
  [ -f "$zip" ] || { say "$arch: FAILED: no $zip"; failures=$((failures + 1)); continue; }
  # Only a program that really ran gives exit code 7 back.
  rc=0
  timeout 120 wine "$cmd" /c exit 7 </dev/null >/dev/null 2>&1 || rc=$?
  if [ "$rc" -ne 7 ]; then
    say "$arch: skipped: this Wine cannot run $arch programs"
    [ "${DBWIRE_WINDOWS_TESTS:-}" = "require" ] && failures=$((failures + 1))
    continue
  fi

  unpacked="$work/$arch"
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "$zip")
  prefix="$unpacked/$name"
  consumer="$work/consumer-$arch"
  if ! PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
      cmake -S "$here" -B "$consumer" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" \
        -Ddbwire_DIR="$prefix/lib/cmake/dbwire" >"$consumer.log" 2>&1 ||
     ! cmake --build "$consumer" >>"$consumer.log" 2>&1; then
    cat "$consumer.log"
    say "$arch: FAILED: the consumer does not build against $name.zip"
    failures=$((failures + 1))
    continue
  fi

  # The zip's test server, on an ephemeral loopback port.
  portfile="$work/port-$arch"
  "$root/tools/wine-run" "$prefix/bin/dbwire-testserver.exe" --demo --port 0 \
    --port-file "$(winpath "$portfile")" --max-seconds 120 >"$work/server-$arch.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$portfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$portfile" ]; then
    cat "$work/server-$arch.log"
    say "$arch: FAILED: the zip's dbwire-testserver.exe did not start"
    failures=$((failures + 1))
    continue
  fi
  address="127.0.0.1:$(tr -d '\r\n' <"$portfile")"

  ok=1
  for program in consumer_cmake consumer_pkgconfig quickstart_cpp_cmake quickstart_cpp_pkgconfig; do
    say "$arch: $program.exe $address"
    # dbwire.dll is found in the zip's bin folder only.
    "$root/tools/wine-run" --dll-dir "$prefix/bin" "$consumer/$program.exe" "$address" </dev/null | tr -d '\r' || ok=0
  done
  # The same program, unchanged, traced and counted through the environment
  # alone (the variables reach it through Wine as through any Windows
  # environment).
  trace="$work/trace-$arch.txt" stats="$work/stats-$arch.txt"
  DBWIRE_TRACE="$(winpath "$trace")" DBWIRE_STATS="$(winpath "$stats")" \
    "$root/tools/wine-run" --dll-dir "$prefix/bin" "$consumer/consumer_cmake.exe" "$address" </dev/null >/dev/null || ok=0
  if grep -q ' Connect handler 0 > OpHello (105)' "$trace" 2>/dev/null &&
     grep -q '^Connect  *1 ' "$stats" 2>/dev/null; then
    say "$arch: the trace and the statistics came from the environment alone"
  else
    cat "$trace" "$stats" 2>/dev/null
    say "$arch: FAILED: no trace or statistics from DBWIRE_TRACE / DBWIRE_STATS"
    ok=0
  fi
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  # The zip's dbwire-stamp reads the zip's DLL: the server version and the
  # product version, which is the zip's.
  stamp="$("$root/tools/wine-run" "$prefix/bin/dbwire-stamp.exe" "$(winpath "$prefix/bin/dbwire.dll")" </dev/null |
           tr -d '\r')" || ok=0
  if grep -q '^  server version   [0-9]*\.[0-9]*\.[0-9]*\.[0-9]* ' <<<"$stamp" &&
     grep -q "^  product version  $version\.0\$" <<<"$stamp"; then
    say "$arch: dbwire-stamp.exe reads the zip's dbwire.dll"
  else
    echo "$stamp"
    say "$arch: FAILED: dbwire-stamp.exe does not show the zip's DLL's versions"
    ok=0
  fi
  if [ "$ok" -eq 1 ]; then
    say "$arch: passed"
  else
    say "$arch: FAILED: a consumer program failed under Wine"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
