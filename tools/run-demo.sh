#!/usr/bin/env bash
# make demo: starts the bundled test server on loopback (an ephemeral port),
# runs the example session against it, and stops the server again.
set -euo pipefail
build="${1:-build/dev}"
server="$build/testserver/dbwire-testserver"
example="$build/examples/quickstart"
portfile="$(mktemp)"
rm -f "$portfile"

"$server" --demo --port 0 --port-file "$portfile" --max-seconds 120 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$portfile"' EXIT

for _ in $(seq 1 100); do
  [ -s "$portfile" ] && break
  sleep 0.05
done
[ -s "$portfile" ] || { echo "test server did not start" >&2; exit 1; }
port="$(cat "$portfile")"

"$example" "127.0.0.1:$port"
