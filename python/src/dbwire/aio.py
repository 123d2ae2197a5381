"""dbwire for asyncio: every method of a Connection as a coroutine.

    async with dbwire.aio.connect("dbwire://demo-user@127.0.0.1:39421", password=secret) as conn:
        await conn.open_db(3, "ARTICLE")
        async for rec in conn.records(3, 36):
            ...

Each call runs in the connection's own thread (ctypes lets go of the GIL
for its length), never on the event loop itself, so other tasks go on
while it waits for the server. The library runs in its
per-handler call lock mode (chosen by connect() and Pool() when they come
before any other connection; see dbwire.pool for when it must be chosen
already): calls on different connections run in parallel, and making and
freeing connections is safe while other calls run. Calls on one connection
run one at a time, in the order the tasks made them.

A task cancelled while its call is in flight raises CancelledError at once;
the call itself runs to its end in its thread, and the connection takes its
next call only after that.
"""
import asyncio
import contextlib
import functools
import queue
import threading
from typing import Any, AsyncIterator, Callable, Dict, Generator, List, Optional

from . import _native
from .connection import Connection
from .errors import Error
from .pool import (DEFAULT_TIMEOUT, PoolClosed, PoolTimeout, check_size, check_target, check_timeout,
                   connection_lost)


class _Worker:
    """The thread of one connection: it makes the connection's calls, one at
    a time in the order they came, and hands each result to the event loop
    that asked (call_soon_threadsafe)."""

    def __init__(self) -> None:
        self._queue: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        # The future of the call running now, and those whose tasks were
        # cancelled before their call began (skipped), under _lock.
        self._lock = threading.Lock()
        self._running: Optional[List[Any]] = None
        self._thread = threading.Thread(target=self._main, name="dbwire.aio", daemon=True)
        self._thread.start()

    def submit(self, loop: asyncio.AbstractEventLoop, future: "asyncio.Future[Any]",
               function: Callable[..., Any], args: Any, kwargs: Dict[str, Any]) -> List[Any]:
        item = [loop, future, function, args, kwargs, False]
        self._queue.put(item)
        return item

    def cancel(self, item: List[Any], conn: Connection) -> None:
        """The task that made the call submitted as item was cancelled: a call not
        begun yet is never made; the call running now is stopped in the
        library (DbwireCancel), which ends it with CancelledError and, once
        bytes of it went out, closes the connection."""
        with self._lock:
            if self._running is item:
                conn.cancel()
            else:
                item[5] = True

    def stop(self) -> None:
        """Ends the thread once the calls already given are made."""
        self._queue.put(None)

    def _main(self) -> None:
        while True:
            item = self._queue.get()
            if item is None:
                return
            loop, future, function, args, kwargs, dropped = item
            with self._lock:
                if item[5]:
                    continue  # its task was cancelled before it began
                self._running = item
            try:
                result, ok = function(*args, **kwargs), True
            except BaseException as e:  # handed to the task that made the call
                result, ok = e, False
            finally:
                with self._lock:
                    self._running = None
            if loop is None:
                continue  # a call nobody waits for
            try:
                loop.call_soon_threadsafe(_settle, future, ok, result)
            except RuntimeError:
                pass  # the loop is closed: nobody waits for the answer


def _settle(future: "asyncio.Future[Any]", ok: bool, result: Any) -> None:
    # A call whose task was cancelled has no one to tell.
    if future.cancelled():
        return
    if ok:
        future.set_result(result)
    else:
        future.set_exception(result)


