"""Connection: one handler of the library and every export that works on it.

Each method is one export (its docstring names it) and, like the export, one
request to the server and one reply. Results other than 0 raise
dbwire.Error (see dbwire.errors). Every block that the library hands out is
copied into bytes and released with FreePtr before the method returns, on
every path.
"""
import contextlib
import ctypes
import io
import sys
import warnings
from ctypes import byref, c_int32, c_uint32, c_void_p
from typing import Any, Iterator, List, Optional, Tuple, Union

from . import _native
from ._args import check_class
from .errors import ERR_BAD_HANDLE, ERR_NOT_CONNECTED, ERR_NOT_SUPPORTED, LIBRARY, TRANSPORT, Error, ServerStatus, make_error, result_kind
from .types import USER_INFO_SIZE, LogonBlock, SqlResult, TextArg, UserInfo, decode_text, encode_text, user_infos

Bytes = Union[bytes, bytearray, memoryview]

# The demo server's status for "no further record", where records() stops.
END_OF_DATA = 1
# The database that FindBlob, NewBlob and DelBlob use.
BLOB_DATABASE = 13
DEFAULT_PORT = 39421
DATABASE_COUNT = 25
STATISTIC_MAX = 4096


def _data(value: Optional[Bytes]) -> Tuple[Any, int]:
    """A byte argument as (pointer argument, count) without copying bytes."""
    if value is None:
        return None, 0
    if isinstance(value, bytes):
        return value, len(value)
    mv = memoryview(value)
    if mv.readonly or not mv.c_contiguous:
        b = mv.tobytes()
        return b, len(b)
    n = mv.nbytes
    return (ctypes.c_char * n).from_buffer(mv.cast("B")) if n else None, n


def _len32(n: int, what: str = "data") -> int:
    if n > 0x7FFFFFFF:
        raise ValueError("%s of %d bytes: a call carries at most 2147483647" % (what, n))
    return n


def _usable_size_function() -> Any:
    # The library hands some blocks out without their length; on glibc the
    # allocator says how many bytes a block has, so that a read of the size
    # the caller expects never runs past the block when the server answers
    # less. Elsewhere the read trusts the server to send that size.
    if sys.platform.startswith("linux"):
        try:
            f = ctypes.CDLL(None).malloc_usable_size
            f.argtypes = [c_void_p]
            f.restype = ctypes.c_size_t
            return f
        except (OSError, AttributeError):
            return None
    return None


_usable_size = _usable_size_function()

# Copies of this size or more go into a bytes object whose pages the kernel
# is asked to back with huge pages (Linux, CPython). A new 64 MiB object
# otherwise costs 16384 page faults, several times the copy itself; glibc's
# allocator does the same for its own large blocks when its hugetlb tunable
# is set. False: every copy is a plain ctypes.string_at.
LARGE_COPY_HINT = True
LARGE_COPY = 8 << 20


def _large_copy_functions() -> Any:
    if not sys.platform.startswith("linux") or not hasattr(ctypes, "pythonapi"):
        return None
    try:
        api, libc = ctypes.pythonapi, ctypes.CDLL(None)
        new = api.PyBytes_FromStringAndSize
        new.argtypes, new.restype = [c_void_p, ctypes.c_ssize_t], ctypes.py_object
        data = api.PyBytes_AsString
        data.argtypes, data.restype = [ctypes.py_object], c_void_p
        advise = libc.madvise
        advise.argtypes, advise.restype = [c_void_p, ctypes.c_size_t, ctypes.c_int], ctypes.c_int
        return new, data, advise
    except (AttributeError, OSError):
        return None


_large_copy = _large_copy_functions()
_MADV_HUGEPAGE = 14
_PAGE = 4096


def _copy(p: int, n: int) -> bytes:
    """n bytes at p as a new bytes object: one copy."""
    if n < LARGE_COPY or _large_copy is None or not LARGE_COPY_HINT:
        return ctypes.string_at(p, n)
    new, data, advise = _large_copy
    # A bytes object made without contents is filled here, before anything
    # else can see it; the advice only concerns its untouched pages.
    out = new(None, n)
    at = data(out)
    first, last = (at + _PAGE - 1) & ~(_PAGE - 1), (at + n) & ~(_PAGE - 1)
    if last > first:
        advise(first, last - first, _MADV_HUGEPAGE)
    ctypes.memmove(at, p, n)
    return out


def _free(lib: _native.Library, *blocks: c_void_p) -> None:
    for b in blocks:
        if b.value:
            p, b.value = b.value, None
            lib.FreePtr(p)


def _take(lib: _native.Library, rc: int, export: str, block: c_void_p, length: Optional[int]) -> bytes:
    """The block's bytes (length None: its text up to the zero byte), freed;
    the exception for rc when it is not 0 (the block freed too)."""
    p = block.value
    block.value = None
    try:
        if rc:
            raise make_error(rc, export)
        if not p:
            return b""
        return _copy(p, length) if length is not None else ctypes.string_at(p)
    finally:
        if p:
            lib.FreePtr(p)


def _take_sized(lib: _native.Library, rc: int, export: str, block: c_void_p, size: int) -> bytes:
    """A block without its length that should hold size bytes."""
    p = block.value
    if not rc and p and _usable_size is not None:
        size = min(size, max(0, int(_usable_size(p)) - 1))
    return _take(lib, rc, export, block, max(size, 0))


def _milliseconds(seconds: Optional[float]) -> int:
    """A limit in seconds as the library's milliseconds (negative: refused there)."""
    if seconds is None or seconds == 0:
        return 0
    if seconds < 0:
        return -1
    return max(1, min(0x7FFFFFFF, int(round(seconds * 1000))))


