"""Finding the library and declaring its exports for ctypes.

The exports are plain C functions of 32-bit integers and pointers that
return int32; on 32-bit Windows they are __stdcall (ctypes.WinDLL), the
platform's only convention elsewhere (ctypes.CDLL). ctypes releases the GIL
for the length of every call.
"""
import ctypes
import ctypes.util
import json
import os
import struct
import sys
from ctypes import POINTER, c_char_p, c_int32, c_uint32, c_void_p
from typing import Any, Dict, List, Optional, Tuple

from .errors import ERR_NOT_SUPPORTED, Error, make_error

LIBRARY_VARIABLE = "DBWIRE_LIBRARY"
IS_WINDOWS = sys.platform == "win32"
SONAME = "dbwire.dll" if IS_WINDOWS else "libdbwire.so.1"


class LogonBlockC(ctypes.Structure):
    """struct LogonBlock: 251 bytes, packed."""

    _pack_ = 1
    _fields_ = [
        ("blockSize", c_int32),
        ("blockVersion", c_int32),
        ("logonText1", ctypes.c_char * 32),
        ("logonText2", ctypes.c_char * 32),
        ("serverAddress", ctypes.c_char * 32),
        ("logonText4", ctypes.c_char * 32),
        ("logonText3", ctypes.c_char * 32),
        ("openModeText", ctypes.c_char * 32),
        ("openFlag2", ctypes.c_uint8),
        ("openFlag1", ctypes.c_uint8),
        ("openFlag3", ctypes.c_uint8),
        ("reserved203", ctypes.c_uint8 * 4),
        ("option207", c_int32),
        ("option211", ctypes.c_uint8),
        ("reserved212", ctypes.c_uint8 * 31),
        ("option243", c_int32),
        ("option247", c_int32),
    ]


class UserInfoRecordC(ctypes.Structure):
    """struct UserInfoRecord: 377 bytes, packed."""

    _pack_ = 1
    _fields_ = [
        ("logonText1", ctypes.c_char * 32),
        ("logonText2", ctypes.c_char * 32),
        ("logonText4", ctypes.c_char * 32),
        ("logonResult", c_int32),
        ("clientTag", c_uint32),
        ("clientId", c_int32),
        ("mark1", c_int32),
        ("mark2", c_int32),
        ("keepFlag", ctypes.c_uint8),
        ("programName", ctypes.c_char * 260),
    ]


class VersionRecordC(ctypes.Structure):
    """struct VersionRecord."""

    _fields_ = [("major", c_int32), ("minor", c_int32), ("build", c_int32), ("revision", c_int32)]


assert ctypes.sizeof(LogonBlockC) == 251 and ctypes.sizeof(UserInfoRecordC) == 377

# Argument shapes, one letter each: i int32, u uint32, p a buffer (void*),
# q a pointer variable that receives a result block (void**, char**), r a
# pointer variable that holds the address of the caller's buffer
# (void* const*), s a text,
# I int32*, U uint32*, L LogonBlock*, R UserInfoRecord*, V VersionRecord*.
_TYPES = {
    "i": c_int32,
    "u": c_uint32,
    "p": c_void_p,
    "q": POINTER(c_void_p),
    "r": POINTER(c_void_p),
    "s": c_char_p,
    "I": POINTER(c_int32),
    "U": POINTER(c_uint32),
    "L": POINTER(LogonBlockC),
    "R": POINTER(UserInfoRecordC),
    "V": POINTER(VersionRecordC),
}

# The letter of each C type the export table gives a parameter.
C_TYPE_LETTERS: Dict[str, str] = {
    "int32_t": "i", "uint32_t": "u", "void*": "p", "const void*": "p", "void**": "q", "char**": "q",
    "void* const*": "r", "const char*": "s", "int32_t*": "I", "const int32_t*": "I", "uint32_t*": "U",
    "const LogonBlock*": "L", "UserInfoRecord*": "R", "const UserInfoRecord*": "R", "VersionRecord*": "V",
}

TABLE_NAME = "exports.json"
_HERE = os.path.dirname(os.path.abspath(__file__))
# Where the export table is looked for: the copy installed with the package,
# then the source tree's (python/src/dbwire -> protocol/).
TABLE_PLACES = [os.path.join(_HERE, TABLE_NAME),
                os.path.join(_HERE, os.pardir, os.pardir, os.pardir, "protocol", TABLE_NAME)]


