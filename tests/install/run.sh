#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds the consumer against it
# with find_package and with pkg-config, and runs both.
set -euo pipefail
build="$1"; source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
lib="$(dirname "$(find "$work/prefix" -name 'libdbwire.so*' | head -n 1)")"
LD_LIBRARY_PATH="$lib" "$work/consumer/consumer_cmake"
LD_LIBRARY_PATH="$lib" "$work/consumer/consumer_pkgconfig"
