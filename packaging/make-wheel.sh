#!/usr/bin/env bash
# make wheel: wheels of the Python package that bring the library, in
# build/packages: the Linux x86_64 one from the release build, tagged with
# the manylinux level the library's needs allow, and, where the MinGW-w64
# cross compilers are installed, win32 and win_amd64 ones from the MinGW
# release builds (presets mingw-i686-release, mingw-x64-release). Each
# build's runtime component is installed into a staging folder first, so
# that the wheel holds the library as installed (no RUNPATH).
#
#   packaging/make-wheel.sh [OUT]
#
# WHEEL_LINUX_BUILD=DIR takes a configured build instead of the release one;
# WHEEL_PLATFORMS="linux win32 win_amd64" (the default) chooses the wheels.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="${JOBS:-4}"
out="${1:-$root/build/packages}"
python="$(command -v /usr/bin/python3 python3 | head -n 1)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

wheel() {  # platform, build folder, file of the library in the staged install
  local platform="$1" build="$2" file="$3"
  rm -rf "$stage/$platform"
  cmake --install "$build" --prefix "$stage/$platform" --component runtime --strip >/dev/null
  local library
  library="$(find "$stage/$platform" -name "$file" -print -quit)"
  [ -n "$library" ] || { echo "wheel: no $file in the install of $build" >&2; exit 1; }
  "$python" "$root/packaging/wheel.py" --library "$library" --platform "$platform" --out "$out"
}

for platform in ${WHEEL_PLATFORMS:-linux win32 win_amd64}; do
  case "$platform" in
    linux)
      build="${WHEEL_LINUX_BUILD:-}"
      if [ -z "$build" ]; then
        cmake --preset release >/dev/null
        cmake --build --preset release -j "$jobs" --target dbwire
        build="$root/build/release"
      fi
      wheel linux "$build" libdbwire.so.1 ;;
    win32 | win_amd64)
      if [ "$platform" = win32 ]; then preset=mingw-i686-release triple=i686-w64-mingw32
      else preset=mingw-x64-release triple=x86_64-w64-mingw32; fi
      if ! command -v "$triple-g++-posix" >/dev/null 2>&1; then
        echo "wheel: no $platform wheel: no cross compiler $triple-g++-posix (Debian package g++-mingw-w64-${triple%%-*})"
        continue
      fi
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" -j "$jobs" --target dbwire
      wheel "$platform" "$root/build/$preset" dbwire.dll ;;
    *) echo "wheel: unknown platform $platform (linux, win32, win_amd64)" >&2; exit 64 ;;
  esac
done
