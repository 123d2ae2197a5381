#!/usr/bin/env bash
# Decodes the captures of the session test with tshark and the dissector and
# checks its fields against what dbwire-trace decoded; the malformed capture
# must show its three faults as expert info, without an error from tshark.
# The checks are the TraceDissector tests of the GoogleTest program CHECKER.
#
#   dissector.sh OUT_DIR DISSECTOR CHECKER
set -uo pipefail
out="$1"
lua="$2"
check="$3"
if ! command -v tshark >/dev/null 2>&1; then
  echo "skipped: tshark is not installed (tools/install-deps extra installs it)"
  exit 77
fi
for f in session.pcap malformed.pcap json.port malformed.port; do
  [ -s "$out/$f" ] || { echo "dissector: $out/$f is missing (the test trace_session makes it)" >&2; exit 1; }
done
export HOME="$out"  # no personal Wireshark settings
fields=(frame.number dbwire.direction dbwire.op dbwire.length dbwire.opcode dbwire.status dbwire.clientId
        dbwire.clientTag dbwire.param1 dbwire.param2 dbwire.param3 dbwire.payloadLength
        dbwire.response_in dbwire.response_to dbwire.payload.dbName dbwire.payload.sqlText
        dbwire.payload.logonText2 dbwire.payload.programName)
run() {  # capture port extra-args...
  local cap="$1" port="$2"
  shift 2
  timeout 120 tshark -n -X "lua_script:$lua" -d "tcp.port==$port,dbwire" -r "$cap" "$@"
}
args=()
for f in "${fields[@]}"; do args+=(-e "$f"); done
run "$out/session.pcap" "$(cat "$out/json.port")" -2 -Y dbwire.op -T fields -E occurrence=f "${args[@]}" \
  >"$out/session.fields" 2>"$out/session.tshark-err" || { cat "$out/session.tshark-err" >&2; exit 1; }
run "$out/malformed.pcap" "$(cat "$out/malformed.port")" -2 -V >"$out/malformed.tshark" 2>"$out/malformed.tshark-err" ||
  { cat "$out/malformed.tshark-err" >&2; exit 1; }
"$check" "$out" --gtest_filter='TraceDissector.*'