def set_default_timeouts(connect: Optional[float] = None, call: Optional[float] = None) -> None:
    """The time limits in seconds of the handlers created from now on (DbwireSetTimeouts, handle -1).

    None or 0 for none. They win over DBWIRE_CONNECT_TIMEOUT_MS and
    DBWIRE_CALL_TIMEOUT_MS in the environment.
    """
    lib = _native.library()
    if getattr(lib, "SetTimeouts", None) is None:
        raise make_error(ERR_NOT_SUPPORTED, "DbwireSetTimeouts")
    rc = lib.SetTimeouts(-1, _milliseconds(connect), _milliseconds(call))
    if rc:
        raise make_error(rc, "DbwireSetTimeouts")


class _Closed:
    """Stands in for the library once a Connection is closed: every export
    answers ErrBadHandle, without a look at a handler number that may belong
    to a newer handler by now."""

    def __getattr__(self, name: str) -> Any:
        return lambda *args: ERR_BAD_HANDLE


_CLOSED = _Closed()


class Connection:
    """One handler of the library: its connection to the server.

    Made by dbwire.connect() (logged on) or dbwire.create_handler() (not
    connected); a context manager whose exit logs off. After close() every
    call raises LibraryError ErrBadHandle.

    Threads: ctypes lets go of the GIL during every call, so threads on
    connections of their own overlap in the server's and the network's
    time. The library itself serialises the exports marked "locked" in
    dbwire.h with one process-wide call mutex (a call that cannot take it
    within 5000 ms raises BusyError); libraries that have a per-handler
    call lock mode (dbwire.set_call_lock) let calls on different handlers
    run at once. One Connection must not be used by two threads at once.
    """

    def __init__(self, handle: int, *, end_of_data: int = END_OF_DATA) -> None:
        self._lib = _native.library()
        self._h = handle
        self.end_of_data = end_of_data

    @property
    def handle(self) -> int:
        """The handler number (0 to 255), -1 once closed."""
        return self._h

    @property
    def closed(self) -> bool:
        """True after close()."""
        return self._h < 0

    def __repr__(self) -> str:
        return "<dbwire.Connection handler %d%s>" % (self._h, " closed" if self._h < 0 else "")

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, kind: Any, value: Any, tb: Any) -> None:
        if kind is None:
            self.close()
        else:
            # The exception in flight is the one to see, not the log-off's.
            try:
                self.close()
            except Error:
                pass

    def __del__(self) -> None:
        # Logging off is a request to the server: never made from a
        # finaliser, which may run in any thread at any time. The handler
        # stays the library's until the process ends.
        if getattr(self, "_h", -1) >= 0:
            warnings.warn("dbwire: %r was never closed; its handler stays in use" % self,
                          ResourceWarning, stacklevel=2)

    def _call(self, export: str, *args: Any) -> None:
        rc = getattr(self._lib, export)(self._h, *args)
        if rc:
            raise make_error(rc, export)

    def _int_out(self, export: str, *args: Any) -> int:
        v = c_int32(0)
        rc = getattr(self._lib, export)(self._h, *args, byref(v))
        if rc:
            raise make_error(rc, export)
        return v.value

    # ---- handler, connection, events -------------------------------------

    def close(self) -> None:
        """Logs off and frees the handler (FreeDbHandler).

        The handler is free afterwards in every case; a failed log-off is
        raised after that, except ErrNotConnected (a handler that never
        connected has nothing to log off). Closing twice does nothing.
        """
        if self._h < 0:
            return
        h, self._h, lib, self._lib = self._h, -1, self._lib, _CLOSED
        rc = lib.FreeDbHandler(h)
        if rc and rc != ERR_NOT_CONNECTED:
            raise make_error(rc, "FreeDbHandler")

    def logoff(self) -> None:
        """The same as close(), through LogoffUser."""
        if self._h < 0:
            return
        h, self._h, lib, self._lib = self._h, -1, self._lib, _CLOSED
        rc = lib.LogoffUser(h)
        if rc and rc != ERR_NOT_CONNECTED:
            raise make_error(rc, "LogoffUser")

    def connect(self, address: TextArg) -> None:
        """Connects to "host[:port]" and checks the server's version, no logon (Connect)."""
        self._call("Connect", encode_text(address, "address"))

    def set_timeouts(self, connect: Optional[float] = None, call: Optional[float] = None) -> None:
        """The handler's time limits in seconds, None or 0 for none (DbwireSetTimeouts).

        connect bounds a connect with its version check, call each whole
        call. A limit that passes raises TimedOutError (a TimeoutError); a
        call that had sent bytes leaves the connection closed.
        """
        lib = self._lib
        if getattr(lib, "SetTimeouts", None) is None:
            raise make_error(ERR_NOT_SUPPORTED, "DbwireSetTimeouts")
        rc = lib.SetTimeouts(self._h, _milliseconds(connect), _milliseconds(call))
        if rc:
            raise make_error(rc, "DbwireSetTimeouts")

    def cancel(self) -> bool:
        """Stops the call in flight on this connection, from any thread (DbwireCancel).

        That call raises CancelledError. True when a call was in flight,
        False when none was (nothing changes). Safe from a signal handler's
        Python function too: it takes no lock.
        """
        lib = self._lib
        if self._h < 0 or getattr(lib, "Cancel", None) is None:
            return False
        rc = lib.Cancel(self._h)
        if rc not in (0, 1):
            raise make_error(rc, "DbwireCancel")
        return rc == 0

    def logon(self, block: LogonBlock) -> None:
        """Connects to the block's server_address and logs on with it (InitUserEx)."""
        c = block.to_c()
        try:
            self._call("InitUserEx", byref(c))
        finally:
            ctypes.memset(ctypes.addressof(c), 0, ctypes.sizeof(c))

    def set_event_ptr(self) -> None:
        """SetEventPtr (the library delivers no events)."""
        self._call("SetEventPtr", None)

    def set_event_cookie(self, cookie: int = 0) -> None:
        """SetEventCookie (the library delivers no events)."""
        self._call("SetEventCookie", cookie)

    def events(self) -> bytes:
        """The pending events (GetEvents); the library delivers none: b""."""
        block, size = c_void_p(), c_int32(0)
        rc = self._lib.GetEvents(self._h, byref(block), byref(size))
        return _take(self._lib, rc, "GetEvents", block, max(size.value, 0))

    # ---- databases ---------------------------------------------------------

    def open_db(self, number: int, name: Optional[TextArg] = None, mode: Optional[int] = None) -> None:
        """Opens database number under name in mode.

        OpenDbExA with a mode, OpenDbEx without (mode 1), OpenDb without a
        name (the name of the library's table for number).
        """
        if name is None:
            if mode is not None:
                raise ValueError("a mode needs a name (OpenDbExA)")
            self._call("OpenDb", number)
        elif mode is None:
            self._call("OpenDbEx", number, encode_text(name, "name"))
        else:
            self._call("OpenDbExA", number, encode_text(name, "name"), mode)

    def close_db(self, number: int) -> None:
        """CloseDb."""
        self._call("CloseDb", number)

    # ---- records -----------------------------------------------------------

    def _in_place(self, export: str, p1: int, p2: int, data: Bytes, size: Optional[int]) -> bytes:
        raw = bytes(data)
        n = len(raw) if size is None else size
        if n < len(raw):
            raise ValueError("%d bytes do not fit a record of %d" % (len(raw), n))
        buf = ctypes.create_string_buffer(raw, n) if n else None
        var = c_void_p(ctypes.addressof(buf) if buf is not None else None)
        self._call(export, p1, p2, _len32(n, "record"), byref(var))
        return buf.raw if buf is not None else b""

    def new_rec(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """Sends the record, returns the server's copy (NewRec, in place).

        For the demo server param2 is the key's length in the record.
        """
        return self._in_place("NewRec", db, param2, record, None)

    def mod_rec(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """ModRec (in place)."""
        return self._in_place("ModRec", db, param2, record, None)

    def del_rec(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """DelRec (in place)."""
        return self._in_place("DelRec", db, param2, record, None)

    def find_rec(self, db: int, key: Bytes, size: int, param2: Optional[int] = None) -> bytes:
        """The record found by key: size bytes (FindRec, in place).

        The key is sent at the start of a size-byte record; param2 is the
        key's length unless given.
        """
        return self._in_place("FindRec", db, len(key) if param2 is None else param2, key, size)

    def find_rec_next(self, db: int, key: Bytes, size: int, param2: Optional[int] = None) -> bytes:
        """FindRecNext (in place, as find_rec)."""
        return self._in_place("FindRecNext", db, len(key) if param2 is None else param2, key, size)

    def find_rec_prev(self, db: int, key: Bytes, size: int, param2: Optional[int] = None) -> bytes:
        """FindRecPrev (in place, as find_rec)."""
        return self._in_place("FindRecPrev", db, len(key) if param2 is None else param2, key, size)

    def _forward(self, export: str, db: int, record: Bytes, param2: int) -> bytes:
        raw = bytes(record)
        buf = ctypes.create_string_buffer(raw, len(raw)) if raw else None
        var = c_void_p(ctypes.addressof(buf) if buf is not None else None)
        n = c_int32(_len32(len(raw), "record"))
        self._call(export, db, param2, byref(n), byref(var), 0, 0)
        return buf.raw if buf is not None else b""

    def new(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """New: NewRec with the length passed by reference."""
        return self._forward("New", db, record, param2)

    def modify(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """Modify: ModRec with the length passed by reference."""
        return self._forward("Modify", db, record, param2)

    def delete(self, db: int, record: Bytes, param2: int = 0) -> bytes:
        """Delete: DelRec with the length passed by reference."""
        return self._forward("Delete", db, record, param2)

    def _walk(self, export: str, db: int, size: int, param2: int) -> bytes:
        block = c_void_p()
        rc = getattr(self._lib, export)(self._h, db, param2, size, byref(block))
        return _take_sized(self._lib, rc, export, block, size)

    def first_rec(self, db: int, size: int, param2: int = 0) -> bytes:
        """The first record, size bytes expected (FirstRec, new block).

        The library does not pass the block's length back: the record is
        size bytes, or fewer where the block is known to be shorter.
        """
        return self._walk("FirstRec", db, size, param2)

    def last_rec(self, db: int, size: int, param2: int = 0) -> bytes:
        """LastRec (as first_rec)."""
        return self._walk("LastRec", db, size, param2)

    def next_rec(self, db: int, size: int, param2: int = 0) -> bytes:
        """NextRec (as first_rec)."""
        return self._walk("NextRec", db, size, param2)

    def prev_rec(self, db: int, size: int, param2: int = 0) -> bytes:
        """PrevRec (as first_rec)."""
        return self._walk("PrevRec", db, size, param2)

    def read_current_rec(self, db: int, size: int, param2: int = 0) -> bytes:
        """ReadCurrentRec (as first_rec)."""
        return self._walk("ReadCurrentRec", db, size, param2)

    def records(self, db: int, size: Optional[int] = None, param2: int = 0, *,
                reverse: bool = False) -> Iterator[bytes]:
        """Every record of db: FirstRec, then NextRec (LastRec and PrevRec
        with reverse), until the server answers self.end_of_data.

        Records of size bytes; without size, the size the server gives for
        db (GetRecSize), and ValueError when it gives none.
        """
        if size is None:
            size = self.rec_size(db, param2)
            if size <= 0:
                raise ValueError("the server gives no record size for database %d: pass size" % db)
        first, step = ("LastRec", "PrevRec") if reverse else ("FirstRec", "NextRec")
        export = first
        while True:
            try:
                rec = self._walk(export, db, size, param2)
            except ServerStatus as e:
                if e.status == self.end_of_data:
                    return
                raise
            yield rec
            export = step

    def _split(self, export: str, db: int, size: int, param2: int) -> Tuple[bytes, bytes]:
        n, rest_n = c_int32(size), c_int32(0)
        rec, rest = c_void_p(), c_void_p()
        rc = getattr(self._lib, export)(self._h, db, param2, byref(n), byref(rec), byref(rest_n), byref(rest))
        try:
            if rc:
                raise make_error(rc, export)
            return (ctypes.string_at(rec.value, size) if rec.value else b"",
                    ctypes.string_at(rest.value, rest_n.value) if rest.value else b"")
        finally:
            _free(self._lib, rec, rest)

    def first_rec_ex(self, db: int, size: int, param2: int = 0) -> Tuple[bytes, bytes]:
        """(record part of size bytes, the rest) of the first record (FirstRecEx)."""
        return self._split("FirstRecEx", db, size, param2)

    def last_rec_ex(self, db: int, size: int, param2: int = 0) -> Tuple[bytes, bytes]:
        """LastRecEx (as first_rec_ex)."""
        return self._split("LastRecEx", db, size, param2)

    def next_rec_ex(self, db: int, size: int, param2: int = 0) -> Tuple[bytes, bytes]:
        """NextRecEx (as first_rec_ex)."""
        return self._split("NextRecEx", db, size, param2)

    def prev_rec_ex(self, db: int, size: int, param2: int = 0) -> Tuple[bytes, bytes]:
        """PrevRecEx (as first_rec_ex)."""
        return self._split("PrevRecEx", db, size, param2)

    def find_rec_ex(self, db: int, key: Bytes, size: int, param2: Optional[int] = None) -> Tuple[bytes, bytes]:
        """(the size-byte record part, the rest) found by key (FindRecEx)."""
        raw = bytes(key)
        if size < len(raw):
            raise ValueError("%d bytes of key do not fit a record of %d" % (len(raw), size))
        buf = ctypes.create_string_buffer(raw, size) if size else None
        rest, rest_n = c_void_p(), c_int32(0)
        rc = self._lib.FindRecEx(self._h, db, len(raw) if param2 is None else param2, size, buf,
                                 byref(rest_n), byref(rest))
        tail = _take(self._lib, rc, "FindRecEx", rest, max(rest_n.value, 0))
        return (buf.raw if buf is not None else b""), tail

    def get_all_rec(self, db: int, param2: int = 0, size_hint: int = 0) -> bytes:
        """Every record in one block (GetAllRec)."""
        block, n = c_void_p(), c_uint32(size_hint)
        rc = self._lib.GetAllRec(self._h, db, param2, byref(n), byref(block))
        return _take(self._lib, rc, "GetAllRec", block, n.value)

    def find_by_key(self, db: int, key: Bytes, size: int, param2: int = 0, param3: int = 0) -> bytes:
        """The record of key, size bytes expected (FindByKey, new block without length)."""
        arg, n = _data(key)
        block = c_void_p()
        rc = self._lib.FindByKey(self._h, db, param2, _len32(n, "key"), arg, param3, byref(block))
        return _take_sized(self._lib, rc, "FindByKey", block, size)

    def count(self, db: int, param2: int = 0) -> int:
        """The server's count (GetCount)."""
        return self._int_out("GetCount", db, param2)

    def rec_size(self, db: int, param2: int = 0) -> int:
        """The server's record size (GetRecSize)."""
        return self._int_out("GetRecSize", db, param2)

    def conditioned_count(self, db: int, first: Bytes, second: Bytes, param2: int = 0, param3: int = 0) -> int:
        """The count between two values of equal length (GetConditionedCount)."""
        if len(first) != len(second):
            raise ValueError("the two values differ in length")
        a, n = _data(first)
        b, _ = _data(second)
        v = c_int32(0)
        rc = self._lib.GetConditionedCount(self._h, db, param2, byref(v), _len32(n), a, b, param3)
        if rc:
            raise make_error(rc, "GetConditionedCount")
        return v.value

    def step_to_relative(self, param1: int, param2: int, param3: int) -> None:
        """StepToRelative."""
        self._call("StepToRelative", param1, param2, param3)

    # ---- keys and lists ----------------------------------------------------

    def _key_list(self, export: str, key: Bytes, param1: int, param2: int, param3: int) -> bytes:
        raw = bytes(key)
        buf = ctypes.create_string_buffer(raw, len(raw)) if raw else None
        var = c_void_p(ctypes.addressof(buf) if buf is not None else None)
        n, block = c_uint32(_len32(len(raw), "key")), c_void_p()
        rc = getattr(self._lib, export)(self._h, byref(n), byref(var), byref(block), param1, param2, param3)
        return _take(self._lib, rc, export, block, n.value)

    def find_list(self, key: Bytes, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """The list for key (FindList)."""
        return self._key_list("FindList", key, param1, param2, param3)

    def find_list_or(self, key: Bytes, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """FindListOr (FindList under an older name)."""
        return self._key_list("FindListOr", key, param1, param2, param3)

    def find(self, key: Bytes, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """Find (FindList under an older name)."""
        return self._key_list("Find", key, param1, param2, param3)

    def find_greater(self, key: Bytes, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """FindGreater."""
        return self._key_list("FindGreater", key, param1, param2, param3)

    def find_less(self, key: Bytes, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """FindLess."""
        return self._key_list("FindLess", key, param1, param2, param3)

    def find_between(self, first: Bytes, second: Bytes, param1: int = 0, param2: int = 0,
                     param3: int = 0) -> bytes:
        """The list between two keys of equal length (FindBetween)."""
        if len(first) != len(second):
            raise ValueError("the two keys differ in length")
        a, n = _data(first)
        b, _ = _data(second)
        block, length = c_void_p(), c_uint32(_len32(n, "key"))
        rc = self._lib.FindBetween(self._h, param1, param2, a, b, byref(block), param3, byref(length))
        return _take(self._lib, rc, "FindBetween", block, length.value)

    def get_list(self, param1: int = 0, param2: int = 0, size_hint: int = 0) -> bytes:
        """GetList."""
        block, n = c_void_p(), c_uint32(size_hint)
        rc = self._lib.GetList(self._h, param1, param2, byref(n), byref(block))
        return _take(self._lib, rc, "GetList", block, n.value)

    def define_key(self, param1: int, param2: int, param3: int) -> None:
        """DefineKey."""
        self._call("DefineKey", param1, param2, param3)

    def find_data(self, data_length: int = 0, param1: int = 0, param2: int = 0, param3: int = 0) -> bytes:
        """FindData (param2: only its low 8 bits travel)."""
        n, block = c_uint32(0), c_void_p()
        rc = self._lib.FindData(self._h, byref(n), byref(block), data_length, param3, param1, param2)
        return _take(self._lib, rc, "FindData", block, n.value)

    def write_data(self, data: Bytes, param1: int = 0, param2: int = 0) -> int:
        """Sends data, returns the server's answer (WriteData)."""
        raw = bytes(data)
        buf = ctypes.create_string_buffer(raw, len(raw)) if raw else None
        var = c_void_p(ctypes.addressof(buf) if buf is not None else None)
        v = c_int32(0)
        rc = self._lib.WriteData(self._h, _len32(len(raw)), byref(var), byref(v), param1, param2)
        if rc:
            raise make_error(rc, "WriteData")
        return v.value

    # ---- relation groups ---------------------------------------------------

    def new_relation_group(self, param1: int, param2: int) -> None:
        """NewRelationGroup."""
        self._call("NewRelationGroup", param1, param2)

    def add_relation_group(self, param1: int, param2: int) -> None:
        """AddRelationGroup."""
        self._call("AddRelationGroup", param1, param2)

    def add_parent(self, v1: int, v2: int, v3: int, v4: int, v5: int, v6: int, v7: int) -> None:
        """AddParent: the seven values as one link."""
        self._call("AddParent", v1, v2, v3, v4, v5, v6, v7)

    def add_child(self, v1: int, v2: int, v3: int, v4: int, v5: int, v6: int, v7: int) -> None:
        """AddChild: the seven values as one link."""
        self._call("AddChild", v1, v2, v3, v4, v5, v6, v7)

    def set_relation_group(self, param1: int, param2: int, param3: int) -> None:
        """SetRelationGroup."""
        self._call("SetRelationGroup", param1, param2, param3)

    # ---- transactions, locks, counters -------------------------------------

    def begin_transaction(self, name: TextArg, data: Bytes = b"") -> None:
        """BeginTransaction."""
        arg, n = _data(data)
        self._call("BeginTransaction", encode_text(name, "name"), _len32(n), arg)

    @contextlib.contextmanager
    def transaction(self, name: TextArg = "", data: Bytes = b"", *, commit: int = 0,
                    rollback: int = 1) -> Iterator["Connection"]:
        """A transaction as a with block: BeginTransaction on entry, then
        EndTransaction(commit) when the block ends normally, or
        EndTransaction(rollback) when it raises (the exception goes on; an
        error of the EndTransaction then gives way to it).

        EndTransaction's param1 tells the server whether to commit or roll
        back; which number means which is the server's business: commit and
        rollback give them (0 and 1 unless told).
        """
        self.begin_transaction(name, data)
        try:
            yield self
        except BaseException:
            try:
                self.end_transaction(rollback)
            except Error:
                pass
            raise
        self.end_transaction(commit)

    def add_to_transaction(self, data: Bytes) -> None:
        """AddToTransaction."""
        arg, n = _data(data)
        self._call("AddToTransaction", _len32(n), arg)

    def end_transaction(self, param1: int = 0) -> None:
        """EndTransaction."""
        self._call("EndTransaction", param1)

    def lock_records(self, data: Bytes) -> None:
        """LockRecords."""
        arg, n = _data(data)
        self._call("LockRecords", _len32(n), arg)

    def unlock_records(self) -> None:
        """UnlockRecords (a header-only call)."""
        rc = self._lib.UnlockRecords(self._h)
        if rc:
            raise make_error(rc, "UnlockRecords")

    def lock_record(self, param1: int, param2: int, param3: int) -> None:
        """LockRecord."""
        self._call("LockRecord", param1, param2, param3)

    def unlock_record(self, param1: int, param2: int, param3: int) -> None:
        """UnlockRecord."""
        self._call("UnlockRecord", param1, param2, param3)

    def who_made_lock(self, param1: int, param2: int, param3: int) -> UserInfo:
        """The entry of the connection that holds the lock (WhoMadeLock)."""
        buf = ctypes.create_string_buffer(USER_INFO_SIZE)
        self._call("WhoMadeLock", param1, param2, param3, buf)
        return UserInfo.from_bytes(buf.raw)

    def rec_locks(self) -> bytes:
        """The lock list (GetRecLocks)."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.GetRecLocks(self._h, byref(n), byref(block))
        return _take(self._lib, rc, "GetRecLocks", block, n.value)

    def inc_sys_fld(self, param1: int, param2: int, param3: int) -> int:
        """IncSysFld: the server's integer answer."""
        return self._int_out("IncSysFld", param1, param2, param3)

    def inc_fld(self, param1: int, param2: int, param3: int, record: Bytes) -> bytes:
        """IncFld: sends the record, returns it as the server overwrote it."""
        raw = bytes(record)
        buf = ctypes.create_string_buffer(raw, len(raw)) if raw else None
        var = c_void_p(ctypes.addressof(buf) if buf is not None else None)
        self._call("IncFld", param1, param2, param3, _len32(len(raw)), byref(var))
        return buf.raw if buf is not None else b""

    def is_false(self) -> None:
        """isFalse."""
        self._call("isFalse")

    # ---- blobs ---------------------------------------------------------------

    def find_blob(self, blob_id: int, db: Optional[int] = None) -> bytes:
        """The blob's bytes (FindBlobEx; FindBlob without db): one copy."""
        block, n = c_void_p(), c_uint32(0)
        if db is None:
            rc, export = self._lib.FindBlob(self._h, blob_id, byref(n), byref(block)), "FindBlob"
        else:
            rc, export = self._lib.FindBlobEx(self._h, db, blob_id, byref(n), byref(block)), "FindBlobEx"
        return _take(self._lib, rc, export, block, n.value)

    def find_blob_into(self, blob_id: int, buffer: Any, db: Optional[int] = None) -> int:
        """Reads the blob into a writable buffer (bytearray, memoryview, ...) and
        returns its byte count (FindBlobEx; FindBlob without db).

        A buffer that is kept and used again costs no new memory per read.
        A blob longer than the buffer raises ValueError (the block is
        released all the same).
        """
        out = memoryview(buffer).cast("B")
        if out.readonly:
            raise ValueError("the buffer is read-only")
        block, n = c_void_p(), c_uint32(0)
        if db is None:
            rc, export = self._lib.FindBlob(self._h, blob_id, byref(n), byref(block)), "FindBlob"
        else:
            rc, export = self._lib.FindBlobEx(self._h, db, blob_id, byref(n), byref(block)), "FindBlobEx"
        p, block.value = block.value, None
        try:
            if rc:
                raise make_error(rc, export)
            if n.value > out.nbytes:
                raise ValueError("the blob holds %d bytes, the buffer %d" % (n.value, out.nbytes))
            if n.value:
                ctypes.memmove((ctypes.c_char * out.nbytes).from_buffer(out), p, n.value)
            return n.value
        finally:
            if p:
                self._lib.FreePtr(p)

    def new_blob(self, data: Bytes, db: Optional[int] = None) -> int:
        """Stores data as a new blob, returns its number (NewBlobEx; NewBlob without db)."""
        arg, n = _data(data)
        v = c_int32(0)
        if db is None:
            rc, export = self._lib.NewBlob(self._h, byref(v), _len32(n), arg), "NewBlob"
        else:
            rc, export = self._lib.NewBlobEx(self._h, db, byref(v), _len32(n), arg), "NewBlobEx"
        if rc:
            raise make_error(rc, export)
        return v.value

    def del_blob(self, blob_id: int, db: Optional[int] = None) -> None:
        """DelBlobEx (DelBlob without db)."""
        if db is None:
            self._call("DelBlob", blob_id)
        else:
            self._call("DelBlobEx", db, blob_id)

    def open_blob(self, param1: int, name: TextArg) -> None:
        """OpenBlob."""
        self._call("OpenBlob", param1, encode_text(name, "name"))

    def truncate_file(self, param1: int, param2: int) -> None:
        """TruncateFile."""
        self._call("TruncateFile", param1, param2)

    def create_blob_stream(self, param1: int, value: int = 0) -> int:
        """CreateBlobStream: sends value, returns the server's answer.

        The answer is also raised with a non-zero status (ServerStatus
        carries it in .value then).
        """
        v = c_int32(value)
        rc = self._lib.CreateBlobStream(self._h, param1, byref(v))
        if rc:
            e = make_error(rc, "CreateBlobStream")
            e.value = v.value  # type: ignore[attr-defined]
            raise e
        return v.value

    def write_blob_stream(self, stream: int, data: Bytes) -> None:
        """WriteBlobStream."""
        arg, n = _data(data)
        self._call("WriteBlobStream", stream, _len32(n), arg)

    def read_blob_stream(self, stream: int) -> bytes:
        """The stream's next piece (ReadBlobStream)."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.ReadBlobStream(self._h, stream, byref(n), byref(block))
        return _take(self._lib, rc, "ReadBlobStream", block, n.value)

    def close_blob_stream(self, stream: int, param2: int = 0) -> None:
        """CloseBlobStream."""
        self._call("CloseBlobStream", stream, param2)

    def destroy_blob_stream(self, stream: int) -> None:
        """DestroyBlobStream."""
        self._call("DestroyBlobStream", stream)

    def blob_reader(self, db: int, blob_id: int) -> "BlobReader":
        """A binary file to read blob blob_id of db through a stream.

        The convention of the demo server and the dbwire client:
        CreateBlobStream(db, blob_id) opens it and answers its size,
        ReadBlobStream gives the pieces (an empty one at the end).
        """
        return BlobReader(self, db, blob_id)

    def blob_writer(self, db: int) -> "BlobWriter":
        """A binary file that makes a new blob of db through a stream.

        CreateBlobStream(db, 0) answers the new blob's number (.blob_id),
        write() sends WriteBlobStream, close() stores the blob
        (CloseBlobStream); leaving a with block on an exception drops it
        (DestroyBlobStream).
        """
        return BlobWriter(self, db)

    # ---- users and statuses -------------------------------------------------

    def user_info(self) -> UserInfo:
        """This connection's entry (GetUserInfo)."""
        buf = ctypes.create_string_buffer(USER_INFO_SIZE)
        self._call("GetUserInfo", buf)
        return UserInfo.from_bytes(buf.raw)

    def set_user_info(self, info: UserInfo) -> UserInfo:
        """Sends info as this connection's entry, returns it as sent (SetUserInfo:
        the library fills in logon_result, client_tag, client_id and the marks)."""
        c = info.to_c()
        self._call("SetUserInfo", byref(c))
        return UserInfo.from_c(c)

    def max_users(self) -> int:
        """The server's user limit (GetMaxuser: the reply's status is the answer)."""
        rc = self._lib.GetMaxuser(self._h)
        if result_kind(rc) in (LIBRARY, TRANSPORT):
            raise make_error(rc, "GetMaxuser")
        return rc

    def statuses(self) -> List[UserInfo]:
        """The status list: one UserInfo per logged-on connection (GetStatuses)."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.GetStatuses(self._h, byref(block), byref(n))
        return user_infos(_take(self._lib, rc, "GetStatuses", block, n.value))

    def kill_user(self, entry: UserInfo) -> None:
        """Logs off the connection of entry, by its client_id (KillUser)."""
        c = entry.to_c()
        self._call("KillUser", byref(c))

    def user_status(self) -> None:
        """GetUserStatus: not provided by the library (LibraryError ErrNotSupported)."""
        self._call("GetUserStatus", 0)

    # ---- maintenance --------------------------------------------------------

    def archive_db(self) -> None:
        """ArchiveDb."""
        self._call("ArchiveDb")

    def restore_archive(self, name: TextArg) -> None:
        """RestoreArchive."""
        self._call("RestoreArchive", encode_text(name, "name"))

    def create_database(self, first: TextArg, second: TextArg, third: TextArg) -> None:
        """CreateDatabase."""
        self._call("CreateDatabase", encode_text(first), encode_text(second), encode_text(third))

    def drop_database(self, name: TextArg) -> None:
        """DropDatabase (logs off this user's other connections first)."""
        self._call("DropDatabase", encode_text(name, "name"))

    def create_tablespace(self, name: TextArg) -> None:
        """CreateTablespace."""
        self._call("CreateTablespace", encode_text(name, "name"))

    def reindex(self, param1: int = 0) -> None:
        """Reindex."""
        self._call("Reindex", param1)

    def restore_timestamps(self, first: TextArg, second: TextArg, third: TextArg) -> None:
        """RestoreTimestamps."""
        self._call("RestoreTimestamps", encode_text(first), encode_text(second), encode_text(third))

    def v3_file_info(self, first: TextArg, second: TextArg) -> Tuple[int, int, int]:
        """The three integers of GetV3FileInfo."""
        a, b, c = c_int32(0), c_int32(0), c_int32(0)
        self._call("GetV3FileInfo", encode_text(first), encode_text(second), byref(a), byref(b), byref(c))
        return a.value, b.value, c.value

    def binary_descriptors(self, name: TextArg) -> bytes:
        """GetAllBinaryDescriptor."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.GetAllBinaryDescriptor(self._h, encode_text(name, "name"), byref(block), byref(n))
        return _take(self._lib, rc, "GetAllBinaryDescriptor", block, n.value)

    def restructure(self, data: Bytes, name: Optional[TextArg] = None) -> None:
        """Restructure (without a name when name is None)."""
        arg, n = _data(data)
        self._call("Restructure", None if name is None else encode_text(name, "name"), arg, _len32(n))

    # ---- SQL, cursors, bookmarks ---------------------------------------------

    def sql_operation(self, statement: TextArg, param1: int = 0) -> None:
        """Sends a statement (SqlOperation)."""
        self._call("SqlOperation", encode_text(statement, "statement"), param1)

    def sql_get_result(self) -> SqlResult:
        """Fetches the waiting result: its text and data (SqlGetResult)."""
        data, text, n = c_void_p(), c_void_p(), c_int32(0)
        rc = self._lib.SqlGetResult(self._h, 0, 0, byref(data), byref(n), byref(text))
        try:
            if rc:
                raise make_error(rc, "SqlGetResult")
            heading = ctypes.string_at(text.value) if text.value else b""
            body = _copy(data.value, max(n.value, 0)) if data.value else b""
        finally:
            _free(self._lib, text, data)
        return SqlResult(decode_text(heading), body)

    def sql(self, statement: TextArg, param1: int = 0) -> SqlResult:
        """Runs a statement and fetches its result (SqlOperation, SqlGetResult)."""
        self.sql_operation(statement, param1)
        return self.sql_get_result()

    def sql_get_result_text(self) -> str:
        """The waiting result as a text (SqlGetResultText; its block has no length:
        read up to its zero byte)."""
        block = c_void_p()
        rc = self._lib.SqlGetResultText(self._h, byref(block))
        return decode_text(_take(self._lib, rc, "SqlGetResultText", block, None))

    def cursor_create(self, param1: int = 0, param2: int = 0, param3: int = 0) -> int:
        """Creates a cursor, returns the server's number for it (CursorCreate)."""
        return self._int_out("CursorCreate", param1, param2, param3)

    def cursor_drop(self, cursor: int) -> None:
        """CursorDrop."""
        self._call("CursorDrop", cursor)

    def cursor_operation(self, cursor: int, param2: int = 0, data_length: int = 0) -> bytes:
        """CursorOperation: the answer's block has no length; it is read up to
        its first zero byte."""
        block = c_void_p()
        rc = self._lib.CursorOperation(self._h, cursor, param2, data_length, byref(block))
        return _take(self._lib, rc, "CursorOperation", block, None)

    def bookmark_create(self, param1: int = 0, param2: int = 0) -> int:
        """Creates a bookmark, returns the server's answer (BookmarkCreate)."""
        return self._int_out("BookmarkCreate", param1, param2)

    def bookmark_drop(self, bookmark: int) -> None:
        """BookmarkDrop."""
        self._call("BookmarkDrop", bookmark)

    def bookmark_operation(self, bookmark: int, param2: int = 0) -> None:
        """BookmarkOperation."""
        self._call("BookmarkOperation", bookmark, param2)

    # ---- server information and parameters ---------------------------------

    def statistic(self, param1: int = 0) -> bytes:
        """Server statistics (RaimaStatistic): its 4096-byte buffer, zeros past the reply."""
        buf = ctypes.create_string_buffer(STATISTIC_MAX)
        self._call("RaimaStatistic", param1, 0, buf)
        return buf.raw

    def db_description(self, db: int) -> bytes:
        """GetDbDescription."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.GetDbDescription(self._h, db, byref(block), byref(n))
        return _take(self._lib, rc, "GetDbDescription", block, n.value)

    def company_data_file(self) -> bytes:
        """GetCompanyDataFile."""
        block, n = c_void_p(), c_uint32(0)
        rc = self._lib.GetCompanyDataFile(self._h, byref(block), byref(n))
        return _take(self._lib, rc, "GetCompanyDataFile", block, n.value)

    def server_time(self) -> int:
        """The server's time (GetServerTime; the demo server: seconds since 1970)."""
        return self._int_out("GetServerTime")

    def set_code(self, data: Bytes) -> None:
        """SetCode."""
        arg, n = _data(data)
        self._call("SetCode", _len32(n), arg)

    def service_names(self) -> Tuple[bytes, int]:
        """(the service names' block, the reply's integer) (GetServiceNames)."""
        block, n, v = c_void_p(), c_uint32(0), c_int32(0)
        rc = self._lib.GetServiceNames(self._h, byref(block), byref(n), byref(v))
        return _take(self._lib, rc, "GetServiceNames", block, n.value), v.value

    def next_id(self, name: TextArg) -> int:
        """The next number for name, 1 to 30 characters (GetNextId)."""
        return self._int_out("GetNextId", encode_text(name, "name"))

    def server_param(self, name: TextArg) -> str:
        """The server parameter's text (GetServerParam; read up to its zero byte)."""
        block = c_void_p()
        rc = self._lib.GetServerParam(self._h, encode_text(name, "name"), byref(block))
        return decode_text(_take(self._lib, rc, "GetServerParam", block, None))

    def set_server_param(self, name: TextArg, value: TextArg) -> None:
        """SetServerParam."""
        self._call("SetServerParam", encode_text(name, "name"), encode_text(value, "value"))

    def write_db_log(self, first: TextArg, second: TextArg, param1: int = 0, param2: int = 0) -> None:
        """WriteDbLog."""
        self._call("WriteDbLog", param1, param2, encode_text(first), encode_text(second))

    # ---- extension packages --------------------------------------------------

    def open_ext_package(self, package: TextArg) -> None:
        """OpenExtPackage."""
        self._call("OpenExtPackage", encode_text(package, "package"))

    def close_ext_package(self, package: TextArg) -> None:
        """CloseExtPackage."""
        self._call("CloseExtPackage", encode_text(package, "package"))

    def call_ext_fnc(self, package: TextArg, function: TextArg, data: Bytes = b"") -> bytes:
        """Calls function of package with data, returns the answer (CallExtFnc)."""
        arg, n = _data(data)
        block, length = c_void_p(), c_uint32(n)
        rc = self._lib.CallExtFnc(self._h, encode_text(package, "package"), encode_text(function, "function"),
                                  arg if n else None, byref(block), byref(length))
        return _take(self._lib, rc, "CallExtFnc", block, length.value)


check_class(Connection, Bytes, TextArg)


class BlobReader(io.RawIOBase):
    """A blob read through a blob stream (Connection.blob_reader)."""

    def __del__(self) -> None:
        # io's finaliser would close the stream: a request to the server,
        # never made from a finaliser (see Connection.__del__).
        pass

    def __init__(self, conn: Connection, db: int, blob_id: int) -> None:
        super().__init__()
        self._conn = conn
        self.size = conn.create_blob_stream(db, blob_id)
        self.stream = blob_id
        self._piece = memoryview(b"")
        self._end = False

    def readable(self) -> bool:
        return True

    def _fill(self) -> bool:
        if not self._piece and not self._end:
            piece = self._conn.read_blob_stream(self.stream)
            self._end = not piece
            self._piece = memoryview(piece)
        return bool(self._piece)

    def readinto(self, b: Any) -> int:
        if self.closed:
            raise ValueError("read from a closed blob stream")
        if not self._fill():
            return 0
        out = memoryview(b).cast("B")
        n = min(len(out), len(self._piece))
        out[:n] = self._piece[:n]
        self._piece = self._piece[n:]
        return n

    def readall(self) -> bytes:
        parts = []
        while self._fill():
            parts.append(bytes(self._piece))
            self._piece = memoryview(b"")
        return b"".join(parts)

    def close(self) -> None:
        """Ends the stream (CloseBlobStream)."""
        if not self.closed:
            try:
                self._conn.close_blob_stream(self.stream)
            finally:
                super().close()


class BlobWriter(io.RawIOBase):
    """A new blob written through a blob stream (Connection.blob_writer)."""

    def __del__(self) -> None:
        # io's finaliser would close the stream: a request to the server,
        # never made from a finaliser (see Connection.__del__).
        pass

    def __init__(self, conn: Connection, db: int) -> None:
        super().__init__()
        self._conn = conn
        self.blob_id = conn.create_blob_stream(db, 0)

    def writable(self) -> bool:
        return True

    def write(self, b: Any) -> int:
        if self.closed:
            raise ValueError("write to a closed blob stream")
        mv = memoryview(b).cast("B")
        self._conn.write_blob_stream(self.blob_id, mv)
        return mv.nbytes

    def abort(self) -> None:
        """Drops the blob (DestroyBlobStream)."""
        if not self.closed:
            try:
                self._conn.destroy_blob_stream(self.blob_id)
            finally:
                super().close()

    def close(self) -> None:
        """Stores the blob (CloseBlobStream)."""
        if not self.closed:
            try:
                self._conn.close_blob_stream(self.blob_id)
            finally:
                super().close()

    def __exit__(self, kind: Any, value: Any, tb: Any) -> None:
        if kind is None:
            self.close()
        else:
            try:
                self.abort()
            except Error:
                pass


__all__ = ["Connection", "BlobReader", "BlobWriter", "END_OF_DATA", "BLOB_DATABASE"]
