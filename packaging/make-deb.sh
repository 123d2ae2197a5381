#!/usr/bin/env bash
# make deb: the Debian packages from the debian/ folder, built by
# dpkg-buildpackage (debhelper over CMake) in a copy of the source tree, so
# that the tree itself stays clean, then checked with lintian. The binary
# packages, with the .changes and .buildinfo files, end up in OUT_DIR:
#   libdbwire1  libdbwire-dev  dbwire-tools  libdbwire-doc  python3-dbwire
#   and the -dbgsym packages of the first and the third
#
#   packaging/make-deb.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR (default build/deb) holds the copy of the tree and the build;
# OUT_DIR defaults to build/packages. lintian --pedantic -I runs where it is
# installed: an error or a warning fails. No tag is overridden today; an
# override, where one is ever needed, goes to debian/<package>.lintian-overrides
# with the reason beside it, and is shown here (O:).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
build="$(realpath -m "${1:-$root/build/deb}")"
out="$(realpath -m "${2:-$root/build/packages}")"

say() { echo "deb: $*"; }
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper cmake:cmake; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    say "${tool%%:*} is missing (Debian package ${tool#*:}; tools/install-deps installs it)" >&2
    exit 1
  fi
done

source_name="$(sed -n '1s/^\([^ ]*\) .*/\1/p' "$root/debian/changelog")"
upstream="$(sed -n '1s/^[^ ]* (\([^-)]*\).*/\1/p' "$root/debian/changelog")"
tree="$build/$source_name-$upstream"
rm -rf "$build"
mkdir -p "$tree" "$out"

# The tree as it is checked out, with what is changed but not committed, and
# without build folders (git's list where this is a git tree).
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$tree" -xf -
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi

say "dpkg-buildpackage -us -uc -b in $tree (log: $build/build.log)"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -us -uc -b) >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  say "dpkg-buildpackage failed (the end of its log is above)" >&2
  exit 1
fi

changes="$(ls "$build"/*.changes)"
mapfile -t made < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* [^ ]* [^ ]* //p' "$changes")
rm -f "$out/${source_name}_"*.changes "$out/${source_name}_"*.buildinfo
for f in "${made[@]}"; do
  case "$f" in *.deb) rm -f "$out/${f%%_*}_"*.deb ;; esac
done
for f in "$changes" "${made[@]/#/$build/}"; do cp "$f" "$out/"; done
changes="$out/$(basename "$changes")"
for f in "${made[@]}"; do
  case "$f" in
    *.deb)
      printf 'deb: %s (%s bytes)\n' "$out/$f" "$(stat -c %s "$out/$f")"
      case "$f" in *-dbgsym_*) continue ;; esac
      dpkg-deb -c "$out/$f" | awk '$1 !~ /^d/ { print "  " $6 ($7 ? " " $7 " " $8 : "") }' ;;
  esac
done

if command -v lintian >/dev/null 2>&1; then
  # Overridden tags, if a package ever has any, are shown (O:); an error or
  # a warning (E:, W:) fails.
  rc=0
  report="$(lintian --pedantic -I --show-overrides "$changes" 2>&1)" || rc=$?
  # As root lintian adds "running with root privileges is not recommended".
  printf '%s\n' "$report" | grep -v 'root privileges' | sed '/^$/d' || true
  if [ "$rc" -ne 0 ] || grep -q '^[EW]: ' <<<"$report"; then
    say "lintian reports errors or warnings (above)" >&2
    exit 1
  fi
  say "lintian --pedantic -I: no error, no warning"
else
  say "lintian is not installed (Debian package lintian): packages not checked"
fi
