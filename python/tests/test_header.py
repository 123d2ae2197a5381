"""The package against the C headers: declarations, result texts, reach."""
import inspect
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import dbwire
from dbwire import _native, _results, errors
from conftest import INCLUDE, ROOT

HEADER = (INCLUDE / "dbwire.h").read_text()
# The export table: every export with its parameters and its faces.
TABLE = json.loads((ROOT / "protocol" / "exports.json").read_text())["exports"]
RESULT_HEADER = (INCLUDE / "dbwire_result.h").read_text()

C_TYPES = [
    (r"void\*\s*const\s*\*", "r"), (r"(void|char)\s*\*\*", "q"), (r"const char\s*\*", "s"),
    (r"(const )?int32_t\s*\*", "I"), (r"uint32_t\s*\*", "U"), (r"(const )?void\s*\*", "p"),
    (r"const LogonBlock\s*\*", "L"), (r"(const )?UserInfoRecord\s*\*", "R"), (r"VersionRecord\s*\*", "V"),
    (r"int32_t", "i"), (r"uint32_t", "u"),
]


def declarations():
    found = {}
    for name, params in re.findall(r"DBWIRE_API int32_t DBWIRE_CALL (\w+)\((.*?)\)\s*DBWIRE_NOEXCEPT;",
                                   HEADER, re.S):
        shape = ""
        for p in [p.strip() for p in params.split(",")]:
            if p in ("", "void"):
                continue
            shape += next(code for pattern, code in C_TYPES if re.match(pattern, p))
        found[name] = shape
    return found


# The argument letters of _native.SIGNATURES for the export table's C types.
TABLE_TYPES = {
    "void* const*": "r", "void**": "q", "char**": "q", "const char*": "s", "int32_t*": "I",
    "const int32_t*": "I", "uint32_t*": "U", "void*": "p", "const void*": "p", "const LogonBlock*": "L",
    "UserInfoRecord*": "R", "const UserInfoRecord*": "R", "VersionRecord*": "V", "int32_t": "i", "uint32_t": "u",
}


def table_shapes():
    return {e["name"]: "".join(TABLE_TYPES[t] for _, t, _ in e["params"]) for e in TABLE}


def test_the_header_declares_the_export_table():
    assert declarations() == table_shapes()


def test_the_package_declares_every_export_of_the_table():
    assert {**_native.SIGNATURES, **_native.OPTIONAL_SIGNATURES} == table_shapes()
    # Only the exports the table marks as added after 1.0 are optional.
    assert set(_native.OPTIONAL_SIGNATURES) == {e["name"] for e in TABLE if e.get("since", "1.0") != "1.0"}
    assert "DbwireSetCallLock" in _native.OPTIONAL_SIGNATURES


# A copy of the package outside the source tree (as installed), with the
# table beside it or not, imported by a new interpreter.
PROBE = """
import dbwire
from dbwire import _native
lib = _native.library()
print(len(_native.SIGNATURES), sorted(_native.OPTIONAL_SIGNATURES))
print(lib.DbwireNoSuchExport, lib.SetCallLock is lib.DbwireSetCallLock, [t.__name__ for t in lib.GetServerTime.argtypes])
"""


def installed_copy(tmp_path, table):
    shutil.copytree(ROOT / "python" / "src" / "dbwire", tmp_path / "dbwire",
                    ignore=shutil.ignore_patterns("__pycache__", "exports.json"))
    if table is not None:
        (tmp_path / "dbwire" / "exports.json").write_text(json.dumps(table))
    env = {**os.environ, "PYTHONPATH": str(tmp_path)}
    return subprocess.run([sys.executable, "-c", PROBE], env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)


