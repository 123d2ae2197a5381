#!/usr/bin/env bash
# make package: a release build of dbwire.dll for each architecture, and one
# zip each in build/packages with the DLL, its .def, both import libraries,
# the public header and README.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="${JOBS:-4}"
out="$root/build/packages"
mkdir -p "$out"

made=()
for arch in i686 x64; do
  preset="mingw-$arch-release"
  case "$arch" in
    i686) triple=i686-w64-mingw32 platform=win32 def=dbwire-i686.def ;;
    x64) triple=x86_64-w64-mingw32 platform=win64 def=dbwire.def ;;
  esac
  if ! command -v "$triple-g++-posix" >/dev/null 2>&1; then
    echo "package: no cross compiler $triple-g++-posix (Debian package g++-mingw-w64-${triple%%-*})" >&2
    exit 1
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target dbwire
  bin="$root/build/$preset"
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$bin/CMakeCache.txt")"
  name="dbwire-$version-$platform"
  stage="$out/$name"
  rm -rf "$stage" "$out/$name.zip"
  mkdir -p "$stage"
  "$triple-strip" --strip-unneeded -o "$stage/dbwire.dll" "$bin/dbwire.dll"
  cp "$bin/generated/$def" "$stage/dbwire.def"
  cp "$bin/libdbwire.dll.a" "$bin/dbwire.lib" "$stage/"
  cp "$root/include/dbwire.h" "$stage/"
  sed -e "s/@VERSION@/$version/g" -e "s/@PLATFORM@/$platform/g" \
      "$root/packaging/README-windows.txt" > "$stage/README.txt"
  # Windows readers expect CRLF line ends in a text file of a zip.
  sed -i 's/$/\r/' "$stage/README.txt"
  (cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
  rm -rf "$stage"
  made+=("$out/$name.zip")
done

for z in "${made[@]}"; do
  echo "package: $z"
  cmake -E tar tf "$z" | sed 's/^/  /'
done
