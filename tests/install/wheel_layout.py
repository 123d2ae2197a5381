#!/usr/bin/env python3
"""A Windows wheel's layout and the loader's choice in it (wheel-windows.sh):

    wheel_layout.py WHEEL...

Each wheel is unpacked as pip installs one; the package in it is then
imported with sys.platform set to win32, to see which library the loader
tries first (it is not loaded: there is no Windows Python here)."""
import base64
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MACHINES = {"win32": 0x14C, "win_amd64": 0x8664}
VERSION = re.search(r'VERSION = "([0-9.]+)"', (ROOT / "python/src/dbwire/_version.py").read_text()).group(1)

PROBE = r"""
import asyncio, json, os, sys
sys.platform = "win32"  # the loader's Windows path (after asyncio, which reads it at import)
sys.path.insert(0, sys.argv[1])
os.environ["DBWIRE_LIBRARY"] = sys.argv[2]
from dbwire import _native
print(json.dumps({"soname": _native.SONAME, "candidates": _native._candidates()}))
"""


def fail(why: str) -> None:
    print("wheel_layout: " + why, file=sys.stderr)
    sys.exit(1)


def check(path: Path) -> None:
    m = re.fullmatch(r"dbwire-([0-9.]+)-py3-none-(win32|win_amd64)\.whl", path.name)
    if not m or m.group(1) != VERSION:
        fail("%s: not dbwire-%s-py3-none-win32/win_amd64.whl" % (path.name, VERSION))
    platform = m.group(2)
    info = "dbwire-%s.dist-info/" % VERSION
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        for need in ["dbwire/__init__.py", "dbwire/_native.py", "dbwire/exports.json", "dbwire/py.typed",
                     "dbwire/dbwire.dll", info + "METADATA", info + "WHEEL", info + "RECORD"]:
            if need not in names:
                fail("%s: no %s" % (path.name, need))
        if any(n.endswith(".so.1") or n.endswith(".pyc") for n in names):
            fail("%s: holds a Linux library or compiled modules" % path.name)
        wheel = z.read(info + "WHEEL").decode()
        if "Tag: py3-none-%s\n" % platform not in wheel or "Root-Is-Purelib: false" not in wheel:
            fail("%s: WHEEL says %r" % (path.name, wheel))
        if "Version: %s\n" % VERSION not in z.read(info + "METADATA").decode():
            fail("%s: METADATA is not of version %s" % (path.name, VERSION))
        for line in z.read(info + "RECORD").decode().splitlines():
            name, digest, size = line.rsplit(",", 2)
            if name == info + "RECORD":
                continue
            data = z.read(name)
            want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            if digest != want or int(size) != len(data):
                fail("%s: RECORD does not match %s" % (path.name, name))
        dll = z.read("dbwire/dbwire.dll")
        pe = struct.unpack_from("<I", dll, 0x3C)[0]
        machine = struct.unpack_from("<H", dll, pe + 4)[0]
        if dll[:2] != b"MZ" or machine != MACHINES[platform]:
            fail("%s: dbwire.dll is of machine %#x, not %#x" % (path.name, machine, MACHINES[platform]))
        with tempfile.TemporaryDirectory() as d:
            z.extractall(d)
            other = os.path.join(d, "elsewhere", "dbwire.dll")
            run = subprocess.run([sys.executable, "-c", PROBE, d, other], capture_output=True, text=True,
                                 cwd=d, timeout=60)
            if run.returncode:
                fail("%s: the package does not import: %s" % (path.name, run.stderr))
            import json
            seen = json.loads(run.stdout)
            own = os.path.join(d, "dbwire", "dbwire.dll")
            order = [c[0] for c in seen["candidates"]]
            if seen["soname"] != "dbwire.dll" or order[:2] != [own, other] or order[-1] != "dbwire.dll":
                fail("%s: the loader's order is %s, not its own copy, DBWIRE_LIBRARY, the system's"
                     % (path.name, order))
    print("wheel_layout: %s: py3-none-%s, dbwire.dll of machine %#x, loaded first" % (path.name, platform, machine))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        fail("usage: wheel_layout.py WHEEL...")
    platforms = set()
    for arg in sys.argv[1:]:
        check(Path(arg))
        platforms.add(Path(arg).name.rsplit("-", 1)[1])
    if platforms != {"win32.whl", "win_amd64.whl"}:
        fail("want one win32 and one win_amd64 wheel, have %s" % sorted(platforms))