def test_an_installed_package_reads_its_copy_of_the_table(tmp_path):
    # A made-up export added after 1.0 that the library lacks: None, as the
    # package's own optional exports are where the library has none.
    table = json.loads((ROOT / "protocol" / "exports.json").read_text())
    table["exports"].append({"name": "DbwireNoSuchExport", "since": "9.9", "params": [["handle", "int32_t", "in"]]})
    run = installed_copy(tmp_path, table)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    later = sorted(["DbwireNoSuchExport"] + [e["name"] for e in TABLE if e.get("since", "1.0") != "1.0"])
    assert lines[0] == "%d %s" % (len(TABLE) + 1 - len(later), later)
    assert lines[1] == "None True ['c_int', 'LP_c_int']", lines[1]


def test_a_package_without_the_table_says_where_it_looked(tmp_path):
    run = installed_copy(tmp_path, None)
    assert run.returncode != 0
    assert "ExportTableNotFound" in run.stderr and "exports.json is missing" in run.stderr, run.stderr
    assert str(tmp_path / "dbwire" / "exports.json") in run.stderr, run.stderr


def test_a_table_with_an_unknown_c_type_is_refused(tmp_path):
    bad = tmp_path / "exports.json"
    bad.write_text(json.dumps({"exports": [{"name": "Odd", "params": [["x", "double", "in"]]}]}))
    with pytest.raises(_native.ExportTableNotFound, match="Odd a C type the package does not know: 'double'"):
        _native.load_table([str(bad)])


def test_the_built_package_carries_the_table(tmp_path):
    # setup.py's build copies protocol/exports.json into the package.
    pytest.importorskip("setuptools")
    run = subprocess.run([sys.executable, "setup.py", "-q", "build", "--build-base", str(tmp_path)],
                         cwd=ROOT / "python", capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "lib" / "dbwire" / "exports.json").read_bytes() == \
        (ROOT / "protocol" / "exports.json").read_bytes()


def test_struct_layouts_match_the_header():
    assert [(f, getattr(_native.LogonBlockC, f).offset) for f in ("logonText1", "serverAddress", "logonText4",
            "logonText3", "openModeText", "openFlag2", "option207", "option211", "option243", "option247")] == [
        ("logonText1", 8), ("serverAddress", 72), ("logonText4", 104), ("logonText3", 136),
        ("openModeText", 168), ("openFlag2", 200), ("option207", 207), ("option211", 211),
        ("option243", 243), ("option247", 247)]
    assert _native.UserInfoRecordC.programName.offset == 117
    assert _native.UserInfoRecordC.keepFlag.offset == 116


def header_table(name):
    body = RESULT_HEADER[RESULT_HEADER.index(name):]
    body = body[:body.index("};")]
    return {int(c): (n, t) for c, n, t in re.findall(r'\{(-?\d+), "([^"]*)", "([^"]*)"\}', body)}


def test_result_tables_are_the_headers():
    assert _results.LIBRARY == header_table("dbwire_result_library_[]")
    assert _results.SOCKET == header_table("dbwire_result_wsa_[]")
    codes = dict(re.findall(r"\b(\w+) = (-?\d+),?", HEADER[HEADER.index("enum DbwireResult"):]
                            [:HEADER[HEADER.index("enum DbwireResult"):].index("};")]))
    for name, code in codes.items():
        assert _results.LIBRARY[int(code)][0] == name
        if name != "DbwireOk":
            assert getattr(errors, re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper()) == int(code)


DESCRIBE = [
    (0, "success", errors.SUCCESS, None),
    (10054, "ErrBusy (10054): busy: another call held the call mutex (or the handler's lock) for 5 seconds, or its owner thread ended",
     errors.LIBRARY, dbwire.BusyError),
    (10015, "ErrNotConnected (10015): not connected: the handler has no connection, or the server closed it "
     "before a reply began", errors.LIBRARY, dbwire.NotConnectedError),
    (10036, "ErrBadReply (10036): bad reply from the server: malformed header, length or payload",
     errors.LIBRARY, dbwire.LibraryError),
    (-20061, "WSAECONNREFUSED (-20061): connection refused: no server listens on that address and port",
     errors.TRANSPORT, dbwire.TransportError),
    (-20053, "ErrPeerClosed (-20053): the server closed the connection in the middle of a reply "
     "(WSAECONNABORTED)", errors.LIBRARY, dbwire.TransportError),
    (-20999, "socket error 10999 (-20999)", errors.TRANSPORT, dbwire.TransportError),
    (42, "server status 42", errors.SERVER, dbwire.ServerStatus),
    (-5, "server status -5", errors.SERVER, dbwire.ServerStatus),
    (10001, "server status 10001", errors.SERVER, dbwire.ServerStatus),
]