class ExportTableNotFound(ImportError):
    """The export table (exports.json) is neither beside the package nor in its source tree."""


def _version(text: str) -> Tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def load_table(places: Optional[List[str]] = None) -> Tuple[Dict[str, str], Dict[str, str]]:
    """The exports' argument letters from the export table: those of 1.0, and
    those added later (the table's "since"), which a library may lack."""
    places = places or TABLE_PLACES
    for place in places:
        try:
            with open(place, encoding="utf-8") as f:
                exports = json.load(f)["exports"]
        except FileNotFoundError:
            continue
        except (OSError, ValueError, KeyError) as e:
            raise ExportTableNotFound("dbwire: cannot read the export table %s (%s)" % (place, e)) from e
        required: Dict[str, str] = {}
        optional: Dict[str, str] = {}
        for export in exports:
            try:
                shape = "".join(C_TYPE_LETTERS[ctype] for _, ctype, _ in export["params"])
            except KeyError as e:
                raise ExportTableNotFound("dbwire: the export table %s gives %s a C type the package does "
                                          "not know: %s" % (place, export.get("name"), e)) from e
            later = _version(export.get("since", "1.0")) > (1, 0)
            (optional if later else required)[export["name"]] = shape
        return required, optional
    raise ExportTableNotFound("dbwire: the export table %s is missing: looked for %s; it is installed with "
                              "the package (reinstall it), or read from protocol/ of the source tree"
                              % (TABLE_NAME, ", ".join(os.path.normpath(p) for p in places)))


# Every export of dbwire.h and its arguments, from the export table (a test
# checks the table against the header's declarations); the exports added
# after 1.0 are looked up, not required.
SIGNATURES, OPTIONAL_SIGNATURES = load_table()
# Further names of optional exports on Library.
OPTIONAL_ATTRIBUTES: Dict[str, str] = {"DbwireSetCallLock": "SetCallLock", "DbwireSetTimeouts": "SetTimeouts",
                                       "DbwireCancel": "Cancel"}


def bundled_path() -> str:
    """Where a wheel puts its own copy of the library: beside this module."""
    return os.path.join(_HERE, SONAME)


def _candidates() -> List[Tuple[str, str]]:
    """The libraries to try, in order, each with where it comes from: the
    package's own copy (a wheel's), the file DBWIRE_LIBRARY names, the
    system's (the loader's search path; on Windows PATH too)."""
    out: List[Tuple[str, str]] = []
    own = bundled_path()
    if os.path.isfile(own):
        out.append((own, "the package's own copy"))
    given = os.environ.get(LIBRARY_VARIABLE)
    if given:
        out.append((given, LIBRARY_VARIABLE))
    if IS_WINDOWS:
        # A bare name is not looked for along PATH (ctypes loads with the
        # default DLL directories only); find_library searches PATH.
        found = ctypes.util.find_library("dbwire")
        if found:
            out.append((found, "the system's (PATH)"))
    out.append((SONAME, "the system's"))
    return out


def _load_one(path: str) -> Any:
    # __stdcall only on 32-bit Windows: a 64-bit process has one convention.
    if IS_WINDOWS and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


class LibraryNotFound(OSError):
    """The shared library could not be loaded; the message says where it looked."""


class Library:
    """The loaded library: one attribute per export, declared for ctypes.

    The package calls FreePtr through the attribute `FreePtr` of this object
    only, so that a test can put a counting function in its place.
    """

    def __init__(self, path: Optional[str] = None) -> None:
        tried: List[str] = []
        handle = None
        for candidate, origin in [(path, "given")] if path else _candidates():
            try:
                handle = _load_one(candidate)
                self.path = candidate
                self.origin = origin
                break
            except OSError as e:
                tried.append("%s (%s)" % (candidate, e))
                # The file the variable names is the one asked for: no
                # other library stands in for it.
                if origin == LIBRARY_VARIABLE:
                    break
        if handle is None:
            where = "; ".join(tried)
            how = ("set %s to the library's file" % LIBRARY_VARIABLE
                   if not os.environ.get(LIBRARY_VARIABLE) else "%s names it" % LIBRARY_VARIABLE)
            bits = "" if not IS_WINDOWS else ", %d-bit like this interpreter" % (struct.calcsize("P") * 8)
            raise LibraryNotFound("dbwire: cannot load the library, tried %s (%s; the installed "
                                  "library is %s%s)" % (where, how, SONAME, bits))
        self.dll = handle
        for name, shape in SIGNATURES.items():
            fn = getattr(handle, name)
            fn.argtypes = [_TYPES[c] for c in shape]
            fn.restype = c_int32
            setattr(self, name, fn)
        # The exports of later library versions (the per-handler call lock
        # from 1.1), where the loaded build has them; None otherwise.
        for name, shape in OPTIONAL_SIGNATURES.items():
            fn = getattr(handle, name, None)
            if fn is not None:
                fn.argtypes = [_TYPES[c] for c in shape]
                fn.restype = c_int32
            setattr(self, name, fn)
            if name in OPTIONAL_ATTRIBUTES:
                setattr(self, OPTIONAL_ATTRIBUTES[name], fn)


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = Library()
    return _library


