#!/usr/bin/env bash
# dbwire-trace against idle clients and with the files it writes:
#  - a connection that sends nothing is closed after --idle-timeout;
#  - with all places taken by idle connections a newcomer still gets through
#    (the idlest gives up its place);
#  - -o and --pcap over an existing 0644 file leave it 0600; a symbolic link
#    is refused and its target left alone;
#  - a capture that cannot be written (/dev/full) is reported once, the
#    proxy relays on, and its exit status says so.
#
#   hostile.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$1"
out="$2"
server="$build/testserver/dbwire-testserver"
trace="$build/trace/dbwire-trace"
example="$build/examples/quickstart"
rm -rf "$out"
mkdir -p "$out"
script=hostile
. "$(dirname "$0")/common.sh"

"$server" --demo --port 0 --port-file "$out/server.port" --max-seconds 60 >/dev/null 2>&1 &
pids+=($!)
wait_for "$out/server.port"

# Files first: an existing 0644 trace and capture, and a link to a file.
echo old > "$out/trace.txt"; chmod 644 "$out/trace.txt"
echo old > "$out/capture.pcap"; chmod 644 "$out/capture.pcap"
echo keep > "$out/target"; chmod 644 "$out/target"
ln -s "$out/target" "$out/link"
if "$trace" "127.0.0.1:$(cat "$out/server.port")" -o "$out/link" --max-seconds 1 >/dev/null 2>"$out/link.err"; then
  fail "-o through a symbolic link was accepted"
fi
grep -q "symbolic link" "$out/link.err" || fail "-o through a link: $(cat "$out/link.err")"
[ "$(cat "$out/target")" = keep ] && [ "$(stat -c %a "$out/target")" = 644 ] || fail "the link's target was changed"

"$trace" "127.0.0.1:$(cat "$out/server.port")" --port-file "$out/trace.port" --max-seconds 30 \
  --max-connections 2 --idle-timeout 1 -o "$out/trace.txt" --pcap "$out/capture.pcap" 2>"$out/trace.err" &
pids+=($!)
wait_for "$out/trace.port"
port="$(cat "$out/trace.port")"
for f in trace.txt capture.pcap; do
  [ "$(stat -c %a "$out/$f")" = 600 ] || fail "$f is mode $(stat -c %a "$out/$f"), not 600"
done

# An idle connection is closed after the time-out (1 s), not before.
start=$(date +%s%N)
exec 3<>"/dev/tcp/127.0.0.1/$port"
timeout 10 cat <&3 >/dev/null || fail "the idle connection was not closed within 10 s"
exec 3<&-
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$took" -ge 900 ] || fail "the idle connection was closed after $took ms, before the time-out"

# Both places taken by idle connections: the example still gets through.
exec 4<>"/dev/tcp/127.0.0.1/$port"
exec 5<>"/dev/tcp/127.0.0.1/$port"
sleep 0.3
"$example" "127.0.0.1:$port" >"$out/quickstart" 2>&1 || { cat "$out/quickstart" >&2; fail "the example was kept out"; }
exec 4<&- 5<&-

# A full disk under the capture: the example still works through the proxy,
# twice (the first run fills the capture's buffer), the failure is told once.
full="the capture could not be tested on a full device (no /dev/full)"
if [ -w /dev/full ]; then
  "$trace" "127.0.0.1:$(cat "$out/server.port")" --port-file "$out/full.port" --exit-after 2 --max-seconds 30 \
    --pcap /dev/full >/dev/null 2>"$out/full.err" &
  full_pid=$!
  pids+=($full_pid)
  wait_for "$out/full.port"
  for run in 1 2; do
    "$example" "127.0.0.1:$(cat "$out/full.port")" >"$out/full.quickstart" 2>&1 ||
      { cat "$out/full.quickstart" >&2; fail "the example failed through a proxy whose capture is full (run $run)"; }
  done
  rc=0
  wait "$full_pid" || rc=$?
  [ "$rc" -eq 1 ] || fail "a proxy whose capture failed exited with $rc, not 1"
  told=$(grep -c "writing the capture /dev/full failed" "$out/full.err" || true)
  [ "$told" -eq 1 ] || { cat "$out/full.err" >&2; fail "the failed capture was told $told times, not once"; }
  full="a full capture told once"
fi
echo "hostile: idle time-out after $took ms; a full proxy let the example through; files 0600, links refused; $full"
