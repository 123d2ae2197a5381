# Shared steps of the install tests (sourced): build the consumer project in
# this folder against an installed dbwire and run its programs, and run the
# installed test server for them to connect to.

# consumer_build NAME CMAKE-PREFIX PKG-CONFIG-LIBDIR [PKG-CONFIG-SYSROOT]
# Builds consumer_cmake (find_package) and consumer_pkgconfig (pkg-config)
# in $work/NAME, seeing only that installation.
consumer_build() {
  local name="$1" prefix="$2" pclibdir="$3" sysroot="${4:-}"
  PKG_CONFIG_LIBDIR="$pclibdir" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="$sysroot" \
    cmake -S "$consumer_source" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; echo "consumer: configure against $prefix failed" >&2; return 1; }
  cmake --build "$work/$name" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; echo "consumer: build against $prefix failed" >&2; return 1; }
  echo "consumer: $name: $(pkg_flags "$pclibdir" "$sysroot")"
}

pkg_flags() {
  PKG_CONFIG_LIBDIR="$1" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="${2:-}" \
    pkg-config --cflags --libs dbwire
}

# server_start PROGRAM: the test server on an ephemeral loopback port; sets
# $server_address. Stopped by the EXIT trap of the caller (server_stop).
server_pid=""
server_start() {
  local portfile="$work/port"
  rm -f "$portfile"
  "$@" --port 0 --port-file "$portfile" --max-seconds 120 >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$portfile" ] && break
    sleep 0.05
  done
  [ -s "$portfile" ] || { cat "$work/server.log" >&2; echo "the installed test server did not start" >&2; return 1; }
  server_address="127.0.0.1:$(cat "$portfile")"
}
server_stop() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

# consumer_run NAME LIBDIR [ADDRESS]: both programs, with the library found
# through LD_LIBRARY_PATH (it lies outside the loader's search path).
consumer_run() {
  local name="$1" libdir="$2" program
  shift 2
  for program in consumer_cmake consumer_pkgconfig; do
    echo "consumer: $name/$program $*"
    LD_LIBRARY_PATH="$libdir" "$work/$name/$program" "$@"
  done
}

# matches GREP-ARGS...: grep that reads all its input, so that the writer of
# a pipe is never cut off by SIGPIPE (which pipefail would count as a miss).
matches() { grep "$@" >/dev/null; }
# consumer_run_cpp NAME LIBDIR ADDRESS: the C++ example, both builds, against
# a demo server at ADDRESS.
consumer_run_cpp() {
  local name="$1" libdir="$2" address="$3" program
  for program in quickstart_cpp_cmake quickstart_cpp_pkgconfig; do
    echo "consumer: $name/$program $address"
    LD_LIBRARY_PATH="$libdir" "$work/$name/$program" "$address" >"$work/$name.$program.log" 2>&1 ||
      { cat "$work/$name.$program.log" >&2; echo "consumer: $name/$program failed" >&2; return 1; }
  done
}

# client_run NAME BINDIR ADDRESS: the installed dbwire client, with no
# LD_LIBRARY_PATH: it must find the library of its own install through its
# RUNPATH, also after the tree was moved.
client_run() {
  local name="$1" bindir="$2" address="$3"
  [ -x "$bindir/dbwire" ] || { echo "consumer: $name: no $bindir/dbwire (tools not built): skipped"; return 0; }
  echo "consumer: $name/dbwire --server $address version"
  env -u LD_LIBRARY_PATH "$bindir/dbwire" --server "$address" version >"$work/$name.client.log" 2>&1 ||
    { cat "$work/$name.client.log" >&2; echo "consumer: the installed $bindir/dbwire failed" >&2; return 1; }
}
