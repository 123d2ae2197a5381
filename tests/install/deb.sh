#!/usr/bin/env bash
# The Debian packages as a user gets them: built from debian/ by
# packaging/make-deb.sh (dpkg-buildpackage; lintian --pedantic: no error, no
# warning), their fields and files checked, then installed with dpkg in a
# throw-away root (deb-root.sh: a copy-on-write overlay of this machine's
# own root in a mount namespace of its own), where a program is built and
# run against the system library and the packages are purged again. Without
# root or overlayfs, the packages are unpacked with dpkg -x into a scratch
# root and the program is built against it instead.
#
#   deb.sh BUILD     BUILD: a scratch folder for the package build
#
# Exits 77 (skipped) where dpkg-buildpackage, debhelper or lintian are
# missing, or the build dependencies of debian/control are not installed.
set -euo pipefail
build="$1"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$consumer_source/../.." && pwd)"
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian; do
  if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
    echo "skipped: ${tool%%:*} is not installed (Debian package ${tool#*:}; tools/install-deps installs it)"
    exit 77
  fi
done
if ! unmet="$(cd "$source_root" && dpkg-checkbuilddeps 2>&1)"; then
  echo "skipped: $unmet (tools/install-deps installs them)"
  exit 77
fi
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"
fail() { echo "deb: $*" >&2; exit 1; }
started=$SECONDS

debs="$work/debs"
"$source_root/packaging/make-deb.sh" "$build" "$debs"
echo "deb: built and checked in $((SECONDS - started)) s"

version="$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source_root/debian/changelog")"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
deb() {  # the package of that name, of this architecture or of all
  local f
  for f in "$debs/${1}_${version}_"{"$arch",all}.deb; do [ -f "$f" ] && break; done
  echo "$f"
}
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
has() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }' | matches -x "./$2" || fail "$1 lacks /$2"; }
for p in libdbwire1 libdbwire-dev dbwire-tools libdbwire-doc python3-dbwire libdbwire1-dbgsym dbwire-tools-dbgsym; do
  [ -f "$(deb "$p")" ] || fail "no package $(basename "$(deb "$p")")"
