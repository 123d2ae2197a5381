"""Fixtures: the project's test server on loopback, and a seam that counts
the library's result blocks.

DBWIRE_LIBRARY names the library under test (default: the dev build's),
DBWIRE_TESTSERVER the server program (default: the dev build's).
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "dev"
os.environ.setdefault("DBWIRE_LIBRARY", str(BUILD / "libdbwire.so.1"))
sys.path.insert(0, str(ROOT / "python" / "src"))

from dbwire import _native  # noqa: E402

# tests/fresh runs in a process of its own (test_fresh.py), not in this one.
collect_ignore = [] if os.environ.get("DBWIRE_FRESH_TESTS") == "1" else ["fresh"]

SERVER = Path(os.environ.get("DBWIRE_TESTSERVER", str(BUILD / "testserver" / "dbwire-testserver")))
INCLUDE = ROOT / "include"


class Server:
    """A dbwire-testserver process on 127.0.0.1 and an ephemeral port."""

    def __init__(self, *args: str, rules: Optional[List[Dict[str, Any]]] = None) -> None:
        self.dir = tempfile.TemporaryDirectory(prefix="dbwire-pytest-")
        port_file = Path(self.dir.name) / "port"
        self.record = Path(self.dir.name) / "record.jsonl"
        argv = [str(SERVER), "--port", "0", "--port-file", str(port_file), "--max-seconds", "300",
                "--record", str(self.record), *args]
        if rules is not None:
            rules_file = Path(self.dir.name) / "rules.jsonl"
            rules_file.write_text("".join(json.dumps(r) + "\n" for r in rules))
            argv += ["--rules", str(rules_file)]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if port_file.exists() and port_file.read_text().strip():
                break
            if self.proc.poll() is not None:
                raise RuntimeError("test server ended: %s" % self.proc.stderr.read().decode())
            time.sleep(0.02)
        else:
            self.stop()
            raise RuntimeError("test server did not start in 10 s")
        self.port = int(port_file.read_text())
        self.address = "127.0.0.1:%d" % self.port

    def requests(self) -> List[Dict[str, Any]]:
        """The requests the server has seen, in order (a line it is still
        writing, after the last newline, not yet)."""
        if not self.record.exists():
            return []
        lines = self.record.read_text().split("\n")[:-1]
        return [json.loads(line)["request"] for line in lines if line]

    def wait_for_request(self, opcode: int, limit: float = 30.0) -> bool:
        """Until the server has seen a request with this opcode, at most
        `limit` seconds."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if any(r["opcode"] == opcode for r in self.requests()):
                return True
            time.sleep(0.01)
        return False

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        self.dir.cleanup()


@pytest.fixture(scope="session", autouse=True)
def _server_program() -> None:
    if not SERVER.exists():
        pytest.exit("dbwire-testserver not found at %s (build first, or set DBWIRE_TESTSERVER)" % SERVER, 2)


@pytest.fixture(scope="module")
def demo() -> Iterator[Server]:
    """A demo-store server shared by a module's tests."""
    s = Server("--demo")
    yield s
    s.stop()


@pytest.fixture
def server_with() -> Iterator[Callable[..., Server]]:
    """Starts servers with rules (and other arguments) for one test."""
    started: List[Server] = []

    def start(rules: Optional[List[Dict[str, Any]]] = None, *args: str) -> Server:
        s = Server(*args, rules=rules)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


class BlockTracker:
    """Wraps every export that hands out result blocks, and FreePtr.

    It notes each non-null block an export stores in a result variable and
    each block given to FreePtr, so a test can tell that every block was
    released, once, before the method returned.
    """

    def __init__(self) -> None:
        self.handed: List[int] = []
        self.freed: List[int] = []

    def outstanding(self) -> List[int]:
        left = list(self.handed)
        for p in self.freed:
            if p in left:
                left.remove(p)
        return left

    def check(self) -> None:
        assert self.outstanding() == [], "blocks not released with FreePtr"
        assert sorted(self.freed) == sorted(self.handed), "FreePtr on a block not handed out, or twice"


@pytest.fixture(autouse=True)
def blocks(monkeypatch: pytest.MonkeyPatch) -> Iterator[BlockTracker]:
    """Every test: each result block handed out is released with FreePtr."""
    lib = _native.library()
    tracker = BlockTracker()
    for name, shape in _native.SIGNATURES.items():
        outs = [i for i, c in enumerate(shape) if c == "q"]
        if name == "FreePtr":
            real_free = getattr(lib, name)

            def free(p: Any, _real: Any = real_free) -> int:
                tracker.freed.append(p)
                return _real(p)

            monkeypatch.setattr(lib, name, free)
        elif outs:
            real = getattr(lib, name)

            def wrapped(*args: Any, _real: Any = real, _outs: List[int] = outs) -> int:
                rc = _real(*args)
                for i in _outs:
                    var = getattr(args[i], "_obj", None)
                    if var is not None and var.value:
                        tracker.handed.append(var.value)
                return rc

            monkeypatch.setattr(lib, name, wrapped)
    yield tracker
    tracker.check()
