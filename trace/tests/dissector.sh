#!/usr/bin/env bash
# Decodes the captures of the session test with tshark and the dissector and
# checks its fields against what dbwire-trace decoded; the malformed capture
# must show its three faults as expert info, without an error from tshark.
# The session's capture is decoded on its port given by the preference
# dbwire.tcp_ports, the malformed one with Decode As (-d). The value names
# of the opcode and the status: as tshark -G values lists them, and as the
# custom columns of the session show them. The checks are the TraceDissector
# tests of the GoogleTest program CHECKER.
#
#   dissector.sh OUT_DIR DISSECTOR CHECKER
set -uo pipefail
out="$1"
lua="$2"
check="$3"
script=dissector
. "$(dirname "$0")/common.sh"
need_tshark
for f in session.pcap malformed.pcap json.port malformed.port; do
  [ -s "$out/$f" ] || { echo "dissector: $out/$f is missing (the test trace_session makes it)" >&2; exit 1; }
done
export HOME="$out"  # no personal Wireshark settings
fields=(frame.number dbwire.direction dbwire.op dbwire.length dbwire.opcode dbwire.status dbwire.client_id
        dbwire.client_tag dbwire.param1 dbwire.param2 dbwire.param3 dbwire.payload_length
        dbwire.response_in dbwire.response_to dbwire.payload.db_name dbwire.payload.sql_text
        dbwire.payload.logon_text2 dbwire.payload.program_name dbwire.client_address.ipv4
        _ws.col.opcode _ws.col.status)
args=()
for f in "${fields[@]}"; do args+=(-e "$f"); done
timeout 120 tshark -n -X "lua_script:$lua" -o "dbwire.tcp_ports:$(cat "$out/json.port")" -r "$out/session.pcap" -2 \
  -o 'gui.column.format:"opcode","%Cus:dbwire.opcode","status","%Cus:dbwire.status"' \
  -Y dbwire.op -T fields -E occurrence=f "${args[@]}" \
  >"$out/session.fields" 2>"$out/session.tshark-err" || { cat "$out/session.tshark-err" >&2; exit 1; }
timeout 120 tshark -n -X "lua_script:$lua" -d "tcp.port==$(cat "$out/malformed.port"),dbwire" -r "$out/malformed.pcap" \
  -2 -V >"$out/malformed.tshark" 2>"$out/malformed.tshark-err" || { cat "$out/malformed.tshark-err" >&2; exit 1; }
timeout 120 tshark -G values -X "lua_script:$lua" >"$out/values" 2>"$out/values.tshark-err" ||
  { cat "$out/values.tshark-err" >&2; exit 1; }
"$check" "$out" --gtest_filter='TraceDissector.*'
