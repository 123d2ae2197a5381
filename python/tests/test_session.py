"""Sessions against the demo store, the errors of connections, threads."""
import gc
import io
import os
import struct
import threading
import time
import warnings

import pytest

import dbwire
from dbwire import LogonBlock

ARTICLE = struct.Struct("<8s24si")
DB = 3


@pytest.fixture
def conn(demo):
    with dbwire.connect(demo.address, user="demo-user", password="secret", text1="demo") as c:
        yield c


def test_records_walk_count_and_find(conn):
    conn.open_db(DB, "ARTICLE")
    made = [ARTICLE.pack(b"W-%d" % i, b"item %d" % i, i) for i in range(5)]
    for rec in made:
        assert conn.new_rec(DB, rec, 8) == rec
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.new_rec(DB, made[0], 8)
    assert info.value.status == 3  # the demo store's duplicate key
    assert list(conn.records(DB, ARTICLE.size)) == made
    assert conn.count(DB) == 5
    assert conn.find_rec(DB, b"W-3", ARTICLE.size) == made[3]
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.find_rec(DB, b"W-9", ARTICLE.size)
    assert info.value.status == 2
    assert conn.sql("SELECT COUNT(*) FROM ARTICLE").as_int() == 5
    everything = conn.sql("select * from article;")
    assert everything.text == "5 rows from ARTICLE" and everything.rows(ARTICLE.size) == made
    conn.close_db(DB)
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.count(DB)
    assert info.value.status == 4


def test_unknown_database_and_bad_mode(conn):
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.open_db(5, "NOSUCHDB")
    assert info.value.status == 5 and info.value.export == "OpenDbEx"
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.open_db(5, "ARTICLE", 9)
    assert info.value.status == 6 and info.value.export == "OpenDbExA"


def test_blob_round_trip_of_64_mib(conn):
    conn.open_db(dbwire.BLOB_DATABASE)
    data = os.urandom(1 << 16) * 1024
    blob = conn.new_blob(data)
    back = conn.find_blob(blob)
    assert len(back) == len(data) and back == data
    into = bytearray(len(data) + 1)
    assert conn.find_blob_into(blob, into) == len(data) and into[:-1] == data
    with pytest.raises(ValueError):
        conn.find_blob_into(blob, bytearray(10))
    with pytest.raises(ValueError):
        conn.find_blob_into(blob, bytes(len(data)))
    dbwire.connection.LARGE_COPY_HINT = False
    try:
        assert conn.find_blob(blob) == data
    finally:
        dbwire.connection.LARGE_COPY_HINT = True
    conn.del_blob(blob)


def test_blob_streams_as_files(conn):
    conn.open_db(DB, "ARTICLE", 1)
    data = os.urandom(3 * 1024 * 1024 + 17)
    with conn.blob_writer(DB) as w:
        for i in range(0, len(data), 700000):
            w.write(data[i:i + 700000])
        blob = w.blob_id
    assert conn.find_blob(blob, DB) == data
    with conn.blob_reader(DB, blob) as r:
        assert r.size == len(data)
        head = r.read(10)
        assert head == data[:10]
        assert head + r.read() == data
        assert r.read() == b""
    with conn.blob_reader(DB, blob) as r:
        assert io.BufferedReader(r).read() == data
    # An exception in the with block drops the blob it was writing.
    with pytest.raises(RuntimeError):
        with conn.blob_writer(DB) as w:
            w.write(b"half")
            dropped = w.blob_id
            raise RuntimeError("stop")
    with pytest.raises(dbwire.ServerStatus):
        conn.find_blob(dropped, DB)
    with pytest.raises(dbwire.ServerStatus) as info:
        conn.read_blob_stream(999)
    assert info.value.status == 12


