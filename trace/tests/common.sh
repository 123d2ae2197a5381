# What the trace test scripts share; sourced after setting script (the name
# that prefixes their messages).
#
#   fail TEXT...        the message on standard error, exit 1
#   wait_for FILE       waits (at most 5 s) until FILE is written
#   pids+=($!)          a background process, killed when the script ends
#   need_tshark         exits 77 (skipped) where tshark is missing

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "$script: $*" >&2; exit 1; }
wait_for() {
  for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  fail "$1 was not written"
}
need_tshark() {
  if ! command -v tshark >/dev/null 2>&1; then
    echo "skipped: tshark is not installed (tools/install-deps extra installs it)"
    exit 77
  fi
}
