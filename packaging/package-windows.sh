#!/usr/bin/env bash
# make package: a release build for each architecture (presets
# mingw-i686-release, mingw-x64-release), installed into a staging folder and
# zipped into build/packages: bin/ (dbwire.dll and the Windows programs),
# include/, lib/ (.def, both import libraries, lib/cmake/dbwire,
# lib/pkgconfig/dbwire.pc), README.txt and LICENSE.txt.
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
    i686) triple=i686-w64-mingw32 platform=win32 ;;
    x64) triple=x86_64-w64-mingw32 platform=win64 ;;
  esac
  if ! command -v "$triple-g++-posix" >/dev/null 2>&1; then
    echo "package: no cross compiler $triple-g++-posix (Debian package g++-mingw-w64-${triple%%-*})" >&2
    exit 1
  fi
  # The HTML reference goes into the zip where doxygen is at hand (the
  # guide, the examples and the README go in any case: share/doc/dbwire).
  docs=OFF
  command -v doxygen >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1 && docs=ON
  cmake --preset "$preset" -DDBWIRE_BUILD_DOCS=$docs >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  bin="$root/build/$preset"
  # major.minor.patch: the four-part file version is the DLL resource's only.
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$bin/CMakeCache.txt")"
  name="dbwire-$version-$platform"
  stage="$out/$name"
  rm -rf "$stage" "$out/$name.zip"
  # Whatever the build installs (every component: the DLL, the .def and
  # import libraries, the headers, the CMake package, dbwire.pc, every
  # program installed with COMPONENT tools and the documentation) is what the
  # zip holds, in the
  # install layout (bin, include, lib) that find_package and pkg-config use.
  cmake --install "$bin" --prefix "$stage" --strip >/dev/null
  sed -e "s/@VERSION@/$version/g" -e "s/@PLATFORM@/$platform/g" \
      "$root/packaging/README-windows.txt" > "$stage/README.txt"
  cp "$root/LICENSE" "$stage/LICENSE.txt"
  # Windows readers expect CRLF line ends in a text file of a zip.
  sed -i 's/$/\r/' "$stage/README.txt" "$stage/LICENSE.txt"
  (cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
  rm -rf "$stage"
  made+=("$out/$name.zip")
done

for z in "${made[@]}"; do
  echo "package: $z"
  cmake -E tar tf "$z" | sed 's/^/  /'
done
