#!/usr/bin/env bash
# Run by deb.sh as root inside a throw-away root (a copy-on-write overlay of
# the machine's own, so every system package is there and nothing reaches
# the real one): installs the packages with dpkg -i, builds the consumer
# against the system's library with no path given, runs it, the installed
# programs and the Python package, checks that Wireshark loads the
# dissector, then purges the packages and checks that nothing of them is
# left.
#
#   deb-root.sh DEB_DIR WORK
set -euo pipefail
debs="$1" work="$2"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"
trap server_stop EXIT
fail() { echo "deb root: $*" >&2; exit 1; }
say() { echo "deb root: $*"; }
export DEBIAN_FRONTEND=noninteractive
arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"

# What of that name is there before (a user's own install): not ours.
listing() { find /usr /etc /var/lib/dpkg/info -xdev -name '*dbwire*' 2>/dev/null | LC_ALL=C sort; }
listing >"$work/before.txt"
mapfile -t packages < <(for d in "$debs"/*.deb; do dpkg-deb -f "$d" Package; done)
# The manual page index is rebuilt by a trigger; not needed here.
echo "man-db man-db/auto-update boolean false" | debconf-set-selections 2>/dev/null || true
dpkg -i "$debs"/*.deb >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg -i failed"; }
say "installed: ${packages[*]}"
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p")" = "install ok installed" ] || fail "$p is not installed"
done
# /lib is /usr/lib on a merged-/usr system: the loader may name either.
ldconfig -p | matches -E "libdbwire\.so\.1 .*=> (/usr)?/lib/$arch/libdbwire\.so\.1$" ||
  fail "the loader's cache does not know /usr/lib/$arch/libdbwire.so.1 (ldconfig trigger)"

# The consumer as a user builds it: find_package and pkg-config with their
# defaults, the library from the loader's own search path.
consumer_build system "" "$(pkg-config --variable pc_path pkg-config)"
for program in consumer_cmake consumer_pkgconfig; do
  ldd "$work/system/$program" | matches -E "libdbwire\.so\.1 => (/usr)?/lib/$arch/libdbwire\.so\.1 " ||
    { ldd "$work/system/$program" >&2; fail "$program does not load /usr/lib/$arch/libdbwire.so.1"; }
done
server_start /usr/bin/dbwire-testserver
for program in consumer_cmake consumer_pkgconfig; do
  say "$program $server_address"
  "$work/system/$program" "$server_address"
done
say "dbwire version: $(dbwire --server "$server_address" version | head -n 1)"
server_stop
# dbwire-stamp reads the installed library, and a stamped copy of it passes
# the check against a server of that version (the installed file stays).
stamped="$work/stamped/libdbwire.so.1"
mkdir -p "$work/stamped"
cp "/usr/lib/$arch/libdbwire.so.1" "$stamped"
dbwire-stamp "/usr/lib/$arch/libdbwire.so.1" | matches "^  server version   [0-9.]* " ||
  fail "dbwire-stamp does not show the installed library's server version"
dbwire-stamp "$stamped" 7.3.12.4 >/dev/null || fail "dbwire-stamp could not stamp a copy of the library"
server_start /usr/bin/dbwire-testserver --version 7.3.12.0
LD_LIBRARY_PATH="$work/stamped" dbwire --server "$server_address" version | matches "^server version 7\.3\.12\.4:" ||
  fail "the stamped copy does not report 7.3.12.4 or does not pass the check against 7.3.12"
server_stop
say "dbwire-stamp: a stamped copy of the installed library passes the check against 7.3.12"

# python3-dbwire: the module from dist-packages (compiled by its postinst),
# the library through the loader's cache; its example against the demo.
module="$(cd / && python3 -c 'import dbwire; dbwire.create_handler().close(); print(dbwire.__file__)')" ||
  fail "python3 cannot import dbwire and make a handler"
[ "$module" = /usr/lib/python3/dist-packages/dbwire/__init__.py ] || fail "python3 imports dbwire from $module"
compgen -G '/usr/lib/python3/dist-packages/dbwire/__pycache__/__init__.*.pyc' >/dev/null ||
  fail "the postinst of python3-dbwire did not compile the module"
# Its version: the dist-info's (importlib.metadata) and __version__ are the package's.
upstream="$(dpkg-query -W -f='${Version}' python3-dbwire)"
upstream="${upstream%-*}"
versions="$(cd / && python3 -c 'import importlib.metadata as m, dbwire; print(m.version("dbwire"), dbwire.__version__)')" ||
  fail "python3 cannot read the version of dbwire"
[ "$versions" = "$upstream $upstream" ] || fail "python3-dbwire's dist-info and __version__ say '$versions', not $upstream"
server_start /usr/bin/dbwire-testserver --demo
say "quickstart.py $server_address"
(cd / && python3 /usr/share/doc/python3-dbwire/examples/quickstart.py "$server_address") >"$work/quickstart.log" 2>&1 ||
  { cat "$work/quickstart.log" >&2; fail "quickstart.py of python3-dbwire failed"; }
server_stop
for f in html/index.html guide.md.gz examples/quickstart.c; do
  [ -f "/usr/share/doc/libdbwire-doc/$f" ] || fail "libdbwire-doc installed no /usr/share/doc/libdbwire-doc/$f"
done
dbwire-trace --help >/dev/null || fail "dbwire-trace --help failed"

dissector="/usr/lib/$arch/wireshark/plugins/dbwire.lua"
[ -f "$dissector" ] || fail "no $dissector"
if command -v tshark >/dev/null 2>&1; then
  tshark -G folders 2>/dev/null | matches "^Global Lua Plugins:[[:space:]]*/usr/lib/$arch/wireshark/plugins$" ||
    { tshark -G folders >&2; fail "Wireshark's global Lua plugin folder is not /usr/lib/$arch/wireshark/plugins"; }
  tshark -G plugins 2>/dev/null | matches -P "^dbwire\.lua\t.*\t$dissector$" ||
    fail "tshark does not load $dissector"
  tshark -G protocols 2>/dev/null | awk -F'\t' '$3 == "dbwire" { found = 1 } END { exit !found }' ||
    fail "tshark knows no protocol dbwire"
  say "tshark loads the dissector from $dissector"
else
  say "tshark is not installed: the dissector's folder is not checked against Wireshark's"
fi

dpkg --purge "${packages[@]}" >"$work/dpkg-purge.log" 2>&1 ||
  { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge failed"; }
for p in "${packages[@]}"; do
  if state="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" && [ "$state" != "unknown ok not-installed" ]; then
    fail "$p is left as '$state' after dpkg --purge"
  fi
done
left="$(listing | LC_ALL=C comm -13 "$work/before.txt" -)"
[ -z "$left" ] || fail "left after dpkg --purge: $left"
! ldconfig -p | matches libdbwire || fail "the loader's cache still lists libdbwire after dpkg --purge"
say "purged: nothing left"
