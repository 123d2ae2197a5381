#!/usr/bin/env bash
# make demo: starts the bundled test server on loopback (an ephemeral port),
# runs the example session against it, and stops the server again. Exits
# non-zero when the example fails or the server doesn't last the session, so
# that the demo can serve as a test (ctest: demo_session).
set -euo pipefail
build="${1:-build/dev}"
server="$build/testserver/dbwire-testserver"
example="$build/examples/quickstart"
for f in "$server" "$example"; do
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
if ! kill -0 "$pid" 2>/dev/null; then
  echo "run-demo: the test server ended during the session" >&2
  exit 1
fi