@pytest.mark.parametrize("code,line,kind,cls", DESCRIBE)
def test_codes_in_words_and_classes(code, line, kind, cls):
    assert dbwire.describe(code) == line
    assert errors.result_kind(code) == kind
    if cls is None:
        return
    e = errors.make_error(code, "FindRec")
    assert type(e) is cls and isinstance(e, dbwire.Error)
    assert (e.code, e.export, str(e)) == (code, "FindRec", "FindRec: " + line)
    assert e.text == dbwire.result_text(code)
    if cls is dbwire.ServerStatus:
        # No name registered: the status and its number say what it is.
        assert e.status == code and e.name == "server status %d" % code and e.text == "server status"
    else:
        assert e.name == dbwire.result_name(code)
    if cls is dbwire.TransportError:
        assert e.socket_error == -code - 10000


def test_describe_matches_the_c_header(tmp_path):
    # DbwireResultDescribe itself, compiled, for every row and a few others.
    cc = "cc"
    codes = sorted(set(list(_results.LIBRARY) + [-(e + 10000) for e in _results.SOCKET] + [-20999, 42, -5]))
    src = tmp_path / "d.c"
    src.write_text('#include <stdio.h>\n#include "dbwire_result.h"\nint main(void){char b[256];int c[]={%s};'
                   'for(unsigned i=0;i<sizeof c/sizeof c[0];++i)printf("%%s\\n",DbwireResultDescribe(c[i],b,sizeof b));'
                   'return 0;}\n' % ",".join(map(str, codes)))
    try:
        subprocess.run([cc, "-I", str(INCLUDE), "-o", str(tmp_path / "d"), str(src)], check=True)
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("no C compiler")
    out = subprocess.run([str(tmp_path / "d")], check=True, capture_output=True, text=True).stdout.splitlines()
    assert out == [dbwire.describe(c) for c in codes]


def face(path):
    obj = dbwire
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("export", TABLE, ids=lambda e: e["name"])
def test_every_export_has_a_python_face_that_calls_it(export):
    # Each function or method the table names exists and calls the export:
    # by its name as a text (self._call("Connect", ...)) or as the library's
    # attribute (lib.FreePtr(...)).
    name = export["name"]
    assert export["python"], name + " has no Python face in protocol/exports.json"
    calls = re.compile(r"""["']%s["']|\.%s\(""" % (name, name))
    for path in export["python"]:
        source = inspect.getsource(face(path))
        assert calls.search(source), "%s (the face of %s) does not call it" % (path, name)


def test_a_missing_library_says_where_it_looked(tmp_path):
    code = "import dbwire\ntry:\n    dbwire.create_handler()\nexcept dbwire.LibraryNotFound as e:\n    print(e)\n"
    env = {"DBWIRE_LIBRARY": str(tmp_path / "nosuch.so"), "PYTHONPATH": str(ROOT / "python" / "src")}
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert str(tmp_path / "nosuch.so") in out.stdout and "DBWIRE_LIBRARY" in out.stdout, out
    env.pop("DBWIRE_LIBRARY")
    env["LD_LIBRARY_PATH"] = str(tmp_path)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert "libdbwire.so.1" in out.stdout and "set DBWIRE_LIBRARY" in out.stdout, out
