"""dbwire: the Python face of the dbwire client library.

    import dbwire
    with dbwire.connect("dbwire://demo-user@127.0.0.1:39421", password="...") as conn:
        conn.open_db(3, "ARTICLE")
        for rec in conn.records(3, 36):
            ...

Pure Python over ctypes: the shared library is the package's own copy (a
wheel's), else the file the DBWIRE_LIBRARY variable names, else the
system's (libdbwire.so.1, dbwire.dll); library_path() tells which. Results
other than 0 raise dbwire.Error and its subclasses.
"""
import ctypes
from ctypes import byref, c_int32
from typing import Optional

from ._args import checked
from ._native import (LIBRARY_VARIABLE, SONAME, LibraryNotFound, VersionRecordC, library, library_path,
                      set_call_lock)
from ._version import VERSION
from .connection import (BLOB_DATABASE, DATABASE_COUNT, DEFAULT_PORT, END_OF_DATA, BlobReader, BlobWriter, Connection,
                         set_default_timeouts)
from .errors import (ERR_BAD_ADDRESS, ERR_BAD_HANDLE, ERR_BAD_REPLY, ERR_BUSY, ERR_NAME_EMPTY, ERR_NAME_TOO_LONG,
                     ERR_NO_FREE_HANDLE, ERR_NO_MEMORY, ERR_NOT_CONNECTED, ERR_NOT_SUPPORTED, ERR_PEER_CLOSED,
                     ERR_VERSION_MISMATCH, BusyError, CancelledError, Error, LibraryError, NotConnectedError,
                     ServerStatus, TimedOutError, TransportError, describe, make_error, register_status, result_kind,
                     result_name, result_text, status_name)
from .types import LogonBlock, SqlResult, TextArg, UserInfo, Version, encode_text
from .url import ConnectionUrl, UrlError, is_url, parse_url
from .pool import Pool, PoolClosed, PoolTimeout

# The product version: the same as the library's, the wheel's and the
# Debian package's.
__version__ = VERSION

_check = checked(bytes, TextArg)


def create_handler(*, end_of_data: int = END_OF_DATA) -> Connection:
    """A new handler, not connected (CreateDbHandler)."""
    lib = library()
    h = c_int32(-1)
    rc = lib.CreateDbHandler(byref(h))
    if rc:
        raise make_error(rc, "CreateDbHandler")
    return Connection(h.value, end_of_data=end_of_data)


# The URL's time limits, to pass on as connect's keywords of the same names
# where this package's connect takes them.
URL_TIME_LIMITS = ("connect_timeout", "timeout")


def _url_arguments(url: ConnectionUrl, given: dict) -> dict:
    """connect()'s keywords from a URL; those given to connect win."""
    out = {"user": url.user, "password": url.password, "text1": url.text1, "text2": url.text2,
           "open_mode_text": url.open_mode_text}
    for name in URL_TIME_LIMITS:
        value = getattr(url, name)
        if value is not None:
            out[name] = value
    out.update({k: v for k, v in given.items() if v is not None})
    return out


@_check
def connect(address: str = "127.0.0.1", *, user: Optional[str] = None, password: Optional[str] = None,
            text1: Optional[str] = None, text2: Optional[str] = None, open_mode_text: Optional[str] = None,
            block: Optional[LogonBlock] = None, end_of_data: int = END_OF_DATA,
            connect_timeout: Optional[float] = None, timeout: Optional[float] = None) -> Connection:
    """A connected, logged-on Connection to "host[:port]" (default port
    39421) or to a connection URL, "dbwire://user@host:port/?option=value"
    (see dbwire.url).

    connect_timeout bounds the connect and its version check, timeout each
    later call, in seconds (Connection.set_timeouts); a limit that passes
    raises TimedOutError, a TimeoutError.

    Calls CreateDbHandler, then InitUserEx with a LogonBlock of the texts by
    name: user is the fourth logon text, password the third, text1 and text2
    the first two (or the given block; its server_address is set to address
    when empty). The keywords given win over the URL's parts; the password is
    better given here than in the URL. On failure the handler is freed again
    and the error raised.
    """
    if not isinstance(address, str):
        raise TypeError("address must be a str, not %s" % type(address).__name__)
    texts = {"user": user, "password": password, "text1": text1, "text2": text2, "open_mode_text": open_mode_text}
    if is_url(address):
        url = parse_url(address)
        if url.tls != "disable":
            raise make_error(ERR_NOT_SUPPORTED, "connect (tls=%s: the library speaks plain TCP only)" % url.tls)
        texts = _url_arguments(url, texts)
        address = url.address
        # The URL's time limits, unless given as keywords.
        if connect_timeout is None:
            connect_timeout = texts.pop("connect_timeout", None)
        if timeout is None:
            timeout = texts.pop("timeout", None)
        for name in URL_TIME_LIMITS:
            texts.pop(name, None)
    texts = {k: ("" if v is None else v) for k, v in texts.items()}
    if block is None:
        block = LogonBlock(server_address=address, **texts)
    elif not block.server_address:
        block.server_address = address
    conn = create_handler(end_of_data=end_of_data)
    try:
        if connect_timeout or timeout:
            conn.set_timeouts(connect_timeout, timeout)
        conn.logon(block)
    except BaseException:
        try:
            conn.close()
        except Error:
            pass
        raise
    return conn


