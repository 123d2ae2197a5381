"""Every method once on its main path and once on a server status, against
a test server whose rules give each request its reply."""
import struct

import pytest

import dbwire
from dbwire import UserInfo

STATUS = 77


def P(data: bytes) -> dict:
    return {"payload": {"hex": data.hex()}}


def entry(cid: int, user: str) -> bytes:
    return (b"demo".ljust(32, b"\0") + b"app".ljust(32, b"\0") + user.encode().ljust(32, b"\0")
            + struct.pack("<iIiiiB", 0, 7, cid, 1, 1, 0) + b"prog".ljust(260, b"\0"))


E1, E2 = entry(1001, "alice"), entry(1002, "bob")

# (method and arguments, opcode, the success reply, the value it returns,
#  result blocks the library hands out for it)
CASES = [
    (("open_db", 3, "ARTICLE"), 15, {}, None, 0),
    (("open_db", 3, "ARTICLE", 0), 15, {}, None, 0),
    (("open_db", 3), 15, {}, None, 0),
    (("close_db", 3), 16, {}, None, 0),
    (("new_rec", 3, b"abcd", 2), 1, P(b"WXYZ"), b"WXYZ", 0),
    (("mod_rec", 3, b"abcd"), 3, P(b"WXYZ"), b"WXYZ", 0),
    (("del_rec", 3, b"abcd"), 2, P(b"WXYZ"), b"WXYZ", 0),
    (("find_rec", 3, b"ab", 6), 4, P(b"abcdefgh"), b"abcdef", 0),
    (("find_rec", 3, b"ab", 6), 4, P(b"abc"), b"abc\0\0\0", 0),
    (("find_rec_next", 3, b"ab", 4), 40, P(b"abcd"), b"abcd", 0),
    (("find_rec_prev", 3, b"ab", 4), 41, P(b"abcd"), b"abcd", 0),
    (("new", 3, b"abcd"), 1, P(b"WXYZ"), b"WXYZ", 0),
    (("modify", 3, b"abcd"), 3, P(b"WXYZ"), b"WXYZ", 0),
    (("delete", 3, b"abcd"), 2, P(b"WXYZ"), b"WXYZ", 0),
    (("first_rec", 3, 4), 5, P(b"re\0c"), b"re\0c", 1),
    (("last_rec", 3, 4), 6, P(b"rec1"), b"rec1", 1),
    (("next_rec", 3, 4), 7, P(b"rec1"), b"rec1", 1),
    (("prev_rec", 3, 4), 8, P(b"rec1"), b"rec1", 1),
    (("read_current_rec", 3, 4), 49, P(b"rec1"), b"rec1", 1),
    (("first_rec_ex", 3, 3), 34, P(b"abcdefgh"), (b"abc", b"defgh"), 2),
    (("last_rec_ex", 3, 3), 35, P(b"abc"), (b"abc", b""), 2),
    (("next_rec_ex", 3, 3), 36, P(b"abcdefgh"), (b"abc", b"defgh"), 2),
    (("prev_rec_ex", 3, 3), 37, P(b"abcdefgh"), (b"abc", b"defgh"), 2),
    (("find_rec_ex", 3, b"k", 3), 33, P(b"abcdefgh"), (b"abc", b"defgh"), 1),
    (("get_all_rec", 3), 38, P(b"a\0ll"), b"a\0ll", 1),
    (("find_by_key", 3, b"key", 4), 43, P(b"da\0a"), b"da\0a", 1),
    (("count", 3), 42, {"param3": 7}, 7, 0),
    (("rec_size", 3), 51, {"param3": 36}, 36, 0),
    (("conditioned_count", 3, b"a", b"b"), 47, {"param3": 5}, 5, 0),
    (("step_to_relative", 1, 2, 3), 48, {}, None, 0),
    (("find_list", b"key"), 9, P(b"li\0st"), b"li\0st", 1),
    (("find_list_or", b"key"), 9, P(b"list"), b"list", 1),
    (("find", b"key"), 9, P(b"list"), b"list", 1),
    (("find_greater", b"key"), 10, P(b"list"), b"list", 1),
    (("find_less", b"key"), 11, P(b"list"), b"list", 1),
    (("find_between", b"a", b"b"), 111, P(b"list"), b"list", 1),
    (("get_list",), 31, P(b"list"), b"list", 1),
    (("define_key", 1, 2, 3), 12, {}, None, 0),
    (("find_data", 8), 58, P(b"data"), b"data", 1),
    (("write_data", b"xyz"), 59, {"param3": 9}, 9, 0),
    (("new_relation_group", 1, 2), 19, {}, None, 0),
    (("add_relation_group", 1, 2), 20, {}, None, 0),
    (("add_parent", 1, 2, 3, 4, 5, 6, 7), 21, {}, None, 0),
    (("add_child", 1, 2, 3, 4, 5, 6, 7), 22, {}, None, 0),
    (("set_relation_group", 1, 2, 3), 23, {}, None, 0),
    (("begin_transaction", "t1", b"data"), 24, {}, None, 0),
    (("add_to_transaction", b"data"), 52, {}, None, 0),
    (("end_transaction",), 25, {}, None, 0),
    (("lock_records", b"data"), 62, {}, None, 0),
    (("unlock_records",), 63, {}, None, 0),
    (("lock_record", 1, 2, 3), 27, {}, None, 0),
    (("unlock_record", 1, 2, 3), 28, {}, None, 0),
    (("who_made_lock", 1, 2, 3), 29, P(E2), UserInfo.from_bytes(E2), 0),
    (("rec_locks",), 99, P(b"locks"), b"locks", 1),
    (("inc_sys_fld", 1, 2, 3), 50, {"payloadLength": 11}, 11, 0),
    (("inc_fld", 1, 2, 3, b"abcd"), 26, P(b"ABCD"), b"ABCD", 0),
    (("is_false",), 32, {}, None, 0),
    (("find_blob", 5), 44, P(b"bl\0b"), b"bl\0b", 1),
    (("find_blob", 5, 7), 44, P(b"blob"), b"blob", 1),
    (("find_blob_into", 5, bytearray(8)), 44, P(b"blob"), 4, 1),
    (("find_blob_into", 5, bytearray(8), 7), 44, P(b""), 0, 1),
    (("new_blob", b"x"), 45, {"param3": 4}, 4, 0),
    (("new_blob", b"x", 7), 45, {"param3": 4}, 4, 0),
    (("del_blob", 4), 46, {}, None, 0),
    (("del_blob", 4, 7), 46, {}, None, 0),
    (("open_blob", 1, "name"), 82, {}, None, 0),
    (("truncate_file", 1, 2), 112, {}, None, 0),
    (("create_blob_stream", 7, 0), 113, {"param2": 5}, 5, 0),
    (("write_blob_stream", 5, b"data"), 114, {}, None, 0),
    (("read_blob_stream", 5), 115, P(b"piece"), b"piece", 1),
    (("close_blob_stream", 5), 116, {}, None, 0),
    (("destroy_blob_stream", 5), 117, {}, None, 0),
    (("user_info",), 54, P(E1), UserInfo.from_bytes(E1), 0),
    (("statuses",), 106, P(E1 + E2), [UserInfo.from_bytes(E1), UserInfo.from_bytes(E2)], 1),
    (("kill_user", UserInfo(client_id=1002)), 107, {}, None, 0),
    (("archive_db",), 69, {}, None, 0),
    (("restore_archive", "a1"), 70, {}, None, 0),
    (("create_database", "a", "b", "c"), 75, {}, None, 0),
    (("drop_database", "db"), 76, {}, None, 0),
    (("create_tablespace", "ts"), 77, {}, None, 0),
    (("reindex", 1), 80, {}, None, 0),
    (("restore_timestamps", "a", "b", "c"), 101, {}, None, 0),
    (("v3_file_info", "a", "b"), 102, {"param1": 1, "param2": 2, "param3": 3}, (1, 2, 3), 0),
    (("binary_descriptors", "n"), 103, P(b"desc"), b"desc", 1),
    (("restructure", b"data", "n"), 104, {}, None, 0),
    (("sql_operation", "SELECT 1"), 71, {}, None, 0),
    (("sql_get_result",), 74, P(b"COUNT(*)\0\x03\0\0\0"), dbwire.SqlResult("COUNT(*)", b"\x03\0\0\0"), 2),
    (("sql_get_result_text",), 78, P(b"hello\0"), "hello", 1),
    (("cursor_create", 1, 2, 3), 90, {"payloadLength": 6}, 6, 0),
    (("cursor_drop", 6), 91, {}, None, 0),
    (("cursor_operation", 6, 0, 10), 92, P(b"ans\0wer"), b"ans", 1),
    (("bookmark_create", 1, 2), 93, {"payloadLength": 8}, 8, 0),
    (("bookmark_drop", 8), 94, {}, None, 0),
    (("bookmark_operation", 8, 1), 95, {}, None, 0),
    (("statistic", 1), 61, P(b"st"), b"st".ljust(4096, b"\0"), 0),
    (("db_description", 3), 65, P(b"desc"), b"desc", 1),
    (("company_data_file",), 67, P(b"file"), b"file", 1),
    (("server_time",), 110, {"param3": 1234}, 1234, 0),
    (("set_code", b"code"), 68, {}, None, 0),
    (("service_names",), 86, dict(P(b"a\0b\0"), param1=3), (b"a\0b\0", 3), 1),
    (("next_id", "invoice"), 79, {"param3": 4}, 4, 0),
    (("server_param", "colour"), 81, P(b"red\0"), "red", 1),
    (("set_server_param", "colour", "red"), 109, {}, None, 0),
    (("write_db_log", "a", "b"), 118, {}, None, 0),
    (("open_ext_package", "pkg"), 87, {}, None, 0),
    (("close_ext_package", "pkg"), 88, {}, None, 0),
    (("call_ext_fnc", "pkg", "fn", b"in"), 89, P(b"out"), b"out", 1),
]


