"""The pool's and asyncio's tests (tests/fresh), run by pytest in a process
of their own: they need the per-handler call lock chosen before the first
handler, which this process, with its handlers of other tests, cannot."""
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def test_pool_and_asyncio_in_a_process_of_their_own():
    env = dict(os.environ)
    env.pop("DBWIRE_CALL_LOCK", None)  # the pool chooses the mode itself
    env["DBWIRE_FRESH_TESTS"] = "1"
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(HERE / "fresh")],
                         cwd=str(HERE.parent), env=env, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
    assert " passed" in run.stdout and " failed" not in run.stdout
