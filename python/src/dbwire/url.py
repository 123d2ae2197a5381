"""The connection URL, the same for every face of the library:

    dbwire://user:password@host:port/?option=value&option=value

host is a name, an IPv4 address or an IPv6 address in brackets
([::1]:39421); the port defaults to 39421. The user (the fourth logon
text), the password (the third) and every option value may carry
percent-escapes (%40 for "@"). The options:

    text1, text2, open_mode_text   the other logon texts
    connect_timeout, timeout       time limits in seconds (0: none)
    tls                            "disable" (the default) or "require"
    tls_ca, tls_server_name        the TLS settings that go with it

The password is better given apart (connect(url, password=...)): a URL
is easily logged. No message of the parser shows it, nor does the repr of
a parsed URL. The table of cases protocol/url-cases.json is run against
this parser, the C++ header's and the dbwire client's.
"""
import re
from dataclasses import dataclass, field
from typing import Dict, Optional

SCHEME = "dbwire"
DEFAULT_PORT = 39421
TEXT_MAX = 31  # the bytes a LogonBlock's text field holds
TIMEOUT_MAX = 86400.0
TLS_MODES = ("disable", "require")
_TEXT_OPTIONS = ("text1", "text2", "open_mode_text")
_TIMEOUT = re.compile(r"[0-9]{1,9}(\.[0-9]{1,9})?\Z")


class UrlError(ValueError):
    """A connection URL that cannot be used; .part names what is wrong
    (scheme, host, port, escape, text, option, timeout, tls, path)."""

    def __init__(self, part: str, why: str) -> None:
        super().__init__("dbwire URL: %s: %s" % (part, why))
        self.part = part


@dataclass
class ConnectionUrl:
    """A parsed connection URL. address is what the library connects to
    (host:port, [IPv6]:port)."""

    host: str = ""
    port: int = DEFAULT_PORT
    user: str = ""
    password: str = field(default="", repr=False)
    text1: str = ""
    text2: str = ""
    open_mode_text: str = ""
    connect_timeout: Optional[float] = None
    timeout: Optional[float] = None
    tls: str = "disable"
    tls_ca: str = ""
    tls_server_name: str = ""

    @property
    def address(self) -> str:
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "%s:%d" % (host, self.port)


def _unescape(text: str, part: str) -> str:
    out = bytearray()
    i = 0
    raw = text.encode("utf-8", "surrogateescape")
    while i < len(raw):
        c = raw[i]
        if c == 0x25:  # %
            digits = raw[i + 1:i + 3]
            if len(digits) != 2 or not all(d in b"0123456789abcdefABCDEF" for d in digits):
                raise UrlError("escape", "'%%' in the %s is not followed by two hex digits" % part)
            value = int(digits, 16)
            if value == 0:
                raise UrlError("escape", "%%00 in the %s: a text cannot hold a zero byte" % part)
            out.append(value)
            i += 3
        else:
            out.append(c)
            i += 1
    return out.decode("utf-8", "surrogateescape")


def _text(value: str, what: str) -> str:
    if len(value.encode("utf-8", "surrogateescape")) > TEXT_MAX:
        raise UrlError("text", "the %s is longer than %d bytes" % (what, TEXT_MAX))
    return value


def _timeout(value: str, name: str) -> float:
    if not _TIMEOUT.match(value):
        raise UrlError("timeout", "%s must be a number of seconds (0: none), not '%s'" % (name, value))
    seconds = float(value)
    if seconds > TIMEOUT_MAX:
        raise UrlError("timeout", "%s is more than %d seconds" % (name, TIMEOUT_MAX))
    return seconds


def _port(text: str) -> int:
    if not text or len(text) > 5 or not text.isdigit() or not text.isascii():
        raise UrlError("port", "the port must be a number from 1 to 65535")
    port = int(text)
    if not 1 <= port <= 65535:
        raise UrlError("port", "the port must be a number from 1 to 65535")
    return port


def is_url(text: str) -> bool:
    """Whether text is meant as a connection URL (it has a scheme)."""
    return "://" in text


def parse_url(text: str) -> ConnectionUrl:
    """The parts of a connection URL; UrlError (a ValueError) names what is wrong."""
    if not isinstance(text, str):
        raise TypeError("url must be a str, not %s" % type(text).__name__)
    scheme, sep, rest = text.partition("://")
    if not sep or scheme.lower() != SCHEME:
        raise UrlError("scheme", "a connection URL begins with dbwire://")
    if "#" in rest:
        raise UrlError("path", "a connection URL has no fragment ('#')")
    rest, _, query = rest.partition("?")
    authority, slash, path = rest.partition("/")
    if path:
        raise UrlError("path", "nothing may follow the '/' but the options ('?option=value')")
    url = ConnectionUrl()
    userinfo, at, hostport = authority.rpartition("@")
    if at:
        user, colon, password = userinfo.partition(":")
        url.user = _text(_unescape(user, "user"), "user")
        if colon:
            url.password = _text(_unescape(password, "password"), "password")
    if hostport.startswith("["):
        close = hostport.find("]")
        if close < 0:
            raise UrlError("host", "'[' is not closed by ']'")
        host = hostport[1:close]
        if not host or not all(c in "0123456789abcdefABCDEF:." for c in host) or ":" not in host:
            raise UrlError("host", "brackets hold an IPv6 address")
        after = hostport[close + 1:]
        if after and not after.startswith(":"):
            raise UrlError("host", "']' must be followed by ':PORT' or the end of the address")
        port_text = after[1:] if after else None
    else:
        host, colon, port_text_raw = hostport.partition(":")
        port_text = port_text_raw if colon else None
        if any(c in host for c in "[]%@ "):
            raise UrlError("host", "a host name or IPv4 address; an IPv6 address goes in brackets")
    if not host:
        raise UrlError("host", "the URL names no host")
    url.host = host
    if port_text is not None:
        url.port = _port(port_text)
    seen: Dict[str, bool] = {}
    for item in query.split("&") if query else []:
        if not item:
            continue
        name_raw, eq, value_raw = item.partition("=")
        name = _unescape(name_raw, "option name")
        if not eq:
            raise UrlError("option", "'%s' has no value ('option=value')" % name)
        if name in seen:
            raise UrlError("option", "'%s' is given twice" % name)
        seen[name] = True
        value = _unescape(value_raw, "option %s" % name)
        if name in _TEXT_OPTIONS:
            setattr(url, name, _text(value, name))
        elif name in ("connect_timeout", "timeout"):
            setattr(url, name, _timeout(value, name))
        elif name == "tls":
            if value not in TLS_MODES:
                raise UrlError("tls", "tls is disable or require, not '%s'" % value)
            url.tls = value
        elif name in ("tls_ca", "tls_server_name"):
            setattr(url, name, value)
        elif name in ("user", "password"):
            raise UrlError("option", "the %s goes before the host (dbwire://user:password@host)" % name)
        else:
            raise UrlError("option", "unknown option '%s' (text1, text2, open_mode_text, connect_timeout, "
                           "timeout, tls, tls_ca, tls_server_name)" % name)
    if url.tls == "disable" and (url.tls_ca or url.tls_server_name):
        raise UrlError("tls", "tls_ca and tls_server_name need tls=require")
    return url


__all__ = ["ConnectionUrl", "UrlError", "parse_url", "is_url", "DEFAULT_PORT"]