def case_id(case):
    call = case[0]
    return "%s-%d" % (call[0], CASES.index(case))


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_main_path_and_server_status(case, server_with, blocks):
    (name, *args), opcode, reply, expected, n_blocks = case
    server = server_with([{"match": {"opcode": opcode}, "reply": {"status": STATUS}, "times": "once"},
                          {"match": {"opcode": opcode}, "reply": reply}])
    with dbwire.connect(server.address, user="u", password="p") as conn:
        method = getattr(conn, name)
        with pytest.raises(dbwire.ServerStatus) as info:
            method(*args)
        assert info.value.status == STATUS and info.value.code == STATUS
        assert info.value.export in method.__doc__
        assert blocks.outstanding() == []
        before = len(blocks.handed)
        assert method(*args) == expected
        assert len(blocks.handed) - before == n_blocks
        assert blocks.outstanding() == []
        sent = [r for r in server.requests() if r["opcode"] == opcode]
        assert len(sent) == 2


def test_max_users_is_the_reply_status(server_with):
    server = server_with([{"match": {"opcode": 56}, "reply": {"status": 50}}])
    with dbwire.connect(server.address) as conn:
        assert conn.max_users() == 50


def test_create_blob_stream_keeps_the_answer_with_a_status(server_with):
    server = server_with([{"match": {"opcode": 113}, "reply": {"status": 12, "param2": 9}}])
    with dbwire.connect(server.address) as conn:
        with pytest.raises(dbwire.ServerStatus) as info:
            conn.create_blob_stream(7, 3)
        assert (info.value.status, info.value.value) == (12, 9)