async def _on(worker: _Worker, function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
    loop = asyncio.get_running_loop()
    future = loop.create_future()
    worker.submit(loop, future, function, args, kwargs)
    return await future


class AsyncConnection:
    """A Connection whose methods are coroutines (made by dbwire.aio.connect).

    Every call runs in the connection's own thread, one at a time, in the
    order the tasks made them."""

    def __init__(self, conn: Connection, worker: _Worker) -> None:
        self.sync = conn
        self._worker = worker

    def __repr__(self) -> str:
        return "<dbwire.aio.AsyncConnection of %r>" % self.sync

    def __del__(self) -> None:
        # The thread ends; the handler stays (Connection.__del__ says so).
        worker = getattr(self, "_worker", None)
        if worker is not None:
            worker.stop()

    @property
    def handle(self) -> int:
        return self.sync.handle

    @property
    def closed(self) -> bool:
        return self.sync.closed

    async def run(self, function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
        """function(*args, **kwargs) in the connection's thread, after the
        calls made on this connection before it."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        item = self._worker.submit(loop, future, function, args, kwargs)
        try:
            return await future
        except asyncio.CancelledError:
            self._worker.cancel(item, self.sync)
            raise

    def __getattr__(self, name: str) -> Any:
        method = getattr(self.sync, name)
        if not callable(method) or name.startswith("_"):
            return method

        @functools.wraps(method)
        async def call(*args: Any, **kwargs: Any) -> Any:
            return await self.run(method, *args, **kwargs)

        # Made once: the next look-up finds it without this method.
        setattr(self, name, call)
        return call

    async def records(self, db: int, size: Optional[int] = None, param2: int = 0, *,
                      reverse: bool = False) -> AsyncIterator[bytes]:
        """The records of db, each fetched off the event loop (records())."""
        walk = self.sync.records(db, size, param2, reverse=reverse)
        end = object()
        while True:
            rec = await self.run(next, walk, end)
            if rec is end:
                return
            yield rec

    @contextlib.asynccontextmanager
    async def transaction(self, name: Any = "", data: Any = b"", *, commit: int = 0,
                          rollback: int = 1) -> AsyncIterator["AsyncConnection"]:
        """Connection.transaction() for async with."""
        await self.run(self.sync.begin_transaction, name, data)
        try:
            yield self
        except BaseException:
            try:
                await self.run(self.sync.end_transaction, rollback)
            except Error:
                pass
            raise
        await self.run(self.sync.end_transaction, commit)

    async def close(self) -> None:
        """Logs off and frees the handler (Connection.close()); the
        connection's thread ends after it."""
        try:
            await self.run(self.sync.close)
        finally:
            self._worker.stop()

    async def __aenter__(self) -> "AsyncConnection":
        return self

    async def __aexit__(self, kind: Any, value: Any, tb: Any) -> None:
        if kind is None:
            await self.close()
        else:
            try:
                await self.close()
            except Error:
                pass


class _Connecting:
    """What connect() returns: awaitable, and an async context manager."""

    def __init__(self, args: Any, kwargs: Dict[str, Any]) -> None:
        self._args, self._kwargs = args, kwargs
        self._conn: Optional[AsyncConnection] = None

    async def _open(self) -> AsyncConnection:
        from . import connect as sync_connect
        _native.use_handler_lock("dbwire.aio")
        worker = _Worker()
        made: list = []

        def open_one() -> Connection:
            made.append(sync_connect(*self._args, **self._kwargs))
            return made[0]

        def close_made() -> None:
            # After open_one (the thread makes its calls in order): the
            # connection a cancelled connect made is freed, not left behind.
            if made:
                try:
                    made[0].close()
                except Error:
                    pass

        try:
            conn = await _on(worker, open_one)
        except BaseException:
            worker.submit(None, None, close_made, (), {})  # type: ignore[arg-type]
            worker.stop()
            raise
        return AsyncConnection(conn, worker)

    def __await__(self) -> Generator[Any, None, AsyncConnection]:
        return self._open().__await__()

    async def __aenter__(self) -> AsyncConnection:
        self._conn = await self._open()
        return self._conn

    async def __aexit__(self, kind: Any, value: Any, tb: Any) -> None:
        assert self._conn is not None
        await self._conn.__aexit__(kind, value, tb)


def connect(*args: Any, **kwargs: Any) -> _Connecting:
    """dbwire.connect() off the event loop: `async with dbwire.aio.connect(url)
    as conn:`, or `conn = await dbwire.aio.connect(url)` (then close it)."""
    return _Connecting(args, kwargs)


class Pool:
    """dbwire.Pool for asyncio: connections handed out with
    `async with pool.connection() as conn:`, waits bounded by timeout
    (PoolTimeout) and made, tested and freed off the event loop."""

    def __init__(self, url: str = "127.0.0.1", size: int = 4, *, timeout: float = DEFAULT_TIMEOUT,
                 **connect_arguments: Any) -> None:
        self.timeout = check_size(size, timeout)
        check_target(url)
        self.size = size
        self._url = url
        self._arguments = connect_arguments
        _native.use_handler_lock("dbwire.aio.Pool")
        self._idle: list = []
        self._live = 0
        self._closed = False
        self._cond: Optional[asyncio.Condition] = None
        self._closing: set = set()

    @property
    def live(self) -> int:
        return self._live

    @property
    def idle(self) -> int:
        return len(self._idle)

    def _condition(self) -> asyncio.Condition:
        # Made in the loop that uses the pool, not where the pool was made.
        if self._cond is None:
            self._cond = asyncio.Condition()
        return self._cond

    async def acquire(self, timeout: Optional[float] = None) -> AsyncConnection:
        limit = self.timeout if timeout is None else check_timeout(timeout)
        cond = self._condition()
        loop = asyncio.get_running_loop()
        deadline = loop.time() + limit
        async with cond:
            while True:
                if self._closed:
                    raise PoolClosed("dbwire.aio.Pool: the pool is closed")
                if self._idle:
                    return self._idle.pop()
                if self._live < self.size:
                    self._live += 1
                    break
                left = deadline - loop.time()
                if left <= 0:
                    raise PoolTimeout("dbwire.aio.Pool: no connection was free within %g s (all %d in use)"
                                      % (limit, self.size))
                try:
                    await asyncio.wait_for(cond.wait(), left)
                except asyncio.TimeoutError:
                    pass
        try:
            return await connect(self._url, **self._arguments)
        except BaseException:
            async with cond:
                self._live -= 1
                cond.notify()
            raise

    async def release(self, conn: AsyncConnection, broken: bool = False) -> None:
        cond = self._condition()
        async with cond:
            keep = not broken and not conn.closed and not self._closed
            if keep:
                self._idle.append(conn)
            else:
                self._live -= 1
            cond.notify()
        if not keep:
            # Freed in a task of its own: a connection given back by a
            # cancelled task may still run that task's call, and the task
            # does not wait for it.
            closing = asyncio.ensure_future(conn.close())
            self._closing.add(closing)
            closing.add_done_callback(self._closed_one)

    def _closed_one(self, task: "asyncio.Future[Any]") -> None:
        self._closing.discard(task)
        if not task.cancelled() and isinstance(task.exception(), Exception) and \
                not isinstance(task.exception(), Error):
            raise task.exception()  # type: ignore[misc]

    @contextlib.asynccontextmanager
    async def connection(self, timeout: Optional[float] = None) -> AsyncIterator[AsyncConnection]:
        conn = await self.acquire(timeout)
        try:
            yield conn
        except BaseException as e:
            await self.release(conn, broken=connection_lost(e) or isinstance(e, asyncio.CancelledError))
            raise
        await self.release(conn)

    async def close(self) -> None:
        cond = self._condition()
        async with cond:
            self._closed = True
            idle, self._idle = self._idle, []
            self._live -= len(idle)
            cond.notify_all()
        for conn in idle:
            try:
                await conn.close()
            except Error:
                pass
        if self._closing:
            await asyncio.gather(*list(self._closing), return_exceptions=True)

    async def __aenter__(self) -> "Pool":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()


__all__ = ["connect", "AsyncConnection", "Pool", "PoolTimeout", "PoolClosed"]