def test_statuses_and_user_info(demo, conn):
    with dbwire.connect(demo.address, user="other", text1="second") as other:
        users = conn.statuses()
        assert {u.user for u in users} >= {"demo-user", "other"}
        mine = conn.user_info()
        assert mine.user == "demo-user" and mine.text1 == "demo"
        assert mine.client_id in {u.client_id for u in users}
        assert all(u.program_name for u in users)
        sent = conn.set_user_info(dbwire.UserInfo(text1="demo", user="renamed", program_name="tests"))
        assert (sent.mark1, sent.mark2, sent.keep_flag) == (1, 1, 0)
        assert conn.user_info().user == "renamed"
        assert other.handle != conn.handle


def test_server_params_ids_and_time(conn):
    conn.set_server_param("colour", "red")
    assert conn.server_param("colour") == "red"
    assert [conn.next_id("invoice") for _ in range(3)] == [1, 2, 3]
    assert abs(conn.server_time() - time.time()) < 600
    with pytest.raises(dbwire.LibraryError) as info:
        conn.next_id("x" * 31)
    assert info.value.code == dbwire.ERR_NAME_TOO_LONG
    with pytest.raises(dbwire.LibraryError) as info:
        conn.next_id("")
    assert info.value.name == "ErrNameEmpty"
    with pytest.raises(ValueError):
        conn.server_param("with\0zero")


def test_library_version_and_logon_block(conn):
    v = dbwire.library_version()
    assert str(v).count(".") == 3 and v.major >= 1
    block = LogonBlock(server_address="h", user="u", password="hidden")
    assert "hidden" not in repr(block)
    with pytest.raises(ValueError):
        LogonBlock(user="x" * 32).to_c()


def test_default_handler_logon(demo):
    dbwire.remote_params(demo.address)
    dbwire.set_open_mode("")
    with dbwire.init_user("demo", "app", "pw", "default-user") as c:
        assert 0 <= c.handle <= 255
        assert c.user_info().user == "default-user"


def test_closed_connection_raises_bad_handle(demo):
    c = dbwire.connect(demo.address)
    c.close()
    c.close()
    assert c.closed
    with pytest.raises(dbwire.LibraryError) as info:
        c.server_time()
    assert info.value.code == dbwire.ERR_BAD_HANDLE


def test_context_manager_frees_the_handler_on_error(demo):
    with pytest.raises(KeyError):
        with dbwire.connect(demo.address) as c:
            h = c.handle
            raise KeyError("inside")
    assert c.closed
    # The slot is free again: the next handler takes the same number.
    with dbwire.create_handler() as again:
        assert again.handle == h


def test_context_manager_keeps_the_first_error_when_the_log_off_fails(server_with):
    server = server_with([{"match": {"opcode": 18}, "reply": {"status": 42}}])
    with pytest.raises(KeyError):
        with dbwire.connect(server.address) as c:
            raise KeyError("inside")
    assert c.closed
    c2 = dbwire.connect(server.address)
    with pytest.raises(dbwire.ServerStatus) as info:
        c2.close()
    assert info.value.export == "FreeDbHandler" and info.value.status == 42
    assert c2.closed


def test_a_forgotten_connection_warns_and_sends_nothing(server_with):
    server = server_with()
    c = dbwire.connect(server.address)
    c.server_time()
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        del c
        gc.collect()
    assert any(issubclass(w.category, ResourceWarning) for w in seen)
    time.sleep(0.2)
    assert 18 not in [r["opcode"] for r in server.requests()]


TRANSPORT = [
    # (rules, the exception class, its code)
    ([{"match": {"opcode": 110}, "reply": {"fault": "close"}}], dbwire.NotConnectedError, dbwire.ERR_NOT_CONNECTED),
    ([{"match": {"opcode": 110}, "reply": {"fault": {"closeAfterBytes": 20}}}], dbwire.LibraryError,
     dbwire.ERR_BAD_REPLY),
    ([{"match": {"opcode": 81}, "reply": {"payload": {"hex": "00" * 100}, "fault": {"closeAfterBytes": 80}}}],
     dbwire.TransportError, dbwire.ERR_PEER_CLOSED),
]


@pytest.mark.parametrize("rules,cls,code", TRANSPORT)
def test_lost_connections(rules, cls, code, server_with):
    server = server_with(rules)
    with dbwire.connect(server.address) as c:
        with pytest.raises(cls) as info:
            if rules[0]["match"]["opcode"] == 110:
                c.server_time()
            else:
                c.server_param("x")
        assert info.value.code == code


