#!/usr/bin/env python3
"""The sessions of the documentation, run as written (the test docs_sessions):

    docs_sessions.py SOURCE BUILD

Every block of docs/python.md and python/README.md that is a whole Python
session (it begins with an import and connects: dbwire.connect,
dbwire.aio.connect or dbwire.Pool) runs with the package of the source tree
and the build's library; every block of docs/cpp.md that is a whole program
(it has a main) is compiled with dbwire.hpp (C++17, -Wall -Wextra -Werror)
against the build's library and run. Each against a demo server of its own
on loopback, the address of the blocks (127.0.0.1:39421) replaced by the
server's. Exit 77 (skipped) where the C++ compiler or the test server is
missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Tuple

ADDRESS = "127.0.0.1:39421"
LIMIT = 120  # seconds for each block


def blocks(path: Path, language: str) -> List[Tuple[int, str]]:
    """The fenced blocks of a language, with the line each begins on."""
    out, inside, start, lines = [], False, 0, []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not inside and line.strip() == "```" + language:
            inside, start, lines = True, number + 1, []
        elif inside and line.strip() == "```":
            inside = False
            out.append((start, "\n".join(lines) + "\n"))
        elif inside:
            lines.append(line)
    return out


def python_session(code: str) -> bool:
    first = next((line for line in code.splitlines() if line.strip()), "")
    return first.startswith(("import ", "from ")) and bool(re.search(r"dbwire\.(aio\.)?(connect|Pool)\(", code))


class DemoServer:
    def __init__(self, program: Path, work: Path) -> None:
        self.port_file = work / "port"
        if self.port_file.exists():
            self.port_file.unlink()
        self.proc = subprocess.Popen([str(program), "--demo", "--port", "0", "--port-file", str(self.port_file),
                                      "--max-seconds", "300"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (self.port_file.exists() and self.port_file.read_text().strip()):
            if self.proc.poll() is not None:
                raise RuntimeError("the demo server ended: %s" % self.proc.stderr.read().decode())
            time.sleep(0.02)
        self.address = "127.0.0.1:%s" % self.port_file.read_text().strip()

    def stop(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()


def main() -> int:
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    server = build / "testserver" / "dbwire-testserver"
    library = build / "libdbwire.so.1"
    cxx = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    if not server.exists():
        print("skipped: no %s" % server)
        return 77
    if not cxx:
        print("skipped: no C++ compiler")
        return 77
    sessions = []
    for page in (source / "docs" / "python.md", source / "python" / "README.md"):
        sessions += [(page, line, "python", code) for line, code in blocks(page, "python") if python_session(code)]
    page = source / "docs" / "cpp.md"
    sessions += [(page, line, "cpp", code) for line, code in blocks(page, "cpp") if "int main(" in code]
    kinds = {kind for _, _, kind, _ in sessions}
    if kinds != {"python", "cpp"}:
        print("docs_sessions: found no whole session of %s" % ", ".join(sorted({"python", "cpp"} - kinds)))
        return 1
    failed = 0
    with tempfile.TemporaryDirectory(prefix="dbwire-docs-") as d:
        work = Path(d)
        for page, line, kind, code in sessions:
            where = "%s:%d" % (page.relative_to(source), line)
            if ADDRESS not in code:
                print("docs_sessions: %s: the block names no %s to replace" % (where, ADDRESS))
                failed += 1
                continue
            demo = DemoServer(server, work)
            try:
                text = code.replace(ADDRESS, demo.address)
                if kind == "python":
                    env = dict(os.environ, PYTHONPATH=str(source / "python" / "src"), DBWIRE_LIBRARY=str(library))
                    env.pop("DBWIRE_CALL_LOCK", None)
                    run = subprocess.run(["/usr/bin/python3", "-c", text], env=env, cwd=str(work),
                                         capture_output=True, text=True, timeout=LIMIT)
                else:
                    program = work / ("session%d" % line)
                    (work / "session.cpp").write_text(text)
                    run = subprocess.run([cxx, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-pthread",
                                          "-I", str(source / "include"), "-I", str(build / "include"),
                                          str(work / "session.cpp"), "-o", str(program), "-L", str(build),
                                          "-ldbwire", "-Wl,-rpath," + str(build)],
                                         capture_output=True, text=True, timeout=LIMIT)
                    if run.returncode == 0:
                        run = subprocess.run([str(program)], cwd=str(work), capture_output=True, text=True,
                                             timeout=LIMIT)
            finally:
                demo.stop()
            if run.returncode != 0:
                failed += 1
                print("docs_sessions: %s (%s) FAILED:\n%s%s" % (where, kind, run.stdout, run.stderr))
            else:
                print("docs_sessions: %s (%s) ran" % (where, kind))
    print("docs_sessions: %d of %d sessions ran" % (len(sessions) - failed, len(sessions)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
