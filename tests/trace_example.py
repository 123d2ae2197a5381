#!/usr/bin/env python3
"""The example program, unchanged, traced through the environment alone, in
both formats: every exchange in its trace is, in order, a request that the
test server recorded (opcode, parameters, payload length) with the status
the server answered; and the statistics count the calls the trace shows.

    trace_example.py BUILD        (the test trace_example)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

TEXT_EXCHANGE = re.compile(
    r"> Op\w+ \((\d+)\) param1 (-?\d+) param2 (-?\d+) param3 (-?\d+) payloadLength (\d+)"
    r"(?: data \S+)? < status (-?\d+) payloadLength (\d+)")


def exchanges_of(line, fmt):
    if fmt == "text":
        return [tuple(int(g) for g in m.groups()) for m in TEXT_EXCHANGE.finditer(line)]
    call = json.loads(line)
    out = []
    for m in call["messages"]:
        h = m["header"]
        if m["type"] == "request":
            out.append([h["opcode"], h["param1"], h["param2"], h["param3"], h["payloadLength"], None, None])
        else:
            out[-1][5], out[-1][6] = h["status"], h["payloadLength"]
    return [tuple(e) for e in out]


def export_of(line, fmt):
    return json.loads(line)["export"] if fmt == "json" else line.split()[3]


def run(build, work, fmt):
    record = os.path.join(work, f"record-{fmt}.jsonl")
    trace = os.path.join(work, f"trace-{fmt}.txt")
    stats = os.path.join(work, f"stats-{fmt}.txt")
    port_file = os.path.join(work, f"port-{fmt}")
    server = subprocess.Popen([os.path.join(build, "testserver", "dbwire-testserver"), "--demo", "--port", "0",
                               "--port-file", port_file, "--record", record, "--max-seconds", "60"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                break
            time.sleep(0.05)
        port = open(port_file).read().strip()
        env = dict(os.environ, DBWIRE_TRACE=trace, DBWIRE_TRACE_FORMAT=fmt, DBWIRE_TRACE_DATA="8",
                   DBWIRE_STATS=stats, DBWIRE_STATS_FORMAT=fmt)
        subprocess.run([os.path.join(build, "examples", "quickstart"), f"127.0.0.1:{port}"], env=env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
    finally:
        server.terminate()
        server.wait(timeout=30)

    problems = []
    lines = [l for l in open(trace).read().splitlines() if l]
    seen, exports = [], []
    for line in lines:
        exports.append(export_of(line, fmt))
        seen += exchanges_of(line, fmt)
    recorded = []
    for l in open(record):
        if l.strip():
            entry = json.loads(l)
            rq, rp = entry["request"], entry["reply"]
            recorded.append((rq["opcode"], rq["param1"], rq["param2"], rq["param3"], rq["payloadLength"],
                             rp["status"], rp["payloadLength"]))
    if len(seen) != len(recorded):
        problems.append(f"{fmt}: {len(seen)} exchanges in the trace, {len(recorded)} in the server's record")
    for i, (a, b) in enumerate(zip(seen, recorded)):
        if a != b:
            problems.append(f"{fmt}: exchange {i}: trace {a}, server {b}")
    for needed in ("CreateDbHandler", "InitUserEx", "NewRec", "FirstRec", "NextRec", "FreeDbHandler"):
        if needed not in exports:
            problems.append(f"{fmt}: no {needed} line")
    text = open(stats).read()
    if fmt == "json":
        table = json.loads(text.strip().splitlines()[-1])
        counted = {row["export"]: row["calls"] for row in table["exports"]}
    else:
        counted = {}
        for row in text.splitlines()[2:]:
            parts = row.split()
            counted[parts[0]] = int(parts[1])
    for name in set(exports):
        if counted.get(name) != exports.count(name):
            problems.append(f"{fmt}: statistics count {counted.get(name)} calls of {name}, the trace {exports.count(name)}")
    if os.stat(trace).st_mode & 0o777 != 0o600:
        problems.append(f"{fmt}: the trace file is not owner-only")
    return problems, len(lines), len(seen)


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        problems = []
        for fmt in ("text", "json"):
            p, calls, exchanges = run(build, work, fmt)
            problems += p
            print(f"{fmt}: {calls} calls, {exchanges} exchanges, as the server recorded them" if not p else "")
    for p in problems:
        print("trace_example:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
