#!/usr/bin/env bash
# Runs one example against the bundled test server on loopback and compares
# what it prints with examples/expected/NAME.txt, so that no example can rot
# (the tests example_NAME).
#
#   examples/run-example.sh BUILD NAME [RULES]
#
# With RULES the server answers from that rules file (the example's scripted
# server side), otherwise from its demo store.
set -euo pipefail
build="$1" name="$2" rules="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/testserver/dbwire-testserver"
example="$build/examples/$name"
for f in "$server" "$example"; do
  [ -x "$f" ] || { echo "run-example: $f is missing; build first" >&2; exit 1; }
done
work="$(mktemp -d)"
if [ -n "$rules" ]; then source=(--rules "$rules"); else source=(--demo); fi
"$server" "${source[@]}" --port 0 --port-file "$work/port" --max-seconds 120 >"$work/server.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
[ -s "$work/port" ] || { cat "$work/server.log" >&2; echo "run-example: the test server did not start" >&2; exit 1; }

status=0
"$example" "127.0.0.1:$(cat "$work/port")" >"$work/out.txt" || status=$?
cat "$work/out.txt"
if ! diff -u "$here/expected/$name.txt" "$work/out.txt" >"$work/diff.txt"; then
  echo "run-example: $name printed something else than examples/expected/$name.txt:" >&2
  cat "$work/diff.txt" >&2
  exit 1
fi
exit "$status"
