#!/usr/bin/env bash
# The Python package's tests, as CTest runs them (test python_pytest):
#
#   python/tests/run-pytest.sh LIBRARY TESTSERVER
#
# against the built library (DBWIRE_LIBRARY) and test server, with Debian's
# python3 and python3-pytest (tools/install-deps test). Exit 77 (skipped)
# where either is missing; pytest's exit 5 (no tests collected) is a failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python="${DBWIRE_PYTHON:-/usr/bin/python3}"
if [ ! -x "$python" ]; then
  echo "skipped: $python is missing (apt-get install python3 python3-pytest)"
  exit 77
fi
if ! "$python" -c 'import sys; sys.exit(sys.version_info < (3, 9))'; then
  echo "skipped: $python is older than 3.9"
  exit 77
fi
if ! "$python" -c 'import pytest' 2>/dev/null; then
  echo "skipped: pytest is missing for $python (tools/install-deps test installs python3-pytest)"
  exit 77
fi
export DBWIRE_LIBRARY="$1" DBWIRE_TESTSERVER="$2"
cd "$here/.."
"$python" -m pytest -q -p no:cacheprovider tests
status=$?
if [ "$status" -eq 5 ]; then
  echo "run-pytest: pytest collected no tests" >&2
  exit 1
fi
exit "$status"
