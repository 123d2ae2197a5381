"""A pool of logged-on connections for the threads of a program.

    pool = dbwire.Pool("dbwire://demo-user@127.0.0.1:39421", size=8, password=secret)
    with pool.connection() as conn:          # waits at most pool.timeout seconds
        conn.open_db(3, "ARTICLE")

Threads: a pool runs the library in its per-handler call lock mode (it
chooses it when it is made before any other connection; made later, the
mode must have been chosen already: dbwire.set_call_lock(1), or
DBWIRE_CALL_LOCK=handler). In that mode every export is safe from any
thread at any time and calls on different connections run in parallel, so
the pool makes, hands out and frees connections while other threads call.
A connection handed out belongs to the one thread that holds it until the
with block ends; it must not be kept beyond it.

A connection whose block ended with a lost connection (TransportError,
NotConnectedError, ErrBadReply) is freed instead of going back: the next
one handed out is a new connection, logged on afresh. An idle connection
that the server closed is found so by its first call; the block gets that
error and the pool replaces the connection after it.
"""
import collections
import contextlib
import threading
import time
from typing import Any, Deque, Dict, Iterator, Optional

from . import _native
from .connection import Connection
from .errors import ERR_BAD_REPLY, ERR_NOT_CONNECTED, ERR_PEER_CLOSED, TRANSPORT, Error, result_kind
from .url import is_url, parse_url

SIZE_MAX = 256  # the library's handler slots
DEFAULT_TIMEOUT = 30.0


class PoolTimeout(TimeoutError):
    """No connection of the pool became free within the wait's limit."""


class PoolClosed(RuntimeError):
    """The pool was closed."""


def connection_lost(error: BaseException) -> bool:
    """Whether an exception says that the connection is no longer usable."""
    if not isinstance(error, Error):
        return False
    return error.code in (ERR_NOT_CONNECTED, ERR_BAD_REPLY, ERR_PEER_CLOSED) or result_kind(error.code) == TRANSPORT


def check_size(size: Any, timeout: Any) -> float:
    if isinstance(size, bool) or not isinstance(size, int):
        raise TypeError("size must be an int, not %s" % type(size).__name__)
    if not 1 <= size <= SIZE_MAX:
        raise ValueError("size is %d: a pool holds 1 to %d connections" % (size, SIZE_MAX))
    return check_timeout(timeout)


def check_timeout(timeout: Any) -> float:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("timeout must be a number of seconds, not %s" % type(timeout).__name__)
    if not 0 <= timeout <= 86400:
        raise ValueError("timeout is %r: a wait of 0 to 86400 seconds" % timeout)
    return float(timeout)


def check_target(url: Any) -> None:
    if not isinstance(url, str):
        raise TypeError("url must be a str, not %s" % type(url).__name__)
    if is_url(url):
        parse_url(url)  # a URL that cannot be used is refused now, not at the first connection


class Pool:
    """Up to size logged-on connections to one server, made as they are
    needed (dbwire.connect(url, **connect_arguments)) and handed out one
    thread at a time. timeout bounds every wait for a free connection
    (PoolTimeout, a TimeoutError, after it)."""

    def __init__(self, url: str = "127.0.0.1", size: int = 4, *, timeout: float = DEFAULT_TIMEOUT,
                 **connect_arguments: Any) -> None:
        self.timeout = check_size(size, timeout)
        check_target(url)
        self.size = size
        self._url = url
        self._arguments: Dict[str, Any] = connect_arguments
        _native.use_handler_lock("dbwire.Pool")
        self._idle: Deque[Connection] = collections.deque()
        self._live = 0
        self._closed = False
        self._cond = threading.Condition()

    def __repr__(self) -> str:
        return "<dbwire.Pool %d of %d live, %d idle%s>" % (self._live, self.size, len(self._idle),
                                                          " closed" if self._closed else "")

    @property
    def live(self) -> int:
        """The connections the pool holds, idle or handed out."""
        return self._live

    @property
    def idle(self) -> int:
        """The connections waiting to be handed out."""
        return len(self._idle)

    def acquire(self, timeout: Optional[float] = None) -> Connection:
        """A connection for this thread (give it back with release()); waits
        at most timeout seconds (the pool's when None) for one to be free."""
        limit = self.timeout if timeout is None else check_timeout(timeout)
        deadline = time.monotonic() + limit
        with self._cond:
            while True:
                if self._closed:
                    raise PoolClosed("dbwire.Pool: the pool is closed")
                if self._idle:
                    return self._idle.pop()
                if self._live < self.size:
                    self._live += 1
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    raise PoolTimeout("dbwire.Pool: no connection was free within %g s (all %d in use)"
                                      % (limit, self.size))
                self._cond.wait(left)
        try:
            from . import connect
            return connect(self._url, **self._arguments)
        except BaseException:
            with self._cond:
                self._live -= 1
                self._cond.notify()
            raise

    def release(self, conn: Connection, broken: bool = False) -> None:
        """Gives a connection back; broken (or a closed connection, or a
        closed pool) frees it instead, and its place goes to a new one."""
        with self._cond:
            keep = not broken and not conn.closed and not self._closed
            if keep:
                self._idle.append(conn)
            else:
                self._live -= 1
            self._cond.notify()
        if not keep:
            _close_quietly(conn)

    @contextlib.contextmanager
    def connection(self, timeout: Optional[float] = None) -> Iterator[Connection]:
        """A connection for the with block, given back when it ends (freed
        instead when the block's exception says it was lost)."""
        conn = self.acquire(timeout)
        try:
            yield conn
        except BaseException as e:
            self.release(conn, broken=connection_lost(e))
            raise
        self.release(conn)

    def close(self) -> None:
        """Frees the idle connections; those handed out are freed when they
        come back. Waits for a connection fail with PoolClosed from now on."""
        with self._cond:
            self._closed = True
            idle, self._idle = list(self._idle), collections.deque()
            self._live -= len(idle)
            self._cond.notify_all()
        for conn in idle:
            _close_quietly(conn)

    def __enter__(self) -> "Pool":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def _close_quietly(conn: Connection) -> None:
    # A connection given up: its log-off may fail (the server is gone),
    # which changes nothing for the pool.
    try:
        conn.close()
    except Error:
        pass


__all__ = ["Pool", "PoolTimeout", "PoolClosed", "connection_lost"]
