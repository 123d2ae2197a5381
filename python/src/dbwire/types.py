"""The records of the library's header as dataclasses."""
import ctypes
import struct
from dataclasses import dataclass, field
from typing import List, Union

from ._native import LogonBlockC, UserInfoRecordC

ENCODING = "utf-8"
TextArg = Union[str, bytes]


def encode_text(value: TextArg, what: str = "text") -> bytes:
    """A text argument as the bytes sent (UTF-8 for str); no zero byte inside."""
    if isinstance(value, str):
        b = value.encode(ENCODING, "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        b = bytes(value)
    else:
        raise TypeError("%s must be a str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in b:
        raise ValueError("%s holds a zero byte: the library would cut it there" % what)
    return b


def decode_text(raw: bytes) -> str:
    """A text of a fixed field or block, up to its first zero byte."""
    end = raw.find(b"\0")
    return (raw if end < 0 else raw[:end]).decode(ENCODING, "surrogateescape")


def _field(value: TextArg, what: str, width: int = 32) -> bytes:
    b = encode_text(value, what)
    if len(b) > width - 1:
        raise ValueError("%s is %d bytes long; its field holds at most %d" % (what, len(b), width - 1))
    return b


@dataclass
class LogonBlock:
    """struct LogonBlock, the logon parameters that InitUserEx sends whole.

    The texts by name: text1 and text2 are the first two logon texts,
    password the third, user the fourth (it identifies the user for
    DropDatabase's log-off). The first, second and fourth go into the user
    information that every connection can read in the status list; only the
    third is meant for a secret, and it is left out of the repr.
    """

    server_address: str = ""
    user: str = ""
    password: str = field(default="", repr=False)
    text1: str = ""
    text2: str = ""
    open_mode_text: str = ""
    open_flag1: int = 0
    open_flag2: int = 0
    open_flag3: int = 0
    option207: int = 0
    option211: int = 0
    option243: int = 0
    option247: int = 0
    block_size: int = 251
    block_version: int = 4

    def to_c(self) -> LogonBlockC:
        """The C struct (texts longer than 31 bytes raise ValueError)."""
        c = LogonBlockC()
        c.blockSize = self.block_size
        c.blockVersion = self.block_version
        c.logonText1 = _field(self.text1, "text1")
        c.logonText2 = _field(self.text2, "text2")
        c.serverAddress = _field(self.server_address, "server_address")
        c.logonText4 = _field(self.user, "user")
        c.logonText3 = _field(self.password, "password")
        c.openModeText = _field(self.open_mode_text, "open_mode_text")
        c.openFlag1, c.openFlag2, c.openFlag3 = self.open_flag1, self.open_flag2, self.open_flag3
        c.option207, c.option211 = self.option207, self.option211
        c.option243, c.option247 = self.option243, self.option247
        return c


USER_INFO_SIZE = 377


@dataclass
class UserInfo:
    """struct UserInfoRecord: one connection's entry in the status list."""

    text1: str = ""
    text2: str = ""
    user: str = ""
    logon_result: int = 0
    client_tag: int = 0
    client_id: int = 0
    mark1: int = 0
    mark2: int = 0
    keep_flag: int = 0
    program_name: str = ""

    @classmethod
    def from_bytes(cls, raw: bytes) -> "UserInfo":
        """An entry from its 377 bytes (a shorter one is padded with zeros)."""
        raw = bytes(raw[:USER_INFO_SIZE]).ljust(USER_INFO_SIZE, b"\0")
        result, tag, cid, m1, m2, keep = struct.unpack_from("<iIiiiB", raw, 96)
        return cls(decode_text(raw[0:32]), decode_text(raw[32:64]), decode_text(raw[64:96]),
                   result, tag, cid, m1, m2, keep, decode_text(raw[117:377]))

    @classmethod
    def from_c(cls, c: UserInfoRecordC) -> "UserInfo":
        """An entry from the C struct."""
        return cls.from_bytes(ctypes.string_at(ctypes.addressof(c), USER_INFO_SIZE))

    def to_c(self) -> UserInfoRecordC:
        """The C struct (texts too long for their field raise ValueError)."""
        c = UserInfoRecordC()
        c.logonText1 = _field(self.text1, "text1")
        c.logonText2 = _field(self.text2, "text2")
        c.logonText4 = _field(self.user, "user")
        c.logonResult, c.clientTag, c.clientId = self.logon_result, self.client_tag, self.client_id
        c.mark1, c.mark2, c.keepFlag = self.mark1, self.mark2, self.keep_flag
        c.programName = _field(self.program_name, "program_name", 260)
        return c


def user_infos(raw: bytes) -> List[UserInfo]:
    """The entries of a status list block, back to back (a partial tail is dropped)."""
    return [UserInfo.from_bytes(raw[i:i + USER_INFO_SIZE])
            for i in range(0, len(raw) - USER_INFO_SIZE + 1, USER_INFO_SIZE)]


@dataclass(frozen=True)
class Version:
    """The library's server version (GetOrvVersion: the version of the servers it
    speaks to, which the check after connecting compares) and the kind it reports."""

    major: int
    minor: int
    build: int
    revision: int
    kind: int = 0

    def __str__(self) -> str:
        return "%d.%d.%d.%d" % (self.major, self.minor, self.build, self.revision)


@dataclass(frozen=True)
class SqlResult:
    """A fetched SQL result (SqlGetResult): its text and its data.

    What the data holds is the server's business; as_int() reads a 4-byte
    little-endian integer (the demo server's COUNT(*)), rows(size) cuts
    records of a fixed size (its SELECT *).
    """

    text: str
    data: bytes

    def as_int(self) -> int:
        """The data as one little-endian int32 (ValueError unless 4 bytes)."""
        if len(self.data) != 4:
            raise ValueError("the result holds %d bytes, not one 4-byte integer" % len(self.data))
        return int(struct.unpack("<i", self.data)[0])

    def rows(self, size: int) -> List[bytes]:
        """The data cut into records of size bytes (ValueError when it does not divide)."""
        if size <= 0 or len(self.data) % size:
            raise ValueError("%d bytes are not records of %d bytes" % (len(self.data), size))
        return [self.data[i:i + size] for i in range(0, len(self.data), size)]