NOT_PROVIDED = [
    lambda c: c.user_status(),
    lambda c: dbwire.user_count(),
    lambda c: dbwire.refresh_user(),
    lambda c: dbwire.user_logon(),
    lambda c: dbwire.server_log(),
]


@pytest.mark.parametrize("call", NOT_PROVIDED)
def test_not_provided(call, server_with):
    server = server_with()
    with dbwire.connect(server.address) as conn:
        with pytest.raises(dbwire.LibraryError) as info:
            call(conn)
        assert info.value.code in (dbwire.ERR_NOT_SUPPORTED, dbwire.ERR_BAD_HANDLE)
        assert info.value.name in ("ErrNotSupported", "ErrBadHandle")


def test_events_and_their_setters(server_with):
    server = server_with()
    with dbwire.connect(server.address) as conn:
        conn.set_event_ptr()
        conn.set_event_cookie(5)
        assert conn.events() == b""


def test_a_record_without_length_is_never_read_past_its_block(server_with):
    # FirstRec's block has no length: a reply shorter than the size asked
    # for must not make the read run past the block.
    server = server_with([{"match": {"opcode": 5}, "reply": P(b"rec1")}])
    with dbwire.connect(server.address) as conn:
        rec = conn.first_rec(3, 1 << 20)
        assert rec[:4] == b"rec1" and len(rec) < 64


def test_records_take_the_servers_record_size(server_with):
    server = server_with([{"match": {"opcode": 51}, "reply": {"param3": 3}, "times": "once"},
                          {"match": {"opcode": 5}, "reply": P(b"abc")},
                          {"match": {"opcode": 7}, "reply": P(b"def"), "times": "once"},
                          {"match": {"opcode": 7}, "reply": {"status": 1}},
                          {"match": {"opcode": 6}, "reply": P(b"def")},
                          {"match": {"opcode": 8}, "reply": {"status": 9}}])
    with dbwire.connect(server.address) as conn:
        assert list(conn.records(3)) == [b"abc", b"def"]
        with pytest.raises(ValueError):
            list(conn.records(3))  # GetRecSize now answers 0
        walk = conn.records(3, 3, reverse=True)
        assert next(walk) == b"def"
        with pytest.raises(dbwire.ServerStatus) as info:
            next(walk)
        assert info.value.export == "PrevRec" and info.value.status == 9
