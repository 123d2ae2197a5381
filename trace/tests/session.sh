#!/usr/bin/env bash
# Runs the example session through dbwire-trace against the demo test server
# (three times: blocks, JSON with a capture, blocks in colour with the
# secrets shown), then malformed traffic followed by the session again
# through one proxy, and checks what was decoded. Leaves the outputs and the
# captures in OUT for the dissector test. The checks are the TraceSession
# tests of the GoogleTest program CHECKER.
#
#   session.sh BUILD_DIR OUT_DIR CHECKER
set -euo pipefail
build="$1"
out="$2"
check="$3"
server="$build/testserver/dbwire-testserver"
trace="$build/trace/dbwire-trace"
example="$build/examples/quickstart"
rm -rf "$out"
mkdir -p "$out"

script=session
. "$(dirname "$0")/common.sh"

# start_trace NAME CONNECTIONS ARGS...: one server and one proxy in front of
# it; sets port (the proxy's) and trace_pid
start_trace() {
  local name="$1" connections="$2"
  shift 2
  "$server" --demo --port 0 --port-file "$out/$name.port" --max-seconds 60 --verbose \
    2>"$out/$name.server.log" >/dev/null &
  pids+=($!)
  wait_for "$out/$name.port"
  "$trace" "127.0.0.1:$(cat "$out/$name.port")" --port-file "$out/$name.trace-port" --exit-after "$connections" \
    --max-seconds 60 "$@" >"$out/$name.out" 2>"$out/$name.err" &
  trace_pid=$!
  pids+=($trace_pid)
  wait_for "$out/$name.trace-port"
  port="$(cat "$out/$name.trace-port")"
}

finish_trace() {  # name: waits for the proxy to end by itself
  local rc=0
  wait "$trace_pid" || rc=$?
  [ "$rc" -eq 0 ] || { echo "session: dbwire-trace ($1) exited with $rc" >&2; cat "$out/$1.err" >&2; exit 1; }
}

quickstart() {  # port name
  "$example" "127.0.0.1:$1" >"$out/$2.quickstart" 2>&1 || {
    echo "session: the example failed through the proxy ($2)" >&2
    cat "$out/$2.quickstart" >&2
    exit 1
  }
}

# 1. Blocks, piped (so no colour).
start_trace text 1
quickstart "$port" text
finish_trace text

# 2. JSON lines and a capture; small segments, so that most messages span several.
start_trace json 1 --json --pcap "$out/session.pcap" --pcap-segment 100
quickstart "$port" json
finish_trace json

# 3. Colour forced, secrets shown.
start_trace secrets 1 --color always --show-secrets
quickstart "$port" secrets
finish_trace secrets

# 4. Malformed traffic, then the session again, through one proxy.
start_trace malformed 4 --json --pcap "$out/malformed.pcap"
header() {  # length opcode [address]: a header with these fields (address: 16 printf escapes), the rest zero
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' \
    $(($1 & 255)) $(($1 >> 8 & 255)) 0 0 $(($2 & 255)) $(($2 >> 8 & 255)) 0 0)"
  head -c 4 /dev/zero
  if [ -n "${3:-}" ]; then printf "$3"; else head -c 16 /dev/zero; fi
  head -c 28 /dev/zero
}
# an opcode that no export sends, with a client address of neither form
# (0:0:0:1234::); the server still answers it
exec 3<>"/dev/tcp/127.0.0.1/$port"
header 56 999 '\x00\x00\x00\x00\x00\x00\x12\x34\x00\x00\x00\x00\x00\x00\x00\x00' >&3
timeout 5 head -c 56 <&3 >/dev/null
exec 3>&-
# a length below the header, and bytes after it
exec 3<>"/dev/tcp/127.0.0.1/$port"
{ header 40 15; printf 'bytes after it..'; } >&3
timeout 5 cat <&3 >/dev/null || true
exec 3>&-
# a message cut short: 100 payload bytes announced, 20 sent
exec 3<>"/dev/tcp/127.0.0.1/$port"
{ header 156 15; printf 'ARTICLE-0123456789-x'; } >&3
sleep 0.2
exec 3>&-
quickstart "$port" malformed
finish_trace malformed

"$check" "$out" --gtest_filter='TraceSession.*'
