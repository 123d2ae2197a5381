#!/usr/bin/env bash
# The Debian packages as a user gets them: make them from BUILD (configured
# by packaging/make-deb.sh --build-only), check them with lintian (no
# errors), check their names and dependencies, unpack them with dpkg -x into
# a scratch root, and build and run a program against that root through
# find_package and pkg-config, connected to the packaged test server.
#
#   deb.sh BUILD
#
# Exits 77 (skipped) where dpkg-deb, dpkg-shlibdeps or lintian are missing.
set -euo pipefail
build="$1"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$consumer_source/../.." && pwd)"
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian file:file; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "skipped: ${tool%%:*} is not installed (Debian package ${tool#*:})"
    exit 77
  fi
done
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"
fail() { echo "deb: $*" >&2; exit 1; }

# make-deb.sh fails on a lintian error.
"$source_root/packaging/make-deb.sh" "$build" "$work/debs"

soversion="$(sed -n 's/^CMAKE_PROJECT_VERSION_MAJOR:STATIC=//p' "$build/CMakeCache.txt")"
runtime="libdbwire$soversion"
field() { dpkg-deb -f "$work/debs/$1"_*.deb "$2"; }
for p in "$runtime" libdbwire-dev dbwire-tools; do
  compgen -G "$work/debs/${p}_*.deb" >/dev/null || fail "no package $p"
done
version="$(field "$runtime" Version)"
[ "$(dpkg-deb -c "$work/debs/${runtime}"_*.deb | grep -c 'libdbwire\.so$')" -eq 0 ] ||
  fail "$runtime holds the unversioned link, which belongs to libdbwire-dev"
dpkg-deb -c "$work/debs/libdbwire-dev"_*.deb | grep 'libdbwire\.so -> ' >/dev/null ||
  fail "libdbwire-dev lacks the link libdbwire.so"
for p in libdbwire-dev dbwire-tools; do
  field "$p" Depends | grep -qF "$runtime (= $version)" ||
    fail "$p does not depend on $runtime (= $version): $(field "$p" Depends)"
done
field "$runtime" Depends | grep -q 'libc6' || fail "$runtime has no dependency on libc6 (shlibdeps)"
dpkg-deb --ctrl-tarfile "$work/debs/$runtime"_*.deb | tar xO ./shlibs | grep "^libdbwire $soversion $runtime" >/dev/null ||
  fail "$runtime has no shlibs file for libdbwire.so.$soversion"
for p in "$runtime" libdbwire-dev dbwire-tools; do
  # grep reads the whole listing (no -q): with pipefail, a dpkg-deb cut off
  # by an early exit of grep would fail the check.
  dpkg-deb -c "$work/debs/$p"_*.deb | grep "usr/share/doc/$p/copyright$" >/dev/null || fail "$p has no copyright file"
done

root="$work/root"
for d in "$work"/debs/*.deb; do dpkg -x "$d" "$root"; done
multiarch="$(dirname "$(cd "$root" && find usr/lib -name "libdbwire.so.$soversion" | head -n 1)")"
[ "$multiarch" != "." ] || fail "no libdbwire.so.$soversion under $root/usr/lib"
echo "deb: unpacked into $root; library in /$multiarch"

consumer_build deb "$root/usr" "$root/$multiarch/pkgconfig" "$root"
server_start "$root/usr/bin/dbwire-testserver"
consumer_run deb "$root/$multiarch" "$server_address"
echo "deb: all passed"
