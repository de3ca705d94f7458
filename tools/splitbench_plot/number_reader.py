"""The one reader of numbers from outside the tool: options, a program's report, the probe's
lines, results files and Slurm's answers. Only ASCII digits count (Python's int() and
float() also take other scripts' digits, signs, spaces and underscores), an integer is
bounded by its length before it is converted, and JSON is checked for its depth before it
is parsed, so that no text turns into a traceback.
"""

import json
import math
import re
from decimal import Decimal
from collections.abc import Callable
from typing import Any

_INTEGER = re.compile(r"-?[0-9]+", re.ASCII)
_PLAIN_DECIMAL = re.compile(r"[0-9]+(?:\.[0-9]*)?|\.[0-9]+", re.ASCII)
# Every finite double written out without an exponent fits (5e-324 takes 326 characters),
# so that plain_decimal_text() always reads back.
PLAIN_DECIMAL_LENGTH = 400
JSON_DIGITS = 20  # digits of a JSON integer: 2^64 has 20, every bound here is below it
JSON_DEPTH = 32  # arrays and objects inside each other


class NumberError(ValueError):
    """Text that is not a number in bounds; the message is one line without the text."""


class DepthError(NumberError):
    """JSON nested deeper than JSON_DEPTH."""


def integer(text: str, low: int, high: int) -> int:
    """`text` as an integer from low to high: ASCII digits, after a minus sign where
    negative numbers are in bounds."""
    if not _INTEGER.fullmatch(text) or (low >= 0 and text.startswith("-")):
        raise NumberError("not a whole number in ASCII digits")
    digits = text.lstrip("-").lstrip("0") or "0"
    if len(digits) > len(str(max(abs(low), abs(high)))):
        raise NumberError(f"not {low} to {high}")
    value = int(text)
    if not low <= value <= high:
        raise NumberError(f"not {low} to {high}")
    return value


def _finite(text: str) -> float:
    """A text already found to be a decimal number, as a float that is finite."""
    value = float(text)
    if not math.isfinite(value):
        raise NumberError("too large")
    return value


def plain_decimal(text: str) -> float:
    """`text` as a finite number written as on the command line: ASCII digits with an
    optional point, without a sign or an exponent."""
    if len(text) > PLAIN_DECIMAL_LENGTH:
        raise NumberError(f"longer than {PLAIN_DECIMAL_LENGTH} characters")
    if not _PLAIN_DECIMAL.fullmatch(text):
        raise NumberError("not a number in digits 0-9 with an optional point")
    return _finite(text)


def plain_decimal_text(value: float) -> str:
    """A finite number of 0 or more in the form plain_decimal() reads back to the same
    float: the shortest digits that do, without an exponent."""
    return format(Decimal(repr(value)), "f")


def _json_integer(text: str) -> int:
    if len(text.lstrip("-")) > JSON_DIGITS:
        raise NumberError(f"a number of more than {JSON_DIGITS} digits")
    return int(text)


def _json_float(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise NumberError(f"a number too large for a double: {text[:40]}")
    return value


def _no_constant(name: str) -> Any:
    raise NumberError(f"{name} is not a JSON number")


def json_depth(text: str) -> int:
    """How deep arrays and objects nest in `text`, outside strings; stops counting past
    JSON_DEPTH."""
    depth = deepest = 0
    in_string = escaped = False
    for character in text:
        if in_string:
            if escaped:
                escaped = False
            elif character == "\\":
                escaped = True
            elif character == '"':
                in_string = False
        elif character == '"':
            in_string = True
        elif character in "[{":
            depth += 1
            if depth > deepest:
                deepest = depth
                if deepest > JSON_DEPTH:
                    return deepest
        elif character in "]}":
            depth -= 1
    return deepest


def _unique_keys(pairs: list[tuple[str, Any]]) -> list[tuple[str, Any]]:
    seen: set[str] = set()
    for key, _ in pairs:
        if key in seen:
            shown = key if len(key) <= 40 else key[:40] + "..."
            raise NumberError(f"the key {shown!r} is given twice in one object")
        seen.add(key)
    return pairs


def json_value(text: str, finite: bool = True,
               object_pairs_hook: Callable[[list[tuple[str, Any]]], Any] = dict) -> Any:
    """Parses JSON with bounded depth and integers, without NaN or Infinity and without a
    key given twice in one object (json would keep the last); raises NumberError for
    these and ValueError (json's) for text that is not JSON. A number beyond a double is
    refused, or with `finite` False read as infinity for the caller's own check to name.
    Each object's pairs go to `object_pairs_hook`."""
    if json_depth(text) > JSON_DEPTH:
        raise DepthError(f"nested more than {JSON_DEPTH} deep")
    return json.loads(text, parse_int=_json_integer,
                      parse_float=_json_float if finite else float,
                      parse_constant=_no_constant,
                      object_pairs_hook=lambda pairs: object_pairs_hook(_unique_keys(pairs)))
