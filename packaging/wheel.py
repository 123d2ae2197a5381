#!/usr/bin/env python3
"""A wheel of the Python package that brings the library with it.

    packaging/wheel.py --library FILE --platform linux|win32|win_amd64 --out DIR
    packaging/wheel.py --dist-info SITE     the dist-info of an installed copy (the Debian package's)

The wheel holds the package (python/src/dbwire), its copy of the export
table, the library beside the modules (dbwire/libdbwire.so.1 or
dbwire/dbwire.dll: the package loads that copy first) and the dist-info of
the product version (python/src/dbwire/_version.py, which the test
versions_agree compares with CMake's). Standard library only.

Linux: the tag is the manylinux level that the library's needs allow, read
from the file: the highest GLIBC_2.x version it needs, and for the C++
runtime the first level whose baseline distribution's libstdc++ has every
GLIBCXX_, CXXABI_ and GCC_ version it needs. The library may need only the
libraries every manylinux system has (the C library and its parts, the
C++ runtime and libgcc_s). It must carry no RUNPATH (an installed copy
has none). Windows: the DLL's machine type must be the platform's, and it
may import only the system's DLLs (the MinGW builds link their runtime
statically).
"""
import argparse
import base64
import hashlib
import io
import re
import struct
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "python" / "src" / "dbwire"
TABLE = ROOT / "protocol" / "exports.json"
README = ROOT / "python" / "README.md"

