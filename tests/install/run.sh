#!/usr/bin/env bash
# Installs a build and builds and runs a program against the installation,
# through find_package and through pkg-config.
#
#   run.sh prefix BUILD   install with --prefix into a scratch folder
#   run.sh usr BUILD      install BUILD, whatever prefix it was configured
#                         for, with --prefix /usr and with --prefix /usr/local
#                         into DESTDIRs, as a package build does: the library
#                         must land in the system's library folder of each
#                         (lib/<multiarch> on Debian) with absolute paths in
#                         dbwire.pc; once more with --prefix into a scratch
#                         folder, where dbwire.pc must find its prefix from
#                         its own folder; the programs also connect to the
#                         installed test server
#   run.sh warn BUILD     a scratch configure of BUILD's sources with a library
#                         folder the loader does not search (lib64 on
#                         Debian): installing it into /usr must warn and name
#                         the folder to configure
set -euo pipefail
mode="$1"; build="$2"
consumer_source="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$consumer_source/lib.sh"

# The library folder a system prefix must get: Debian's multiarch folder
# where there is one (as dpkg names it), otherwise the one the build was
# configured with.
system_libdir() {
  local arch=""
  if [ -f /etc/debian_version ] && command -v dpkg-architecture >/dev/null 2>&1; then
    arch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)"
  fi
  if [ -n "$arch" ]; then
    echo "lib/$arch"
  else
    sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt"
  fi
}

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    lib="$(dirname "$(find "$work/prefix" -name 'libdbwire.so.*' | head -n 1)")"
    consumer_build prefix "$work/prefix" "$lib/pkgconfig"
    consumer_run prefix "$lib"
    server_start "$work/prefix/bin/dbwire-testserver" --demo
    consumer_run_cpp prefix "$lib" "$server_address"
    client_run prefix "$work/prefix/bin" "$server_address"
    mv "$work/prefix" "$work/prefix-moved"
    client_run prefix-moved "$work/prefix-moved/bin" "$server_address"
    ;;
  usr)
    libdir="$(system_libdir)"
    for prefix in /usr /usr/local; do
      root="$work/root${prefix//\//-}"
      DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; echo "install with --prefix $prefix failed" >&2; exit 1; }
      ! grep -q "CMake Warning" "$work/install.log" ||
        { cat "$work/install.log" >&2; echo "install with --prefix $prefix warns" >&2; exit 1; }
      [ -f "$root$prefix/$libdir/libdbwire.so.1" ] ||
        { (cd "$root" && find . -name 'libdbwire.so*') >&2; echo "--prefix $prefix: no $prefix/$libdir/libdbwire.so.1" >&2; exit 1; }
      for f in "$libdir/libdbwire.so" "$libdir/pkgconfig/dbwire.pc" "$libdir/cmake/dbwire/dbwireConfig.cmake"; do
        [ -e "$root$prefix/$f" ] || { echo "--prefix $prefix: no $prefix/$f" >&2; exit 1; }
      done
      grep -qx "prefix=$prefix" "$root$prefix/$libdir/pkgconfig/dbwire.pc" ||
        { cat "$root$prefix/$libdir/pkgconfig/dbwire.pc" >&2; echo "dbwire.pc under $prefix: prefix is not $prefix" >&2; exit 1; }
      echo "consumer: --prefix $prefix: library in $prefix/$libdir"
    done
    root="$work/root-usr"
    consumer_build destdir "$root/usr" "$root/usr/$libdir/pkgconfig" "$root"
    # The same build moved to a prefix of its own: relocatable dbwire.pc.
    cmake --install "$build" --prefix "$work/moved" >/dev/null
    up="$(echo "$libdir/pkgconfig" | sed 's|[^/][^/]*|..|g')"
    grep -qxF "prefix=\${pcfiledir}/$up" "$work/moved/$libdir/pkgconfig/dbwire.pc" ||
      { cat "$work/moved/$libdir/pkgconfig/dbwire.pc" >&2; echo "dbwire.pc: prefix not $up from its folder" >&2; exit 1; }
    consumer_build moved "$work/moved" "$work/moved/$libdir/pkgconfig"

    server_start "$root/usr/bin/dbwire-testserver"
    consumer_run destdir "$root/usr/$libdir" "$server_address"
    consumer_run moved "$work/moved/$libdir" "$server_address"
    server_stop
    server_start "$root/usr/bin/dbwire-testserver" --demo
    consumer_run_cpp destdir "$root/usr/$libdir" "$server_address"
    consumer_run_cpp moved "$work/moved/$libdir" "$server_address"
    ;;
  warn)
    libdir="$(system_libdir)"
    case "$libdir" in
      lib/*) ;;
      *) echo "skipped: no multiarch library folder here"; exit 77 ;;
    esac
    source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
    cmake -S "$source_dir" -B "$work/lib64" -DCMAKE_INSTALL_LIBDIR=lib64 -DDBWIRE_BUILD_TOOLS=OFF \
      -DBUILD_TESTING=OFF -DDBWIRE_BUILD_TESTS=OFF >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log" >&2; echo "configure failed" >&2; exit 1; }
    # Nothing is built: the check comes first, then the install stops at the
    # missing library.
    DESTDIR="$work/root" cmake --install "$work/lib64" --prefix /usr --component runtime >"$work/install.log" 2>&1 || true
    tr -s ' \n' ' ' <"$work/install.log" | matches -F "reconfigure with -DCMAKE_INSTALL_LIBDIR=$libdir" ||
      { cat "$work/install.log" >&2; echo "no warning for a library folder /usr/lib64" >&2; exit 1; }
    echo "consumer: --prefix /usr with lib64 warns: $(grep -A3 'CMake Warning' "$work/install.log" | tail -n +2 | tr -s ' \n' ' ')"
    ;;
  *) echo "usage: run.sh prefix|usr|warn BUILD" >&2; exit 2 ;;
esac
echo "consumer: all passed"
