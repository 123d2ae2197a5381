"""Arguments checked before they reach ctypes.

ctypes refuses a wrongly typed argument with ctypes.ArgumentError, which
names neither the Python argument nor a standard exception, and it cuts an
integer that does not fit the export's int32 without a word. checked()
wraps a function so that each integer, text and byte argument (as its
annotation says) is of its type and range before the call: TypeError or
ValueError naming the argument otherwise. The test of a well-typed argument
is one comparison of its type and range, made in the wrapper's own frame.
"""
import functools
import inspect
from typing import Any, Callable, Dict, List, Optional, Tuple, TypeVar, Union

F = TypeVar("F", bound=Callable[..., Any])

INT32_MIN = -0x80000000
INT32_MAX = 0x7FFFFFFF

_TEXT_TYPES = (str, bytes, bytearray, memoryview)


def _type_name(value: Any) -> str:
    return type(value).__name__


def check_int(name: str, value: Any) -> int:
    """value as an int32 argument; TypeError or ValueError naming it."""
    if isinstance(value, bool) or not isinstance(value, int):
        if hasattr(value, "__index__") and not isinstance(value, bool):
            value = value.__index__()
        else:
            raise TypeError("%s must be an int, not %s" % (name, _type_name(value)))
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError("%s is %d: it must fit 32 bits (%d to %d)" % (name, value, INT32_MIN, INT32_MAX))
    return int(value)


def check_text(name: str, value: Any) -> Any:
    """value as a text argument (str or bytes-like); TypeError naming it."""
    if not isinstance(value, _TEXT_TYPES):
        raise TypeError("%s must be a str or bytes, not %s" % (name, _type_name(value)))
    return value


def check_bytes(name: str, value: Any) -> Any:
    """value as a byte argument (anything with the buffer protocol, not str)."""
    if isinstance(value, str):
        raise TypeError("%s must be bytes or a buffer, not str (encode it first)" % name)
    try:
        memoryview(value)
    except TypeError:
        raise TypeError("%s must be bytes or a buffer, not %s" % (name, _type_name(value))) from None
    return value


# What each annotation asks of its argument: the checker, and whether None
# is allowed.
def _kind(annotation: Any, bytes_type: Any, text_type: Any) -> Optional[Tuple[Callable[[str, Any], Any], bool]]:
    optional = False
    args = getattr(annotation, "__args__", None)
    if getattr(annotation, "__origin__", None) is Union and args and type(None) in args:
        rest = [a for a in args if a is not type(None)]
        optional = True
        annotation = rest[0] if len(rest) == 1 else Union[tuple(rest)]
    if annotation is int:
        return check_int, optional
    if annotation == text_type:
        return check_text, optional
    if annotation == bytes_type:
        return check_bytes, optional
    return None


def checked(bytes_type: Any, text_type: Any) -> Callable[[F], F]:
    """The decorator for functions annotated with int, bytes_type and text_type."""

    def wrap(function: F) -> F:
        signature = inspect.signature(function)
        positions: List[Tuple[int, str, Callable[[str, Any], Any], bool]] = []
        by_name: Dict[str, Tuple[Callable[[str, Any], Any], bool]] = {}
        for index, p in enumerate(signature.parameters.values()):
            kind = _kind(p.annotation, bytes_type, text_type)
            if kind is None:
                continue
            by_name[p.name] = kind
            if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD):
                positions.append((index, p.name, kind[0], kind[1]))
        if not by_name:
            return function
        # 0 an int32, 1 a text, 2 bytes; None allowed or not.
        codes = {check_int: 0, check_text: 1, check_bytes: 2}
        fast = [(i, codes[check], optional) for i, _, check, optional in positions]

        def slow(args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> None:
            try:
                bound = signature.bind(*args, **kwargs)
            except TypeError as e:
                raise TypeError("%s(): %s" % (function.__name__, e)) from None
            for name, value in bound.arguments.items():
                kind = by_name.get(name)
                if kind is not None and not (value is None and kind[1]):
                    kind[0](name, value)

        @functools.wraps(function)
        def call(*args: Any, **kwargs: Any) -> Any:
            # The common case, arguments by position of the exact types:
            # one look at each; anything else is looked at closely.
            n = len(args)
            for i, code, optional in fast:
                if i >= n:
                    break
                v = args[i]
                t = type(v)
                if code == 0:
                    if t is int and INT32_MIN <= v <= INT32_MAX:
                        continue
                elif t is bytes or (code == 1 and t is str):
                    continue
                if v is None and optional:
                    continue
                slow(args, kwargs)
                break
            if kwargs:
                slow(args, kwargs)
            try:
                return function(*args, **kwargs)
            except Exception as e:
                # ctypes refused an argument the annotations let through
                # (a text or buffer of a type they allow but ctypes does
                # not take): the argument is named, the call not made.
                if type(e).__name__ != "ArgumentError":
                    raise
                slow(args, kwargs)
                raise TypeError("%s(): an argument of the wrong type (%s)" % (function.__name__, e)) from None

        return call  # type: ignore[return-value]

    return wrap


def check_class(cls: type, bytes_type: Any, text_type: Any) -> type:
    """Wraps every public method of cls that takes checked arguments."""
    deco = checked(bytes_type, text_type)
    for name, value in list(vars(cls).items()):
        if name.startswith("_") or not inspect.isfunction(value):
            continue
        wrapped = deco(value)
        if wrapped is not value:
            setattr(cls, name, wrapped)
    return cls
