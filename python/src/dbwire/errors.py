"""Results other than 0 as exceptions.

Every export returns a signed 32-bit result of one of four kinds (as
dbwire_result.h tells them apart): 0 for success, one of the library's own
codes, a transport code -(e + 10000) for a Windows Sockets error number e,
or the server's reply status passed through unchanged. The package raises
one exception class per kind:

    Error                      base: .code, .name, .text, .export
      LibraryError             a code of the library's own
        BusyError              ErrBusy: the call mutex was not had in 5000 ms
        NotConnectedError      ErrNotConnected
      TransportError           a socket error (.socket_error), ErrPeerClosed too;
                               also a ConnectionError
      ServerStatus             the server's status (.status); its name from
                               register_status() when the application gave one
"""
import threading
from typing import Dict, Optional, Type

from . import _results

SUCCESS = 0
LIBRARY = 1
TRANSPORT = 2
SERVER = 3

ERR_NO_FREE_HANDLE = 10008
ERR_BAD_HANDLE = 10014
ERR_NOT_CONNECTED = 10015
ERR_NO_MEMORY = 10016
ERR_BAD_REPLY = 10036
ERR_NOT_SUPPORTED = 10038
ERR_VERSION_MISMATCH = 10043
ERR_BAD_ADDRESS = 10048
ERR_NAME_TOO_LONG = 10049
ERR_NAME_EMPTY = 10050
ERR_BUSY = 10054
ERR_CALL_LOCK_IN_USE = 10056
ERR_TIMED_OUT = 10057
ERR_CANCELLED = 10058
ERR_BAD_ARGUMENT = 10059
ERR_PEER_CLOSED = -20053


def result_kind(code: int) -> int:
    """SUCCESS, LIBRARY, TRANSPORT or SERVER, as DbwireResultKind."""
    if code == 0:
        return SUCCESS
    if code in _results.LIBRARY:
        return LIBRARY
    if -(10000 + 99999) <= code <= -10001:
        return TRANSPORT
    return SERVER


def socket_error(code: int) -> int:
    """The Windows Sockets number e of a transport code, else 0."""
    return -code - 10000 if result_kind(code) == TRANSPORT else 0


def _entry(code: int) -> Optional[tuple]:
    kind = result_kind(code)
    if kind in (SUCCESS, LIBRARY):
        return _results.LIBRARY.get(code)
    if kind == TRANSPORT:
        return _results.SOCKET.get(socket_error(code))
    return None


def result_name(code: int) -> str:
    """The short name ("ErrBusy", "WSAECONNREFUSED"), "" for a server status."""
    e = _entry(code)
    return e[0] if e else ""


def result_text(code: int) -> str:
    """One line of meaning, as DbwireResultText."""
    e = _entry(code)
    if e:
        return e[1]
    return "socket error" if result_kind(code) == TRANSPORT else "server status"


def describe(code: int) -> str:
    """The whole line with the number, as DbwireResultDescribe."""
    kind = result_kind(code)
    if kind == SUCCESS:
        return result_text(code)
    if kind == SERVER:
        return "server status %d" % code
    name = result_name(code)
    if name:
        return "%s (%d): %s" % (name, code, result_text(code))
    return "socket error %d (%d)" % (socket_error(code), code)


class Error(Exception):
    """A call returned a result other than 0.

    .code is the export's result, .name and .text its words (the texts of
    dbwire_result.h), .export the library export that returned it.
    """

    def __init__(self, code: int, export: str = "") -> None:
        self.code = code
        self.name = result_name(code)
        self.text = result_text(code)
        self.export = export
        line = describe(code)
        super().__init__("%s: %s" % (export, line) if export else line)


class LibraryError(Error):
    """One of the library's own codes (10008 to 10059, and ErrPeerClosed)."""


class BusyError(LibraryError):
    """ErrBusy: another call held the process-wide call mutex for 5000 ms."""


class NotConnectedError(LibraryError):
    """ErrNotConnected: no connection, or the server closed it before a reply."""


class TimedOutError(LibraryError, TimeoutError):
    """ErrTimedOut: the connection's connect or call limit passed.

    A TimeoutError too, so ``except TimeoutError`` catches it. A call that
    had sent bytes leaves the connection closed: connect again.
    """


class CancelledError(LibraryError):
    """ErrCancelled: Connection.cancel() stopped the call.

    A call that had sent bytes leaves the connection closed: connect again.
    """


class TransportError(Error, ConnectionError):
    """A socket error; .socket_error is its Windows Sockets number.

    ErrPeerClosed (the server closed the connection in the middle of a
    reply) is one too: it is the transport code of WSAECONNABORTED. It is
    also a ConnectionError, so `except ConnectionError` catches it; its
    .errno is the Windows Sockets number too (the same on every platform).
    """

    def __init__(self, code: int, export: str = "") -> None:
        super().__init__(code, export)
        self.socket_error = -code - 10000
        self.errno = self.socket_error
        self.strerror = self.text

    def __str__(self) -> str:
        # OSError's own str would show errno and strerror only.
        return Exception.__str__(self)


# The names an application gave its server's statuses (register_status).
_status_names: Dict[int, str] = {}
_status_lock = threading.Lock()


def register_status(status: int, name: str) -> None:
    """Names one of the server's statuses: ServerStatus.name and str() show it.

    What a status means is the server's business, so the package knows no
    names of its own; an application registers those of its server
    (register_status(2, "not found")). Registering a status again replaces
    its name; an empty name removes it.
    """
    if not isinstance(status, int) or isinstance(status, bool):
        raise TypeError("status must be an int, not %s" % type(status).__name__)
    if not isinstance(name, str):
        raise TypeError("name must be a str, not %s" % type(name).__name__)
    if status == 0 or result_kind(status) != SERVER:
        raise ValueError("status %d is not a server status (a library or transport code)" % status)
    with _status_lock:
        if name:
            _status_names[status] = name
        else:
            _status_names.pop(status, None)


def status_name(status: int) -> str:
    """The name registered for a server status, or ""."""
    with _status_lock:
        return _status_names.get(status, "")


class ServerStatus(Error):
    """The server answered with a status other than 0; .status is it.

    What a status means is the server's business (the demo server's are
    small numbers: 1 end of data, 2 not found, 3 duplicate key, ...);
    .name is the name registered for it with register_status(), else
    "server status N". str() is the export, the status and the name:
    "FindRec: server status 2 (not found)".
    """

    def __init__(self, code: int, export: str = "") -> None:
        super().__init__(code, export)
        self.status = code
        registered = status_name(code)
        self.name = registered or "server status %d" % code
        line = "server status %d%s" % (code, " (%s)" % registered if registered else "")
        self.args = ("%s: %s" % (export, line) if export else line,)


def error_class(code: int) -> Type[Error]:
    """The exception class raised for a non-zero result."""
    if code == ERR_BUSY:
        return BusyError
    if code == ERR_NOT_CONNECTED:
        return NotConnectedError
    if code == ERR_TIMED_OUT:
        return TimedOutError
    if code == ERR_CANCELLED:
        return CancelledError
    if code == ERR_PEER_CLOSED:
        return TransportError
    kind = result_kind(code)
    if kind == LIBRARY:
        return LibraryError
    if kind == TRANSPORT:
        return TransportError
    return ServerStatus


def make_error(code: int, export: str = "") -> Error:
    """The exception for a non-zero result of export."""
    return error_class(code)(code, export)
