#!/usr/bin/env bash
# make demo: starts the bundled test server on loopback (an ephemeral port),
# runs the example session against it (in C, then in C++), then (where it
# was built) the dbwire client: ping, who and a blob round trip; and stops
# the server again. Exits non-zero when an example fails or the server
# doesn't last the session, so that the demo can serve as a test (ctest:
# demo_session).
set -euo pipefail
build="${1:-build/dev}"
server="$build/testserver/dbwire-testserver"
example="$build/examples/quickstart"
example_cpp="$build/examples/quickstart_cpp"
for f in "$server" "$example" "$example_cpp"; do
  [ -x "$f" ] || { echo "run-demo: $f is missing; build first" >&2; exit 1; }
done
portfile="$(mktemp)"
rm -f "$portfile"

"$server" --demo --port 0 --port-file "$portfile" --max-seconds 120 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$portfile"' EXIT

for _ in $(seq 1 100); do
  [ -s "$portfile" ] && break
  sleep 0.05
done
[ -s "$portfile" ] || { echo "run-demo: test server did not start" >&2; exit 1; }
port="$(cat "$portfile")"

status=0
"$example" "127.0.0.1:$port" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-demo: the example failed (exit status $status)" >&2
  exit "$status"
fi
"$example_cpp" "127.0.0.1:$port" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-demo: the C++ example failed (exit status $status)" >&2
  exit "$status"
fi
# The same session in Python, through the package in python/ over this build's
# library, where a python3 of 3.9 or later is present.
python="$(command -v /usr/bin/python3 python3 | head -n 1 || true)"
# ldd's list is read whole before it is searched: grep -q stops at its first
# match, and under pipefail the SIGPIPE of a writer cut off then would count
# as no match.
needed="$(ldd "$build/libdbwire.so.1" 2>/dev/null || true)"
if grep -q 'lib[at]san' <<<"$needed"; then
  # A sanitizer's runtime must be the first library of the process, which
  # the interpreter's is not.
  echo "run-demo: examples/quickstart.py not run: this build's library has a sanitizer, which python3 cannot load"
elif [ -n "$python" ] && "$python" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null; then
  here="$(cd "$(dirname "$0")/.." && pwd)"
  DBWIRE_LIBRARY="$build/libdbwire.so.1" PYTHONPATH="$here/python/src" \
    "$python" "$here/examples/quickstart.py" "127.0.0.1:$port" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run-demo: the Python example failed (exit status $status)" >&2
    exit "$status"
  fi
else
  echo "run-demo: examples/quickstart.py not run: no python3 of 3.9 or later"
fi
# The command-line client, built only where its libraries were found.
client="$build/cli/dbwire"
if [ -x "$client" ]; then
  blobdir="$(mktemp -d)"
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$portfile"; rm -rf "$blobdir"' EXIT
  # The demo store takes any logon; the texts come from the environment, as
  # they would for a script (never from the command line).
  export DBWIRE_SERVER="127.0.0.1:$port" DBWIRE_USER=demo-user DBWIRE_PASSWORD=demo-password
  demo() { echo "\$ $*"; "$@"; }
  head -c 5000000 /dev/urandom > "$blobdir/data.bin"
  demo "$client" ping
  demo "$client" who
  echo "\$ $client blob put $blobdir/data.bin"
  stored="$("$client" blob put "$blobdir/data.bin")"
  echo "$stored"
  number="$(echo "$stored" | sed -n 's/.* as blob \([0-9]*\) of .*/\1/p')"
  demo "$client" blob get "$number" "$blobdir/back.bin"
  cmp "$blobdir/data.bin" "$blobdir/back.bin" || { echo "run-demo: the blob came back different" >&2; exit 1; }
  echo "blob round trip: the 5000000 bytes came back unchanged"
else
  echo "run-demo: the dbwire client was not built (it needs CLI11, nlohmann-json and fmt: tools/install-deps tools)"
fi

if ! kill -0 "$pid" 2>/dev/null; then
  echo "run-demo: the test server ended during the session" >&2
  exit 1
fi
