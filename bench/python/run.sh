#!/usr/bin/env bash
# make bench's Python part: bench/python/python_bench.py with Debian's
# python3 (3.9 or later), or one line saying why it is not run.
#   bench/python/run.sh BUILD [python_bench.py arguments]
set -euo pipefail
build="$1"
shift
python="$(command -v /usr/bin/python3 python3 | head -n 1 || true)"
if [ -z "$python" ] || ! "$python" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null; then
  echo "python bench: not run: no python3 of 3.9 or later"
  exit 0
fi
exec "$python" "$(dirname "$0")/python_bench.py" --build "$build" "$@"