done
for p in libdbwire1 libdbwire-dev; do
  [ "$(field "$p" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
for p in libdbwire-doc python3-dbwire; do
  [ "$(field "$p" Architecture)" = all ] || fail "$p is not Architecture: all"
done
[ "$(field libdbwire-doc Multi-Arch)" = foreign ] || fail "libdbwire-doc is not Multi-Arch: foreign"
for p in libdbwire1 libdbwire-dev dbwire-tools libdbwire-doc python3-dbwire; do
  [ -n "$(field "$p" Homepage)" ] || fail "$p has no Homepage"
  has "$p" "usr/share/doc/$p/copyright"
done
field libdbwire-dev Depends | matches -F "libdbwire1 (= $version)" ||
  fail "libdbwire-dev does not depend on libdbwire1 (= $version): $(field libdbwire-dev Depends)"
field libdbwire-dev Suggests | matches -x 'libdbwire-doc' ||
  fail "libdbwire-dev does not suggest libdbwire-doc: $(field libdbwire-dev Suggests)"
field python3-dbwire Depends | matches -F "libdbwire1 (>= $version)" ||
  fail "python3-dbwire does not depend on libdbwire1 (>= $version): $(field python3-dbwire Depends)"
field python3-dbwire Depends | matches -E '(^|, )python3(:any)?( |,|$)' ||
  fail "python3-dbwire has no dependency on python3 (dh_python3): $(field python3-dbwire Depends)"
field dbwire-tools Depends | matches -E 'libdbwire1 \(>= [0-9.]+\)' ||
  fail "dbwire-tools has no dependency on libdbwire1 from the symbols file: $(field dbwire-tools Depends)"
field libdbwire1 Depends | matches 'libc6' || fail "libdbwire1 has no dependency on libc6 (shlibdeps)"
has libdbwire1 "usr/lib/$multiarch/libdbwire.so.${version%%-*}"
has libdbwire-dev "usr/lib/$multiarch/libdbwire.so"
has libdbwire-dev "usr/lib/$multiarch/pkgconfig/dbwire.pc"
has libdbwire-dev "usr/lib/$multiarch/cmake/dbwire/dbwireConfig.cmake"
has dbwire-tools "usr/lib/$multiarch/wireshark/plugins/dbwire.lua"
doc=usr/share/doc/libdbwire-doc
for f in html/index.html guide.md.gz behaviours.md.gz README.md.gz examples/quickstart.c \
         examples/expected/keys_locks.txt; do
  has libdbwire-doc "$doc/$f"
done
has libdbwire-doc usr/share/doc-base/libdbwire-doc.libdbwire-doc
has python3-dbwire usr/lib/python3/dist-packages/dbwire/__init__.py
has python3-dbwire usr/lib/python3/dist-packages/dbwire/py.typed
has python3-dbwire usr/lib/python3/dist-packages/dbwire/exports.json
# Its dist-info, of the product version: importlib.metadata knows it.
has python3-dbwire "usr/lib/python3/dist-packages/dbwire-${version%-*}.dist-info/METADATA"
has python3-dbwire usr/share/doc/python3-dbwire/examples/quickstart.py
! dpkg-deb -c "$(deb python3-dbwire)" | matches '__pycache__\|\.pyc$' ||
  fail "python3-dbwire ships compiled modules (dh_python3's postinst makes them)"
! dpkg-deb -c "$(deb libdbwire1)" | matches 'libdbwire\.so$' ||
  fail "libdbwire1 holds the unversioned link, which belongs to libdbwire-dev"
# The control files of the library: symbols and shlibs, and the ldconfig
# trigger of debhelper; no maintainer script of its own.
control="$work/control"
dpkg-deb -e "$(deb libdbwire1)" "$control"
# The symbols file is the export table's: each export with the version that added it.
cmake -DROOT="$source_root" -DOUT="$work/table.symbols" -P "$source_root/cmake/GenerateSymbols.cmake" ||
  fail "cmake/GenerateSymbols.cmake failed"
[ "$(grep '@Base' "$control/symbols")" = "$(grep '@Base' "$work/table.symbols")" ] ||
  fail "libdbwire1's symbols file is not the export table's: $(diff <(grep '@Base' "$control/symbols") <(grep '@Base' "$work/table.symbols") | head -n 5)"
grep -q "^libdbwire 1 libdbwire1" "$control/shlibs" || fail "libdbwire1 has no shlibs line for libdbwire.so.1"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "libdbwire1 has no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "libdbwire1 has a $script script"
done

# A throw-away root: a tmpfs holds the upper layer of an overlay of / in a
# mount namespace of this script's own; nothing reaches the real root.
# shellcheck disable=SC2016
in_overlay='
  m="$1"; shift
  mount -t tmpfs tmpfs "$m" && mkdir "$m/upper" "$m/work" "$m/root" &&
    mount -t overlay overlay -o "lowerdir=/,upperdir=$m/upper,workdir=$m/work" "$m/root" &&
    mount --rbind /proc "$m/root/proc" && mount --rbind /dev "$m/root/dev" || exit 2
  [ "$#" -gt 0 ] || exit 0
  exec chroot "$m/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 bash "$@"'
overlay_root() {  # 2 where the root cannot be made here (not root, no namespaces or overlayfs)
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 || return 2
  mkdir -p "$work/probe" "$work/ovl"
  unshare --mount --propagation private -- bash -c "$in_overlay" bash "$work/probe" 2>/dev/null || return 2
  unshare --mount --propagation private -- bash -c "$in_overlay" bash "$work/ovl" \
    "$consumer_source/deb-root.sh" "$debs" "$work" || return 1
}

rc=0
overlay_root || rc=$?
if [ "$rc" -eq 0 ]; then
  echo "deb: all passed in $((SECONDS - started)) s"
  exit 0
elif [ "$rc" -ne 2 ]; then
  fail "the packages failed in the throw-away root (above)"
fi

echo "deb: no throw-away root (needs root and overlayfs): unpacked with dpkg -x instead"
root="$work/root"
for p in libdbwire1 libdbwire-dev dbwire-tools python3-dbwire; do dpkg -x "$(deb "$p")" "$root"; done
consumer_build deb "$root/usr" "$root/usr/lib/$multiarch/pkgconfig" "$root"
server_start "$root/usr/bin/dbwire-testserver"
consumer_run deb "$root/usr/lib/$multiarch" "$server_address"
server_stop
if command -v python3 >/dev/null 2>&1; then
  server_start "$root/usr/bin/dbwire-testserver" --demo
  echo "deb: quickstart.py $server_address"
  LD_LIBRARY_PATH="$root/usr/lib/$multiarch" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    python3 "$root/usr/share/doc/python3-dbwire/examples/quickstart.py" "$server_address" >"$work/quickstart.log" 2>&1 ||
    { cat "$work/quickstart.log" >&2; fail "quickstart.py of python3-dbwire failed"; }
  versions="$(PYTHONPATH="$root/usr/lib/python3/dist-packages" python3 -c \
    'import importlib.metadata as m, dbwire; print(m.version("dbwire"), dbwire.__version__)')"
  [ "$versions" = "${version%-*} ${version%-*}" ] ||
    fail "python3-dbwire's dist-info and __version__ say '$versions', not ${version%-*}"
fi
echo "deb: all passed in $((SECONDS - started)) s"
