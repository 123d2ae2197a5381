"""dbwire.Pool and dbwire.aio against the test server, in a process of
their own (the per-handler call lock is chosen before the first handler):
test_fresh.py runs them, with the fixtures of ../conftest.py."""
import asyncio
import threading

import pytest

import dbwire
from dbwire import _native

SERVER_TIME = 110  # GetServerTime's opcode: the rules below answer it
LOGON = 60  # OpLogonBlock
LOGOFF = 18


def test_the_pool_chose_the_per_handler_mode(demo):
    with dbwire.Pool(demo.address, size=1, user="demo-user") as pool:
        with pool.connection() as conn:
            assert conn.server_time() > 0
    assert _native._chosen_mode == _native.CALL_LOCK_HANDLER


def test_pool_hands_out_logged_on_connections_and_bounds_the_wait(server_with):
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"param3": 7}}])
    with dbwire.Pool("dbwire://pool-user@%s/?text1=pooled" % server.address, size=2, timeout=0.2) as pool:
        with pool.connection() as a, pool.connection() as b:
            assert a.handle != b.handle and pool.live == 2 and pool.idle == 0
            assert (a.server_time(), b.server_time()) == (7, 7)
            with pytest.raises(dbwire.PoolTimeout) as info:
                with pool.connection():
                    pass
            assert isinstance(info.value, TimeoutError)
        assert pool.idle == 2
        # Handed out again, not made anew: two logons in all.
        with pool.connection() as c:
            assert c.handle in (a.handle, b.handle)
    opcodes = [r["opcode"] for r in server.requests()]
    assert opcodes.count(LOGON) == 2 and opcodes.count(LOGOFF) == 2
    assert pool.live == 0


def test_pool_replaces_a_connection_the_server_closed(server_with):
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"fault": "close"}, "times": "once"},
                          {"match": {"opcode": SERVER_TIME}, "reply": {"param3": 9}}])
    with dbwire.Pool(server.address, size=1) as pool:
        with pytest.raises(dbwire.NotConnectedError):
            with pool.connection() as conn:
                first = conn
                conn.server_time()
        assert first.closed and pool.live == 0
        with pool.connection() as conn:
            assert conn is not first and conn.server_time() == 9


def test_pool_threads_share_it_one_connection_each(demo):
    seen = []
    errors = []
    with dbwire.Pool(demo.address, size=3, user="demo-user", timeout=30) as pool:
        def work() -> None:
            try:
                for _ in range(20):
                    with pool.connection() as conn:
                        seen.append(conn.handle)
                        conn.server_time()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        threads = [threading.Thread(target=work) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert errors == [] and len(seen) == 120 and pool.live <= 3
    assert pool.live == 0


@pytest.mark.parametrize("size,timeout,error", [(0, 1, ValueError), (257, 1, ValueError), ("2", 1, TypeError),
                                                (2, -1, ValueError), (2, "1", TypeError)])
def test_pool_arguments(size, timeout, error):
    with pytest.raises(error):
        dbwire.Pool("127.0.0.1", size=size, timeout=timeout)


def test_pool_refuses_a_bad_url_at_once():
    with pytest.raises(dbwire.UrlError) as info:
        dbwire.Pool("dbwire://h:0")
    assert info.value.part == "port"


def test_a_closed_pool_hands_out_nothing(demo):
    pool = dbwire.Pool(demo.address, size=1)
    pool.close()
    with pytest.raises(dbwire.PoolClosed):
        pool.acquire()


def test_aio_session(demo):
    async def main() -> list:
        async with dbwire.aio.connect("dbwire://demo-user@%s/?text1=demo" % demo.address) as conn:
            await conn.open_db(3, "ARTICLE")
            await conn.open_db(dbwire.BLOB_DATABASE)
            await conn.new_rec(3, b"B-1".ljust(36, b"\0"), 8)
            found = await conn.find_rec(3, b"B-1", 36)
            assert found.startswith(b"B-1")
            blob = await conn.new_blob(b"bytes")
            assert await conn.find_blob(blob) == b"bytes"
            records = [r async for r in conn.records(3, 36)]
            async with conn.transaction("t"):
                pass
            assert not conn.closed
        assert conn.closed
        return records
    records = asyncio.run(main())
    assert any(r.startswith(b"B-1") for r in records)


def test_aio_calls_run_off_the_event_loop(server_with):
    # A reply held back for 3 s: while the call waits for it the loop goes
    # on with this task (50 turns take well under a millisecond); a call
    # made on the loop itself would have ended before the first turn.
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"param3": 3, "delayMs": 3000}}])

    async def main() -> int:
        conn = await dbwire.aio.connect(server.address)
        try:
            call = asyncio.ensure_future(conn.server_time())
            turns = 0
            while not call.done() and turns < 50:
                await asyncio.sleep(0)
                turns += 1
            assert await call == 3
        finally:
            await conn.close()
        return turns
    assert asyncio.run(main()) == 50


