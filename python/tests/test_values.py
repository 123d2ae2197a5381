"""Python's own ways: exceptions in the standard hierarchy, server statuses
with names, arguments checked, the transaction block, the connection URL,
the version and the library the package loaded."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import dbwire
from dbwire import _native

ROOT = Path(__file__).resolve().parents[2]
URL_CASES = json.loads((ROOT / "protocol" / "url-cases.json").read_text(encoding="utf-8"))["cases"]
URL_DEFAULTS = {"port": 39421, "user": "", "password": "", "text1": "", "text2": "", "open_mode_text": "",
                "connect_timeout": None, "timeout": None, "tls": "disable", "tls_ca": "", "tls_server_name": ""}

BEGIN_TRANSACTION, END_TRANSACTION, FIND_REC = 24, 25, 4


# ---- exceptions ------------------------------------------------------------------

def test_a_transport_error_is_a_connection_error(server_with):
    server = server_with()
    port = server.port
    server.stop()
    with pytest.raises(ConnectionError) as info:
        dbwire.connect("127.0.0.1:%d" % port)
    e = info.value
    assert isinstance(e, dbwire.TransportError) and isinstance(e, OSError)
    assert e.errno == e.socket_error == 10061 and e.strerror == e.text
    assert str(e) == "InitUserEx: WSAECONNREFUSED (-20061): " + e.text


def test_server_status_names(server_with):
    server = server_with([{"match": {"opcode": FIND_REC}, "reply": {"status": 2}}])
    with dbwire.connect(server.address) as conn:
        with pytest.raises(dbwire.ServerStatus) as info:
            conn.find_rec(3, b"Z-999", 36)
        assert (info.value.name, str(info.value)) == ("server status 2", "FindRec: server status 2")
        dbwire.register_status(2, "not found")
        try:
            with pytest.raises(dbwire.ServerStatus) as info:
                conn.find_rec(3, b"Z-999", 36)
            assert info.value.status == 2 and info.value.name == "not found"
            assert str(info.value) == "FindRec: server status 2 (not found)"
            assert dbwire.status_name(2) == "not found"
        finally:
            dbwire.register_status(2, "")
        assert dbwire.status_name(2) == ""


@pytest.mark.parametrize("status,name,error", [
    (10015, "x", ValueError),    # a library code
    (-20061, "x", ValueError),   # a transport code
    (0, "x", ValueError),
    ("2", "x", TypeError),
    (2, 5, TypeError),
])
def test_register_status_refuses(status, name, error):
    with pytest.raises(error):
        dbwire.register_status(status, name)


@pytest.mark.parametrize("call,error,named", [
    (lambda c: c.find_rec("3", b"k", 36), TypeError, "db"),
    (lambda c: c.find_rec(3, 5, 36), TypeError, "key"),
    (lambda c: c.find_rec(3, b"k", 1 << 40), ValueError, "size"),
    (lambda c: c.find_rec(3, b"k", 36, param2=-(1 << 31) - 1), ValueError, "param2"),
    (lambda c: c.open_db(3, 7), TypeError, "name"),
    (lambda c: c.open_db(3, "ARTICLE", mode="1"), TypeError, "mode"),
    (lambda c: c.first_rec(db=3.0, size=36), TypeError, "db"),
    (lambda c: c.new_rec(3, "text"), TypeError, "record"),
    (lambda c: c.close_db(True), TypeError, "number"),
    (lambda c: c.server_param(None), TypeError, "name"),
    (lambda c: c.sql(b"SELECT\0"), ValueError, "statement"),
], ids=range(11))
def test_wrong_arguments_raise_type_and_value_errors_naming_them(server_with, call, error, named):
    server = server_with()
    with dbwire.connect(server.address) as conn:
        before = len(server.requests())
        with pytest.raises(error) as info:
            call(conn)
        assert type(info.value) is error and named in str(info.value)
        assert len(server.requests()) == before  # nothing was sent


@pytest.mark.parametrize("kwargs,error,named", [
    ({"address": 5}, TypeError, "address"),
    ({"user": 5}, TypeError, "user"),
    ({"password": "x" * 32}, ValueError, "password"),
])
def test_connect_arguments(kwargs, error, named):
    with pytest.raises(error) as info:
        dbwire.connect(**kwargs)
    assert named in str(info.value)


def test_transaction_block(server_with):
    server = server_with()
    with dbwire.connect(server.address) as conn:
        with conn.transaction("t1", b"data") as t:
            assert t is conn
        with pytest.raises(KeyError):
            with conn.transaction("t2", commit=7, rollback=9):
                raise KeyError("in the block")
    ends = [r["param1"] for r in server.requests() if r["opcode"] == END_TRANSACTION]
    begins = [r for r in server.requests() if r["opcode"] == BEGIN_TRANSACTION]
    assert ends == [0, 9] and len(begins) == 2


def test_transaction_end_error_gives_way_to_the_block_s(server_with):
    server = server_with([{"match": {"opcode": END_TRANSACTION}, "reply": {"status": 5}}])
    with dbwire.connect(server.address) as conn:
        with pytest.raises(KeyError):
            with conn.transaction():
                raise KeyError("in the block")
        with pytest.raises(dbwire.ServerStatus):
            with conn.transaction():
                pass


# ---- the connection URL ----------------------------------------------------------------

@pytest.mark.parametrize("case", URL_CASES, ids=[c["url"] for c in URL_CASES])
def test_url_table(case):
    if "error" in case:
        with pytest.raises(dbwire.UrlError) as info:
            dbwire.parse_url(case["url"])
        assert info.value.part == case["error"]
        assert isinstance(info.value, ValueError)
        return
    url = dbwire.parse_url(case["url"])
    want = dict(URL_DEFAULTS, host=case["want"].get("host", url.host))
    want.update(case["want"])
    got = {k: getattr(url, k) for k in want if k != "address"}
    got["address"] = url.address
    assert got == want


def test_url_never_shows_the_password():
    url = dbwire.parse_url("dbwire://u:s3cr3t@h/")
    assert "s3cr3t" not in repr(url)
    with pytest.raises(dbwire.UrlError) as info:
        dbwire.parse_url("dbwire://u:s3cr3t@h:0/")
    assert "s3cr3t" not in str(info.value)


LOGON = 60  # OpLogonBlock: the LogonBlock as it is sent


def _logon_blocks(server) -> list:
    out = []
    for r in server.requests():
        if r["opcode"] == LOGON:
            raw = bytes.fromhex(r["payload"])
            field = lambda at: raw[at:at + 32].split(b"\0", 1)[0].decode()  # noqa: E731
            out.append({"text1": field(8), "text2": field(40), "address": field(72), "user": field(104),
                        "password": field(136), "mode": field(168)})
    return out


def test_connect_with_a_url(server_with):
    server = server_with()
    url = "dbwire://url-user@127.0.0.1:%d/?text1=t%%201&text2=two&open_mode_text=m" % server.port
    with dbwire.connect(url, password="apart"):
        pass
    # The keyword wins over the URL's part.
    with dbwire.connect(url, user="other"):
        pass
    first, second = _logon_blocks(server)
    assert first == {"text1": "t 1", "text2": "two", "address": server.address, "user": "url-user",
                     "password": "apart", "mode": "m"}
    assert second["user"] == "other" and second["password"] == ""


def test_connect_refuses_what_it_cannot_apply(server_with):
    server = server_with()
    with pytest.raises(dbwire.LibraryError) as info:
        dbwire.connect("dbwire://%s/?tls=require" % server.address)
    assert info.value.code == dbwire.ERR_NOT_SUPPORTED
    assert server.requests() == []


@pytest.mark.parametrize("options, keywords", [("timeout=0.3", {}), ("connect_timeout=5&timeout=0.3", {}),
                                               ("timeout=60", {"timeout": 0.3})])
def test_connect_applies_the_urls_time_limits_unless_given(server_with, options, keywords):
    server = server_with([{"match": {"opcode": 110}, "reply": {"fault": "silent"}}])
    with dbwire.connect("dbwire://%s/?%s" % (server.address, options), **keywords) as c:
        with pytest.raises(TimeoutError):
            c.server_time()


# ---- version and the library loaded ------------------------------------------------------

def test_version_is_the_product_version():
    cache = ROOT / "CMakeLists.txt"
    import re
    project = re.search(r"project\(dbwire VERSION (\d+\.\d+\.\d+)", cache.read_text()).group(1)
    assert dbwire.__version__ == project


def test_library_path_names_the_library_loaded():
    assert os.path.samefile(dbwire.library_path(), os.environ["DBWIRE_LIBRARY"])


def _loader_choice(tmp_path: Path, own: bool, variable: str, system: str = "") -> str:
    # A copy of the package, with or without a library of its own, asked in
    # a process of its own which library it loads.
    import shutil
    package = tmp_path / "dbwire"
    shutil.copytree(ROOT / "python" / "src" / "dbwire", package)
    shutil.copyfile(ROOT / "protocol" / "exports.json", package / "exports.json")
    if own:
        shutil.copyfile(os.environ["DBWIRE_LIBRARY"], package / _native.SONAME)
    env = dict(os.environ)
    env.pop("DBWIRE_LIBRARY", None)
    if variable:
        env["DBWIRE_LIBRARY"] = variable
    env["PYTHONPATH"] = str(tmp_path)
    if system:
        env["LD_LIBRARY_PATH"] = system  # where the system's name would be found
    run = subprocess.run([sys.executable, "-c", "import dbwire; print(dbwire.library_path())"], cwd=str(tmp_path),
                         env=env, capture_output=True, text=True, timeout=60)
    return run.stdout.strip() if run.returncode == 0 else "failed: " + run.stderr.strip().splitlines()[-1]


def test_loader_order(tmp_path):
    built = os.path.realpath(os.environ["DBWIRE_LIBRARY"])
    own = str(tmp_path / "dbwire" / _native.SONAME)
    # The package's own copy first, whatever the variable says.
    assert _loader_choice(tmp_path, True, built) == own
    assert _loader_choice(tmp_path / "b", True, "") == str(tmp_path / "b" / "dbwire" / _native.SONAME)
    # Then the variable's file.
    assert os.path.samefile(_loader_choice(tmp_path / "c", False, built), built)
    # A variable naming no library fails, naming it, rather than loading
    # another, even where the system's name would be found.
    got = _loader_choice(tmp_path / "d", False, str(tmp_path / "missing.so"), os.path.dirname(built))
    assert got.startswith("failed: ") and "missing.so" in got
    # Without the variable, the system's.
    assert os.path.samefile(_loader_choice(tmp_path / "e", False, "", os.path.dirname(built)), built)
