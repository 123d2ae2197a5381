#!/usr/bin/env bash
# A session over IPv6: the demo test server on [::1] (with one scripted
# reply, status 10054 to the server time), dbwire-trace listening on [::1]
# in front of it with a capture, the example and a ping through it; then
# tshark reads the capture with the dissector on the server's port given by
# the preference dbwire.tcp_ports. The checks are the TraceIpv6 tests of the
# GoogleTest program CHECKER. Skipped where tshark or ::1 is missing.
#
#   ipv6.sh BUILD_DIR OUT_DIR DISSECTOR CHECKER CLIENT
set -euo pipefail
build="$1"
out="$2"
lua="$3"
check="$4"
client="$5"
server="$build/testserver/dbwire-testserver"
trace="$build/trace/dbwire-trace"
example="$build/examples/quickstart"
script=ipv6
. "$(dirname "$0")/common.sh"
need_tshark
if [ -r /proc/net/if_inet6 ] && ! grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6; then
  echo "skipped: this machine has no IPv6 loopback address ::1"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"

echo '{"match": {"opcode": 110}, "reply": {"status": 10054}}' >"$out/rules.jsonl"
"$server" --ipv6 --demo --rules "$out/rules.jsonl" --port 0 --port-file "$out/server.port" --max-seconds 60 \
  >/dev/null 2>"$out/server.log" &
pids+=($!)
wait_for "$out/server.port"
server_port="$(cat "$out/server.port")"
"$trace" "[::1]:$server_port" --ipv6 --port-file "$out/trace.port" --exit-after 2 --max-seconds 60 --json \
  --pcap "$out/ipv6.pcap" >"$out/ipv6.out" 2>"$out/ipv6.err" &
trace_pid=$!
pids+=($trace_pid)
wait_for "$out/trace.port"
port="$(cat "$out/trace.port")"
"$example" "[::1]:$port" >"$out/quickstart" 2>&1 || { cat "$out/quickstart" >&2; fail "the example failed"; }
# The ping reports the scripted status as the library's code: only the capture matters here.
"$client" --server "[::1]:$port" ping --count 1 >"$out/ping" 2>&1 || true
rc=0
wait "$trace_pid" || rc=$?
[ "$rc" -eq 0 ] || { cat "$out/ipv6.err" >&2; fail "dbwire-trace exited with $rc"; }

export HOME="$out"  # no personal Wireshark settings
read_capture() {
  timeout 120 tshark -n -X "lua_script:$lua" -o "dbwire.tcp_ports:$server_port" -r "$out/ipv6.pcap" -2 "$@"
}
read_capture -o tcp.check_checksum:TRUE -V >"$out/ipv6.tshark" 2>"$out/ipv6.tshark-err" ||
  { cat "$out/ipv6.tshark-err" >&2; fail "tshark failed"; }
read_capture -Y dbwire.op -T fields -E occurrence=f -e dbwire.op -e dbwire.direction -e dbwire.client_address.ipv6 \
  >"$out/ipv6.fields" 2>>"$out/ipv6.tshark-err" || { cat "$out/ipv6.tshark-err" >&2; fail "tshark failed"; }
"$check" "$out" --gtest_filter='TraceIpv6.*'