def test_connect_errors(server_with):
    with pytest.raises(dbwire.TransportError) as info:
        dbwire.connect("127.0.0.1:1")
    assert info.value.socket_error == 10061 and info.value.name == "WSAECONNREFUSED"
    with pytest.raises(dbwire.LibraryError) as info:
        dbwire.connect("127.0.0.1:99999")
    assert info.value.name == "ErrBadAddress"
    server = server_with(None, "--version", "9.9.9.9")
    with pytest.raises(dbwire.LibraryError) as info:
        dbwire.connect(server.address)
    assert info.value.code == dbwire.ERR_VERSION_MISMATCH
    with dbwire.create_handler() as c:
        with pytest.raises(dbwire.NotConnectedError):
            c.server_time()
        c.connect(server_with().address)
        assert c.server_time() == 0


def test_threads_on_connections_of_their_own(demo):
    errors = []

    def work(n: int) -> None:
        try:
            with dbwire.connect(demo.address, user="t%d" % n) as c:
                for i in range(50):
                    assert c.next_id("thread%d" % n) == i + 1
                    assert c.user_info().user == "t%d" % n
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []


def test_a_call_lets_go_of_the_gil(server_with):
    server = server_with([{"match": {"opcode": 110}, "reply": {"param3": 5, "delayMs": 600}}])
    with dbwire.connect(server.address) as c:
        ticks = [0]
        done = threading.Event()

        def count() -> None:
            while not done.is_set():
                ticks[0] += 1
                time.sleep(0.01)

        t = threading.Thread(target=count)
        t.start()
        try:
            assert c.server_time() == 5
        finally:
            done.set()
            t.join(10)
        assert ticks[0] >= 20


@pytest.mark.skipif(dbwire.has_handler_lock(), reason="the library has the per-handler call lock")
def test_busy_while_another_thread_holds_the_call_mutex(server_with):
    # The slow call holds the mutex for 8 s, the other gives up after 5.
    server = server_with([{"match": {"opcode": 110}, "reply": {"param3": 5, "delayMs": 8000}}])
    with dbwire.connect(server.address) as slow, dbwire.connect(server.address) as other:
        result = []
        t = threading.Thread(target=lambda: result.append(slow.server_time()))
        t.start()
        # Its request is at the server: the slow call has the mutex.
        assert server.wait_for_request(110)
        start = time.monotonic()
        with pytest.raises(dbwire.BusyError) as info:
            other.count(3)
        assert time.monotonic() - start > 4.5, "it waited for the mutex first"
        assert info.value.code == dbwire.ERR_BUSY
        t.join(30)
        assert result == [5]


def test_a_call_limit_raises_a_timeout_error_and_cancel_stops_a_call(server_with):
    server = server_with([{"match": {"opcode": 110}, "reply": {"fault": "silent"}}])
    with dbwire.connect(server.address, connect_timeout=5.0, timeout=0.3) as c:
        with pytest.raises(TimeoutError) as info:
            c.server_time()
        assert isinstance(info.value, dbwire.TimedOutError) and info.value.name == "ErrTimedOut"
        with pytest.raises(dbwire.NotConnectedError):
            c.server_time()
        c.connect(server.address)
        c.set_timeouts(None, None)
        assert c.cancel() is False
        result = []

        def call():
            try:
                c.server_time()
            except dbwire.Error as e:
                result.append(e)

        t = threading.Thread(target=call)
        t.start()
        assert server.wait_for_request(110)
        deadline = time.monotonic() + 30
        while not c.cancel() and time.monotonic() < deadline:
            time.sleep(0.01)
        t.join(30)
        assert not t.is_alive()
        assert len(result) == 1 and isinstance(result[0], dbwire.CancelledError)
        with pytest.raises(dbwire.LibraryError) as info:
            c.set_timeouts(-1.0, 0)
        assert info.value.name == "ErrBadArgument"
