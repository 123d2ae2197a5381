#!/usr/bin/env python3
"""The Python package's bench: each call through the package against the
same call made from C, in the same run, to the same server.

    bench/python/python_bench.py [--build build/bench] [--short] [--check]
                                 [--rounds N] [--cpu N]

The server is dbwire_bench's own (dbwire_bench --serve), the C side is
dbwire_pybench_c (bench/python/c_loop.c) on a connection of its own. Rounds
interleave the two (C first in even rounds, Python first in odd ones); a
figure is the median of the per-round ratios, Python over C for a call's
time, C over Python for a throughput (so above 1 is always "Python is
faster"... which it is not expected to be). Pinned: the server, the C loop
and this process on one CPU; unpinned: placed by the system. The goals are
judged on the pinned figures.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List, Optional, Tuple

ROOT = Path(__file__).resolve().parents[2]
BLOB = 64 << 20


class CLoop:
    """dbwire_pybench_c on its own connection, driven line by line."""

    def __init__(self, program: Path, address: str, env: dict) -> None:
        self.proc = subprocess.Popen([str(program), address], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env)

    def run(self, command: str) -> float:
        assert self.proc.stdin is not None and self.proc.stdout is not None
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise SystemExit("python_bench: the C loop ended (%s)" % command)
        return float(answer)

    def stop(self) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.close()
        self.proc.wait(30)


def start_server(program: Path, cpu: int) -> Tuple[subprocess.Popen, int]:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    proc = subprocess.Popen([str(program), "--serve", str(listener.fileno()), str(cpu)],
                            pass_fds=[listener.fileno()])
    listener.close()
    return proc, port


def median_ratio(rounds: int, c_side: Callable[[], float], py_side: Callable[[], float],
                 throughput: bool) -> Tuple[float, float, float]:
    """(median ratio, median C seconds, median Python seconds)."""
    ratios, cs, ps = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            c, p = c_side(), py_side()
        else:
            p, c = py_side(), c_side()
        cs.append(c)
        ps.append(p)
        ratios.append(c / p if throughput else p / c)
    return statistics.median(ratios), statistics.median(cs), statistics.median(ps)


class Figures:
    def __init__(self) -> None:
        self.rows: List[Tuple[str, float, str, float, str, Optional[bool]]] = []

    def add(self, name: str, value: float, unit: str, ratio: float, goal: str = "") -> None:
        ok: Optional[bool] = None
        if goal:
            bound = float(goal[2:])
            ok = ratio <= bound if goal.startswith("<=") else ratio >= bound
        self.rows.append((name, value, unit, ratio, goal, ok))

    def report(self) -> bool:
        print("\n%-40s %14s %-8s %8s %8s" % ("figure", "value", "unit", "ratio", "goal"))
        for name, value, unit, ratio, goal, ok in self.rows:
            print("%-40s %14.3f %-8s %8.3f %8s %s" % (name, value, unit, ratio, goal,
                                                     "" if ok is None else ("ok" if ok else "MISS")))
        print()
        for name, value, unit, ratio, goal, ok in self.rows:
            print("bench %s %.3f %s ratio %.3f%s" % (name, value, unit, ratio,
                                                  " goal %s %s" % (goal, "ok" if ok else "MISS") if goal else ""))
        return all(ok is not False for *_, ok in self.rows)


def aio_rate(address: str, tasks: int, calls: int) -> float:
    """Header-only calls per second of `tasks` asyncio tasks, each on a
    connection of its own (dbwire.aio), `calls` calls each."""
    import asyncio
    import dbwire

    async def run() -> float:
        conns = [await dbwire.aio.connect(address) for _ in range(tasks)]
        try:
            async def one(conn: "dbwire.aio.AsyncConnection") -> None:
                for _ in range(calls):
                    await conn.unlock_records()
            await asyncio.gather(*[one(c) for c in conns[:1]])  # warm the executor up
            start = time.perf_counter()
            await asyncio.gather(*[one(c) for c in conns])
            return tasks * calls / (time.perf_counter() - start)
        finally:
            for c in conns:
                await c.close()
    loop = asyncio.new_event_loop()
    try:
        from concurrent.futures import ThreadPoolExecutor
        loop.set_default_executor(ThreadPoolExecutor(max_workers=max(8, tasks)))
        return loop.run_until_complete(run())
    finally:
        loop.close()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build" / "bench"))
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--cpu", type=int, default=-1)
    ap.add_argument("--no-instructions", action="store_true", help="accepted for dbwire_bench's arguments")
    ap.add_argument("--aio", metavar="ADDRESS TASKS CALLS", nargs=3,
                    help="(the asyncio figure's child process) print the calls per second and end")
    o = ap.parse_args()
    if o.aio:
        os.environ["DBWIRE_LIBRARY"] = str(Path(o.build) / "libdbwire.so.1")
        sys.path.insert(0, str(ROOT / "python" / "src"))
        print(aio_rate(o.aio[0], int(o.aio[1]), int(o.aio[2])))
        return 0
    build = Path(o.build)
    library = build / "libdbwire.so.1"
    server_program = build / "bench" / "dbwire_bench"
    c_program = build / "bench" / "dbwire_pybench_c"
    for f in (library, server_program, c_program):
        if not f.exists():
            raise SystemExit("python_bench: %s is missing (make bench-build)" % f)
    os.environ["DBWIRE_LIBRARY"] = str(library)
    sys.path.insert(0, str(ROOT / "python" / "src"))
    import dbwire
    from dbwire import _native

    rounds = 3 if o.short else o.rounds
    scale = 0.1 if o.short else 1.0
    header_calls = max(200, int(20000 * scale))
    blob_reads = 1 if o.short else 3
    cpu = o.cpu if o.cpu >= 0 else max(os.sched_getaffinity(0))
    every_cpu = os.sched_getaffinity(0)
    env = dict(os.environ, LD_LIBRARY_PATH=str(build))
    figures = Figures()
    print("dbwire Python bench: %d interleaved rounds per workload, median of per-round Python/C ratios%s"
          % (rounds, " (short mode)" if o.short else ""))

    for placement in ("pinned", "unpinned"):
        pinned = placement == "pinned"
        os.sched_setaffinity(0, {cpu} if pinned else every_cpu)
        server, port = start_server(server_program, cpu if pinned else -1)
        address = "127.0.0.1:%d" % port
        try:
            c_loop = CLoop(c_program, address, env)
            conn = dbwire.create_handler()
            conn.connect(address)
            lib, h = _native.library(), conn.handle
            print("%s (server, C loop and Python %s):" % (placement, "on CPU %d" % cpu if pinned
                                                              else "placed by the system"))

            def py_header() -> float:
                call = conn.unlock_records
                start = time.perf_counter()
                for _ in range(header_calls):
                    call()
                return time.perf_counter() - start

            def bare_header() -> float:
                call = lib.UnlockRecords
                start = time.perf_counter()
                for _ in range(header_calls):
                    call(h)
                return time.perf_counter() - start

            def py_blob() -> float:
                start = time.perf_counter()
                for _ in range(blob_reads):
                    if len(conn.find_blob(BLOB, 0)) != BLOB:
                        raise SystemExit("python_bench: short blob")
                return time.perf_counter() - start

            def py_blob_plain() -> float:
                dbwire.connection.LARGE_COPY_HINT = False
                try:
                    return py_blob()
                finally:
                    dbwire.connection.LARGE_COPY_HINT = True

            into = bytearray(BLOB)

            def py_blob_into() -> float:
                start = time.perf_counter()
                for _ in range(blob_reads):
                    if conn.find_blob_into(BLOB, into, 0) != BLOB:
                        raise SystemExit("python_bench: short blob")
                return time.perf_counter() - start

            c_loop.run("header 200")  # warm both sides up
            py_header()
            for name, py_side, goal in (("py_unlock_records", py_header, "<=1.15"),
                                        ("py_bare_ctypes_unlock_records", bare_header, "")):
                ratio, c_s, p_s = median_ratio(rounds, lambda: c_loop.run("header %d" % header_calls), py_side,
                                               False)
                us = p_s / header_calls * 1e6
                print("  %-32s C %9.2f us  Python %9.2f us  ratio %.3f" % (name, c_s / header_calls * 1e6, us,
                                                                         ratio))
                figures.add("%s_%s" % (name, placement), us, "us", ratio, goal if pinned else "")
            py_blob()  # the first huge pages may cost a compaction
            for name, py_side, goal in (("py_findblob_64m", py_blob, ">=0.80"),
                                        ("py_findblob_64m_plain_string_at", py_blob_plain, ""),
                                        ("py_findblob_into_64m", py_blob_into, "")):
                ratio, c_s, p_s = median_ratio(rounds, lambda: c_loop.run("blob %d %d" % (blob_reads, BLOB)),
                                               py_side, True)
                mbs = BLOB * blob_reads / p_s / 1e6
                print("  %-32s C %9.1f MB/s Python %9.1f MB/s ratio %.3f" % (
                    name, BLOB * blob_reads / c_s / 1e6, mbs, ratio))
                figures.add("%s_%s" % (name, placement), mbs, "MB/s", ratio, goal if pinned else "")
            conn.close()
            c_loop.stop()
            if not pinned:
                # asyncio: eight tasks on eight connections against one task
                # on one, header-only calls per second. Each in a process of
                # its own, whose first handler comes after dbwire.aio chose the
                # per-handler call lock mode; unpinned, to have the CPUs.
                aio_calls = max(200, int(5000 * scale))
                ratios = []
                for _ in range(max(1, rounds // 4)):
                    rate = {}
                    for tasks in (1, 8):
                        out = subprocess.run([sys.executable, __file__, "--build", str(build), "--aio", address,
                                              str(tasks), str(aio_calls)], check=True, capture_output=True,
                                             text=True, env=env).stdout
                        rate[tasks] = float(out.split()[-1])
                    ratios.append((rate[8] / rate[1], rate[8]))
                ratio, rate8 = sorted(ratios)[len(ratios) // 2]
                print("  %-32s 8 tasks %9.0f calls/s  %.2f times one task's" % ("aio_unlock_records_8x8", rate8,
                                                                               ratio))
                figures.add("aio_unlock_records_8x8_unpinned", rate8, "calls/s", ratio, ">=5.00")
        finally:
            server.terminate()
            server.wait(30)
    os.sched_setaffinity(0, every_cpu)
    ok = figures.report()
    return 1 if o.check and not ok else 0


if __name__ == "__main__":
    sys.exit(main())