def remote_params(address: TextArg, mode_text: TextArg = "") -> None:
    """Creates the default handler and connects it (RemoteParams); init_user logs it on."""
    rc = library().RemoteParams(encode_text(mode_text), encode_text(address, "address"), 0, 0, 0)
    if rc:
        raise make_error(rc, "RemoteParams")


def set_open_mode(mode_text: TextArg = "", flag1: int = 0, flag2: int = 0, text2: TextArg = "",
                  flag3: int = 0) -> None:
    """The default handler's open mode (SetOpenMode)."""
    rc = library().SetOpenMode(encode_text(mode_text), flag1, flag2, encode_text(text2), flag3)
    if rc:
        raise make_error(rc, "SetOpenMode")


def init_user(text1: TextArg = "", text2: TextArg = "", password: TextArg = "", user: TextArg = "", *,
              end_of_data: int = END_OF_DATA) -> Connection:
    """Logs the default handler on with four texts (InitUser); its Connection."""
    rc = library().InitUser(encode_text(text1), encode_text(text2), encode_text(password), encode_text(user))
    if rc < 0 or rc > 255:
        raise make_error(rc, "InitUser")
    return Connection(rc, end_of_data=end_of_data)


def library_version() -> Version:
    """The library's server version (GetOrvVersion), not its release (__version__)."""
    kind, v = c_int32(0), VersionRecordC()
    rc = library().GetOrvVersion(byref(kind), ctypes.sizeof(v), byref(v))
    if rc:
        raise make_error(rc, "GetOrvVersion")
    return Version(v.major, v.minor, v.build, v.revision, kind.value)


def _not_provided(export: str, *args: int) -> None:
    rc = getattr(library(), export)(*args)
    if rc:
        raise make_error(rc, export)


def user_logon() -> None:
    """UserLogon: not provided by the library (LibraryError ErrNotSupported)."""
    _not_provided("UserLogon", 0, 0)


def server_log() -> None:
    """ServerLog: not provided by the library (LibraryError ErrNotSupported)."""
    _not_provided("ServerLog", 0, 0)


def user_count() -> None:
    """GetUserCount: not provided by the library (LibraryError ErrNotSupported)."""
    _not_provided("GetUserCount")


def refresh_user() -> None:
    """RefreshUser: not provided by the library (LibraryError ErrNotSupported)."""
    _not_provided("RefreshUser", 0)


def has_handler_lock() -> bool:
    """Whether this library has the per-handler call lock (DbwireSetCallLock)."""
    return library().SetCallLock is not None


__all__ = [
    "__version__", "connect", "create_handler", "library_path", "parse_url", "ConnectionUrl", "UrlError",
    "register_status", "status_name", "Pool", "PoolTimeout", "PoolClosed", "aio",
    "remote_params", "set_open_mode", "init_user", "library_version",
    "user_logon", "server_log", "user_count", "refresh_user", "set_call_lock", "has_handler_lock",
    "set_default_timeouts",
    "Connection", "BlobReader", "BlobWriter", "LogonBlock", "UserInfo", "Version", "SqlResult",
    "Error", "LibraryError", "BusyError", "TimedOutError", "CancelledError", "NotConnectedError", "TransportError", "ServerStatus",
    "LibraryNotFound", "describe", "result_kind", "result_name", "result_text",
    "END_OF_DATA", "BLOB_DATABASE", "DEFAULT_PORT", "DATABASE_COUNT", "LIBRARY_VARIABLE", "SONAME",
    "ERR_NO_FREE_HANDLE", "ERR_BAD_HANDLE", "ERR_NOT_CONNECTED", "ERR_NO_MEMORY", "ERR_BAD_REPLY",
    "ERR_NOT_SUPPORTED", "ERR_VERSION_MISMATCH", "ERR_BAD_ADDRESS", "ERR_NAME_TOO_LONG", "ERR_NAME_EMPTY",
    "ERR_BUSY", "ERR_PEER_CLOSED",
]

from . import aio  # noqa: E402  (dbwire.aio, which uses connect above)