def library_path() -> str:
    """The file of the library the package loaded (loading it first): the
    package's own copy, DBWIRE_LIBRARY's file, or the system's, as found."""
    lib = library()
    return _loaded_file(lib) or lib.path


def _loaded_file(lib: Library) -> str:
    # The loader's own answer for a name found through its search path.
    if IS_WINDOWS:
        try:
            buf = ctypes.create_unicode_buffer(32768)
            n = ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(lib.dll._handle), buf, len(buf))
            return buf.value if n else ""
        except (AttributeError, OSError):
            return ""
    try:
        class _LinkMap(ctypes.Structure):
            _fields_ = [("l_addr", c_void_p), ("l_name", c_char_p)]
        dl = ctypes.CDLL(None)
        info = dl.dlinfo
        info.argtypes = [c_void_p, ctypes.c_int, c_void_p]
        info.restype = ctypes.c_int
        link = ctypes.POINTER(_LinkMap)()
        if info(c_void_p(lib.dll._handle), 2, ctypes.byref(link)) == 0 and link and link.contents.l_name:
            return os.path.abspath(link.contents.l_name.decode(sys.getfilesystemencoding(), "replace"))
    except (AttributeError, OSError, ValueError):
        pass
    return ""


def check(code: int, export: str) -> None:
    """Raises the exception for a result other than 0."""
    if code:
        raise make_error(code, export)


def set_call_lock(mode: int) -> None:
    """Chooses the library's call lock mode (DbwireSetCallLock).

    Only libraries that have a per-handler lock mode export it; with others
    this raises LibraryError ErrNotSupported.
    """
    global _chosen_mode
    lib = library()
    if lib.SetCallLock is None:
        raise make_error(ERR_NOT_SUPPORTED, "DbwireSetCallLock")
    check(lib.SetCallLock(mode), "DbwireSetCallLock")
    _chosen_mode = mode


CALL_LOCK_PROCESS = 0
CALL_LOCK_HANDLER = 1
ERR_CALL_LOCK_IN_USE = 10056
# The mode this package chose with set_call_lock, None while it chose none.
_chosen_mode: Optional[int] = None


def use_handler_lock(who: str) -> None:
    """Makes sure the library runs in the per-handler call lock mode, which
    lets connections be made and freed while other threads call (what a
    pool and the asyncio face do). The mode is chosen here when no handler
    lives yet; later it must have been chosen already (by set_call_lock or
    DBWIRE_CALL_LOCK=handler in the environment), else LibraryError
    ErrCallLockInUse says so."""
    lib = library()
    if lib.SetCallLock is None:
        e = make_error(ERR_NOT_SUPPORTED, "DbwireSetCallLock")
        e.args = ("%s: %s needs the per-handler call lock, which the library %s does not have"
                  % (e, who, lib.path),)
        raise e
    if _chosen_mode == CALL_LOCK_HANDLER:
        return
    rc = lib.SetCallLock(CALL_LOCK_HANDLER)
    if rc == 0:
        _remember(CALL_LOCK_HANDLER)
        return
    if rc == ERR_CALL_LOCK_IN_USE and _chosen_mode is None and \
            os.environ.get("DBWIRE_CALL_LOCK", "") == "handler":
        return
    e = make_error(rc, "DbwireSetCallLock")
    e.args = ("%s: %s needs the per-handler call lock: make it before any other connection, or call "
              "dbwire.set_call_lock(1) first" % (e, who),)
    raise e


def _remember(mode: int) -> None:
    global _chosen_mode
    _chosen_mode = mode


__all__ = ["Error", "ExportTableNotFound", "Library", "LibraryNotFound", "library", "check", "SIGNATURES",
           "set_call_lock", "library_path", "bundled_path", "use_handler_lock"]
