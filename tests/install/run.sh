#!/usr/bin/env bash
# Installs a build and builds and runs a program against the installation,
# through find_package and through pkg-config.
#
#   run.sh prefix BUILD   install with --prefix into a scratch folder
#   run.sh usr BUILD      BUILD is configured with CMAKE_INSTALL_PREFIX=/usr
#                         (library folder lib/<multiarch>): install it into
#                         a DESTDIR, and once more with --prefix into a
#                         scratch folder, where dbwire.pc must find its prefix
#                         three folders up; the programs also connect to the
#                         installed test server
set -euo pipefail
mode="$1"; build="$2"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"

libdir_of() { sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt"; }

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    lib="$(dirname "$(find "$work/prefix" -name 'libdbwire.so.*' | head -n 1)")"
    consumer_build prefix "$work/prefix" "$lib/pkgconfig"
    consumer_run prefix "$lib"
    server_start "$work/prefix/bin/dbwire-testserver" --demo
    consumer_run_cpp prefix "$lib" "$server_address"
    ;;
  usr)
    libdir="$(libdir_of)"
    case "$libdir" in
      lib/*-linux-gnu*) ;;
      *) echo "run.sh usr: $build installs into lib dir '$libdir', not a multiarch one" >&2; exit 1 ;;
    esac
    # As a package build does: DESTDIR, prefix /usr, absolute paths in dbwire.pc.
    DESTDIR="$work/root" cmake --install "$build" >/dev/null
    root="$work/root"
    grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/dbwire.pc" ||
      { cat "$root/usr/$libdir/pkgconfig/dbwire.pc" >&2; echo "dbwire.pc under /usr: prefix is not /usr" >&2; exit 1; }
    consumer_build destdir "$root/usr" "$root/usr/$libdir/pkgconfig" "$root"
    # The same build moved to a prefix of its own: relocatable dbwire.pc.
    cmake --install "$build" --prefix "$work/moved" >/dev/null
    grep -qx 'prefix=${pcfiledir}/../../..' "$work/moved/$libdir/pkgconfig/dbwire.pc" ||
      { cat "$work/moved/$libdir/pkgconfig/dbwire.pc" >&2; echo "dbwire.pc: prefix not three folders up" >&2; exit 1; }
    consumer_build moved "$work/moved" "$work/moved/$libdir/pkgconfig"

    server_start "$root/usr/bin/dbwire-testserver"
    consumer_run destdir "$root/usr/$libdir" "$server_address"
    consumer_run moved "$work/moved/$libdir" "$server_address"
    server_stop
    server_start "$root/usr/bin/dbwire-testserver" --demo
    consumer_run_cpp destdir "$root/usr/$libdir" "$server_address"
    consumer_run_cpp moved "$work/moved/$libdir" "$server_address"
    ;;
  *) echo "usage: run.sh prefix|usr BUILD" >&2; exit 2 ;;
esac
echo "consumer: all passed"
