#!/usr/bin/env bash
# make deb: a release build for the system prefix /usr (so the library goes
# to Debian's multiarch folder, e.g. /usr/lib/x86_64-linux-gnu) and, from its
# install components, three Debian packages in build/packages:
#   libdbwire<soname>  libdbwire-dev  dbwire-tools
# then lintian on them where it is installed (errors fail; warnings are shown).
#
#   packaging/make-deb.sh [--build-only] [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR defaults to build/deb, OUT_DIR to build/packages. --build-only
# configures and builds, and makes no package (the tests share that build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
build="${1:-$root/build/deb}"
out="${2:-$root/build/packages}"

say() { echo "deb: $*"; }
need() {  # program, Debian package
  if ! command -v "$1" >/dev/null 2>&1; then
    say "$1 is missing (Debian package $2)" >&2
    exit 1
  fi
}
need cmake cmake
if [ "$build_only" -eq 0 ]; then
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  need file file
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDBWIRE_PACKAGE_DEB=ON -DDBWIRE_TEST_HOOKS=OFF -DBUILD_TESTING=OFF -DDBWIRE_BUILD_TESTS=OFF \
  -DDBWIRE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
[ "$build_only" -eq 1 ] && exit 0

mkdir -p "$out"
# CPack stages each component under OUT_DIR/_CPack_Packages; only the .debs stay.
staging="$out/_CPack_Packages"
rm -rf "$staging"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$out" >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log" >&2
  say "cpack failed" >&2
  exit 1
}
rm -rf "$staging"
mapfile -t debs < <(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$build/cpack.log" | sort)
[ "${#debs[@]}" -gt 0 ] || { say "cpack made no package" >&2; exit 1; }
for d in "${debs[@]}"; do
  printf 'deb: %s (%s bytes)\n' "$d" "$(stat -c %s "$d")"
  dpkg-deb -c "$d" | awk '$1 !~ /^d/ { print "  " $6 ($7 ? " " $7 " " $8 : "") }'
done
if command -v lintian >/dev/null 2>&1; then
  rc=0
  report="$(lintian --fail-on error "${debs[@]}" 2>&1)" || rc=$?
  # As root lintian adds "running with root privileges is not recommended".
  printf '%s\n' "$report" | grep -v 'root privileges' || true
  if [ "$rc" -ne 0 ]; then
    say "lintian reports errors (above)" >&2
    exit 1
  fi
  say "lintian: no errors"
else
  say "lintian is not installed (Debian package lintian): packages not checked"
fi