# The libraries a manylinux system always has (PEP 600's list).
MANYLINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                       "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2", "libutil.so.1"}
# For each manylinux level (glibc 2.x), the newest versions of the C++
# runtime's symbol sets that its baseline distribution's libstdc++ and
# libgcc_s define: 2.17 CentOS 7 (GCC 4.8), 2.28 AlmaLinux 8 (GCC 8),
# 2.31 Debian 11 (GCC 10), 2.34 AlmaLinux 9 (GCC 11), 2.35 Ubuntu 22.04
# (GCC 12), 2.36 Debian 12 (GCC 12), 2.39 Ubuntu 24.04 (GCC 14).
CXX_RUNTIME_LEVELS: List[Tuple[int, Dict[str, Tuple[int, ...]]]] = [
    (17, {"GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8, 0)}),
    (28, {"GLIBCXX": (3, 4, 25), "CXXABI": (1, 3, 11), "GCC": (7, 0, 0)}),
    (31, {"GLIBCXX": (3, 4, 28), "CXXABI": (1, 3, 12), "GCC": (7, 0, 0)}),
    (34, {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}),
    (35, {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),
    (36, {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)}),
    (39, {"GLIBCXX": (3, 4, 33), "CXXABI": (1, 3, 15), "GCC": (14, 0, 0)}),
]
# PE machine types.
MACHINES = {"win32": 0x14C, "win_amd64": 0x8664}
# The DLLs of Windows itself, which a wheel's DLL may import.
WINDOWS_SYSTEM_DLLS = {"kernel32.dll", "ws2_32.dll", "msvcrt.dll", "version.dll", "advapi32.dll", "user32.dll",
                       "ntdll.dll", "iphlpapi.dll", "bcrypt.dll", "shell32.dll", "ole32.dll"}
SONAMES = {"linux": "libdbwire.so.1", "win32": "dbwire.dll", "win_amd64": "dbwire.dll"}


class WheelError(Exception):
    pass


def version() -> str:
    text = (PACKAGE / "_version.py").read_text(encoding="utf-8")
    m = re.search(r'^VERSION = "(\d+\.\d+\.\d+)"$', text, re.M)
    if not m:
        raise WheelError("no VERSION in %s" % (PACKAGE / "_version.py"))
    return m.group(1)


def _parts(text: str) -> Tuple[int, ...]:
    return tuple(int(p) for p in text.split("."))


def elf_needs(library: Path) -> Tuple[List[str], List[str], bool]:
    """The library's NEEDED entries, the symbol versions it needs, and whether it has a RUNPATH or RPATH."""
    dynamic = subprocess.run(["readelf", "-dW", str(library)], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    has_path = bool(re.search(r"\((RUNPATH|RPATH)\)", dynamic))
    info = subprocess.run(["readelf", "-VW", str(library)], check=True, capture_output=True, text=True).stdout
    needs = info[info.find("Version needs section"):] if "Version needs section" in info else ""
    versions = sorted(set(re.findall(r"Name: ((?:GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+)", needs)))
    return needed, versions, has_path


def manylinux_tag(library: Path) -> str:
    """The manylinux platform tag of an x86_64 library, from what it needs."""
    needed, versions, has_path = elf_needs(library)
    if has_path:
        raise WheelError("%s carries a RUNPATH or RPATH: take an installed copy (cmake --install)" % library)
    foreign = [n for n in needed if n not in MANYLINUX_LIBRARIES]
    if foreign:
        raise WheelError("%s needs %s, which a manylinux system need not have" % (library, ", ".join(foreign)))
    glibc = 17
    cxx: Dict[str, Tuple[int, ...]] = {}
    for v in versions:
        name, number = v.split("_", 1)
        parts = _parts(number)
        if name == "GLIBC":
            if parts[0] != 2:
                raise WheelError("%s needs %s" % (library, v))
            glibc = max(glibc, parts[1])
        else:
            cxx[name] = max(cxx.get(name, ()), parts)
    level: Optional[int] = None
    for candidate, newest in CXX_RUNTIME_LEVELS:
        if all(need <= newest[name] for name, need in cxx.items()):
            level = candidate
            break
    if level is None:
        raise WheelError("%s needs a C++ runtime newer than every known manylinux level: %s" % (library, cxx))
    return "manylinux_2_%d_x86_64" % max(glibc, level)


def pe_check(library: Path, platform: str) -> None:
    """The DLL is of the platform's machine type and imports system DLLs only."""
    data = library.read_bytes()
    if data[:2] != b"MZ":
        raise WheelError("%s is not a Windows DLL" % library)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise WheelError("%s has no PE header" % library)
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    if machine != MACHINES[platform]:
        raise WheelError("%s is of machine type %#x, not %s's %#x" % (library, machine, platform,
                                                                      MACHINES[platform]))
    for name in pe_imports(data, pe):
        if name.lower() not in WINDOWS_SYSTEM_DLLS and not name.lower().startswith("api-ms-win-"):
            raise WheelError("%s imports %s, which Windows does not bring" % (library, name))


def pe_imports(data: bytes, pe: int) -> List[str]:
    """The names of the DLLs a PE file imports from."""
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    sections_at = optional + struct.unpack_from("<H", data, pe + 20)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    sections = [struct.unpack_from("<IIII", data, sections_at + 40 * i + 8) for i in range(count)]

    def offset(rva: int) -> int:
        for size, address, raw_size, raw in sections:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise WheelError("an import address outside every section")

    names = []
    if not import_rva:
        return names
    at = offset(import_rva)
    for _ in range(256):
        name_rva = struct.unpack_from("<I", data, at + 12)[0]
        if not name_rva:
            break
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii", "replace"))
        at += 20
    return names


def metadata(ver: str) -> str:
    lines = ["Metadata-Version: 2.1", "Name: dbwire", "Version: %s" % ver,
             "Summary: Python face of the dbwire client library (ctypes, standard library only)",
             "License: See the LICENSE file of the dbwire project", "Requires-Python: >=3.9",
             "Classifier: Programming Language :: Python :: 3", "Classifier: Topic :: Database :: Front-Ends",
             "Classifier: Typing :: Typed", "Description-Content-Type: text/markdown", ""]
    return "\n".join(lines) + "\n" + README.read_text(encoding="utf-8")


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def build(library: Path, platform: str, out: Path) -> Path:
    ver = version()
    tag = "py3-none-" + (manylinux_tag(library) if platform == "linux" else platform)
    if platform != "linux":
        pe_check(library, platform)
    files: List[Tuple[str, bytes, int]] = []
    for module in sorted(PACKAGE.glob("*.py")) + [PACKAGE / "py.typed"]:
        files.append(("dbwire/" + module.name, module.read_bytes(), 0o644))
    files.append(("dbwire/exports.json", TABLE.read_bytes(), 0o644))
    files.append(("dbwire/" + SONAMES[platform], library.read_bytes(), 0o755))
    info = "dbwire-%s.dist-info/" % ver
    files.append((info + "METADATA", metadata(ver).encode("utf-8"), 0o644))
    wheel = "Wheel-Version: 1.0\nGenerator: dbwire packaging/wheel.py\nRoot-Is-Purelib: false\nTag: %s\n" % tag
    files.append((info + "WHEEL", wheel.encode(), 0o644))
    files.append((info + "LICENSE", (ROOT / "LICENSE").read_bytes(), 0o644))
    record = "".join(_record_line(n, d) + "\n" for n, d, _ in files) + info + "RECORD,,\n"
    files.append((info + "RECORD", record.encode(), 0o644))
    out.mkdir(parents=True, exist_ok=True)
    path = out / ("dbwire-%s-%s.whl" % (ver, tag))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    path.write_bytes(buffer.getvalue())
    return path


def write_dist_info(site: Path) -> Path:
    """The dist-info of an installed copy of the package (the Debian
    package's), so that importlib.metadata knows its version."""
    ver = version()
    info = site / ("dbwire-%s.dist-info" % ver)
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(metadata(ver), encoding="utf-8")
    (info / "top_level.txt").write_text("dbwire\n", encoding="utf-8")
    return info


def main(argv: List[str]) -> int:
    p = argparse.ArgumentParser(description="a wheel of the package with the library inside")
    p.add_argument("--library", type=Path)
    p.add_argument("--platform", choices=sorted(SONAMES))
    p.add_argument("--dist-info", type=Path, metavar="SITE",
                   help="write the dist-info of an installed copy into SITE and make no wheel")
    p.add_argument("--out", type=Path, default=Path("."))
    p.add_argument("--tag-only", action="store_true", help="print the platform tag and make nothing")
    a = p.parse_args(argv)
    try:
        if a.dist_info:
            print(write_dist_info(a.dist_info))
            return 0
        if not a.library or not a.platform:
            p.error("--library and --platform make a wheel")
        if a.tag_only:
            print(manylinux_tag(a.library) if a.platform == "linux" else a.platform)
            return 0
        print(build(a.library.resolve(), a.platform, a.out))
    except (WheelError, OSError, subprocess.CalledProcessError) as e:
        print("wheel: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