def test_aio_calls_on_one_connection_run_in_order(server_with):
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"param3": 1, "delayMs": 50}}])

    inside, most, order = [0], [0], []
    lock = threading.Lock()

    async def main() -> None:
        async with dbwire.aio.connect(server.address) as conn:
            real = conn.sync.server_time

            def watched(n: int) -> int:
                with lock:
                    inside[0] += 1
                    most[0] = max(most[0], inside[0])
                    order.append(n)
                try:
                    return real()
                finally:
                    with lock:
                        inside[0] -= 1
            conn.sync.server_time = watched
            results = await asyncio.gather(*[conn.server_time(n) for n in range(5)])
            assert results == [1] * 5
    asyncio.run(main())
    # One call at a time in its thread, in the order the tasks made them.
    assert most[0] == 1 and order == list(range(5))
    assert [r["opcode"] for r in server.requests()].count(SERVER_TIME) == 5


def test_aio_cancelled_task_cancels_its_call_in_the_library(server_with):
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"fault": "silent"}, "times": "once"},
                          {"match": {"opcode": SERVER_TIME}, "reply": {"param3": 5}}])

    async def main() -> None:
        async with dbwire.aio.connect(server.address) as conn:
            task = asyncio.ensure_future(conn.server_time())
            # Queued behind it: cancelled before it begins, it is never sent.
            queued = asyncio.ensure_future(conn.server_time())
            await asyncio.sleep(0)
            loop = asyncio.get_running_loop()
            assert await loop.run_in_executor(None, server.wait_for_request, SERVER_TIME)
            queued.cancel()
            task.cancel()
            for t in (task, queued):
                with pytest.raises(asyncio.CancelledError):
                    await t
            # The silent server never answers: only the library's cancel
            # ends the call, and its bytes went out, so the connection is
            # closed; connected again, the next call works.
            with pytest.raises(dbwire.NotConnectedError):
                await conn.server_time()
            await conn.connect(server.address)
            assert await conn.server_time() == 5
    asyncio.run(main())
    assert [r["opcode"] for r in server.requests()].count(SERVER_TIME) == 2


def test_aio_pool(server_with):
    server = server_with([{"match": {"opcode": SERVER_TIME}, "reply": {"param3": 6, "delayMs": 20}}])

    async def main() -> None:
        async with dbwire.aio.Pool(server.address, size=2, timeout=30) as pool:
            async def one() -> int:
                async with pool.connection() as conn:
                    return await conn.server_time()
            assert await asyncio.gather(*[one() for _ in range(8)]) == [6] * 8
            assert pool.live <= 2
            async with pool.connection() as a, pool.connection() as b:
                with pytest.raises(dbwire.PoolTimeout):
                    await pool.acquire(timeout=0.05)
                assert a.handle != b.handle
        assert pool.live == 0
    asyncio.run(main())
