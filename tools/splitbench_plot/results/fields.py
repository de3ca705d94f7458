"""The checks of the fields of results.json's records, and the one record that both a run of
the program and a round of the probe hold (Noise): every record of results/ is declared with
these, so that each is checked, shown and written back by the same rules."""

import datetime
import math
import re
from dataclasses import MISSING, dataclass, field, fields, is_dataclass
from typing import Any, TypeVar
from collections.abc import Callable

from ..limits import THREAD_LIMIT

TEXT_LIMIT = 4096
LIST_LIMIT = 1_000_000
# What the system itself can hand over, with each byte that is not UTF-8 kept as \xNN:
ENVIRONMENT_TEXT = 4 * 131072  # the longest environment string Linux passes to a program

Check = Callable[[Any, str], Any]
T = TypeVar("T")


class SchemaError(Exception):
    """A value of a results file that does not fit its field: the message names where."""


def _kind(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value) if len(repr(value)) <= 24 else "a number"
    if isinstance(value, str):
        return "a string"
    return {"list": "a list", "dict": "an object"}.get(type(value).__name__, "another value")


def expected(where: str, what: str, value: Any) -> SchemaError:
    return SchemaError(f"{where}: expected {what}, got {_kind(value)}")


def integer(low: int, high: int) -> Check:
    def check(value: Any, where: str) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise expected(where, f"an integer from {low} to {high}", value)
        return value
    return check


def number(low: float = -math.inf, high: float = math.inf, above: bool = False) -> Check:
    """A finite number in [low, high], or in (low, high] when `above`."""
    def check(value: Any, where: str) -> float:
        if (isinstance(value, bool) or not isinstance(value, (int, float))
                or not math.isfinite(value) or value > high
                or (value <= low if above else value < low)):
            bound = f"above {low:g}" if above else f"from {low:g}"
            span = f"a finite number {bound}" + (f" to {high:g}" if math.isfinite(high) else "")
            raise expected(where, span, value)
        return value
    return check


def text(limit: int = TEXT_LIMIT, pattern: str | None = None) -> Check:
    compiled = re.compile(pattern) if pattern else None

    def check(value: Any, where: str) -> str:
        if not isinstance(value, str) or len(value) > limit:
            raise expected(where, f"a string of at most {limit} characters", value)
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise SchemaError(f"{where}: holds a lone surrogate, which is no text") from None
        if compiled and not compiled.fullmatch(value):
            raise SchemaError(f"{where}: {value[:80]!r} is not of the form {pattern}")
        return value
    return check


def boolean(value: Any, where: str) -> bool:
    if not isinstance(value, bool):
        raise expected(where, "true or false", value)
    return value


def timestamp(value: Any, where: str) -> str:
    stamp: str = text(64)(value, where)
    try:
        datetime.datetime.fromisoformat(stamp)
    except ValueError:
        raise SchemaError(f"{where}: {stamp!r} is not an ISO 8601 time") from None
    return stamp


def optional(check: Check) -> Check:
    def optional_check(value: Any, where: str) -> Any:
        return None if value is None else check(value, where)
    return optional_check


def list_of(check: Check, least: int = 0, most: int = LIST_LIMIT) -> Check:
    def list_check(value: Any, where: str) -> list[Any]:
        if not isinstance(value, list) or not least <= len(value) <= most:
            size = f"{least} to {most}" if most < LIST_LIMIT else f"at least {least}"
            raise expected(where, f"a list of {size} items", value)
        return [check(item, f"{where}[{index}]") for index, item in enumerate(value)]
    return list_check


def text_map(most: int = LIST_LIMIT) -> Check:
    """Environment variables: their names and values as long as the system allows."""
    def map_check(value: Any, where: str) -> dict[str, str]:
        if not isinstance(value, dict) or len(value) > most:
            raise expected(where, f"an object of at most {most} strings", value)
        return {text(ENVIRONMENT_TEXT)(key, f"{where} key"):
                text(ENVIRONMENT_TEXT)(item, f"{where}.{key[:80]}")
                for key, item in value.items()}
    return map_check


def record(cls: type[T]) -> Check:
    """The check of a nested record: an object with exactly the record's keys."""
    def record_check(value: Any, where: str) -> T:
        return from_json(cls, value, where)
    return record_check


def one_of(*choices: str) -> Check:
    def check(value: Any, where: str) -> str:
        if not isinstance(value, str) or value not in choices:
            raise expected(where, "one of " + ", ".join(choices), value)
        return value
    return check


def checked(check: Check, *, label: str | None = None, row: int = 0, absent: str = "not known",
            empty: str = "none", fleet_group: bool = False, unfair: str | None = None,
            added: bool = False, **options: Any) -> Any:
    """A dataclass field whose value `from_json` checks with `check`.

    A context field or run option says too how it is shown and judged: `label` names it in
    the page's list (None: not listed), at `row` in that list, with `absent` for a null and
    `empty` for an empty list; `fleet_group` puts machines that differ in it into
    different groups of a fleet (it holds a plain value then: text, a number or a flag);
    `unfair` is the words a comparison's warning names it by when the two sides differ in
    it. An `added` field, added to its record within a schema, is None when a file lacks it
    and is written only when it is not None, so that a file from before it reads back as
    itself.
    """
    if added:
        options.setdefault("default", None)
    return field(metadata={"check": check, "label": label, "row": row, "absent": absent,
                           "empty": empty, "fleet_group": fleet_group, "unfair": unfair,
                           "added": added}, **options)


def added(check: Check, **shown: Any) -> Any:
    """A field added to its record without a new schema, since it changes the meaning of
    nothing already stored: a file from before it has none and reads as null, and a null is
    not written. `shown` as for `checked`."""
    return checked(check, added=True, **shown)


KEPT_NAME = re.compile(r"[a-z][a-z0-9_]{0,63}")
KEPT_DEPTH = 16


def kept_value(value: Any, where: str, depth: int = 0) -> Any:
    """A field a newer tool wrote, as plain JSON: null, true or false, a finite number, text
    (as long as an environment string may be), and lists and objects of them nested at
    most KEPT_DEPTH deep; the file's own limit of 64 MiB bounds the rest."""
    if value is None or isinstance(value, (bool, int)):
        return value
    if isinstance(value, float):
        if not math.isfinite(value):
            raise expected(where, "a finite number", value)
        return value
    if isinstance(value, str):
        return text(ENVIRONMENT_TEXT)(value, where)
    if depth >= KEPT_DEPTH:
        raise SchemaError(f"{where}: nested more than {KEPT_DEPTH} deep")
    if isinstance(value, list):
        return [kept_value(item, f"{where}[{index}]", depth + 1)
                for index, item in enumerate(value)]
    if isinstance(value, dict):
        return {text(TEXT_LIMIT)(key, f"{where} key"):
                kept_value(item, f"{where}.{key[:80]!r}", depth + 1)
                for key, item in value.items()}
    raise expected(where, "a JSON value", value)


def kept() -> Any:
    """The field of an open record that keeps, by name, the fields this tool does not know."""
    return field(default_factory=dict, metadata={"kept": True})


def _kept_fields(value: dict[str, Any], prefix: str, names: set[str],
                 ignored: tuple[str, ...]) -> dict[str, Any]:
    found = {}
    for key, item in value.items():
        if key in names or key in ignored:
            continue
        if not KEPT_NAME.fullmatch(key):
            raise SchemaError(f"{prefix}{key[:80]!r}: not a field name (at most 64 lower-case "
                              f"letters, digits and _, a letter first)")
        found[key] = kept_value(item, prefix + key)
    return found


def from_json(cls: type[T], value: Any, where: str, ignored: tuple[str, ...] = ()) -> T:
    """Builds record `cls` from a parsed JSON object, checking every field; raises
    SchemaError naming the first field that is missing, unknown or wrong. An open record
    (one with a `kept()` field) keeps the fields it does not know, and may lack a field
    that has a default: a later tool added it."""
    if not isinstance(value, dict):
        raise expected(where or "the file", "an object", value)
    declared = [f for f in fields(cls) if "check" in f.metadata]
    holder = next((f.name for f in fields(cls) if f.metadata.get("kept")), None)
    names = {f.name for f in declared}
    prefix = f"{where}." if where else ""
    arguments = {}
    if holder is None:
        unknown = [key for key in value if key not in names and key not in ignored]
        if unknown:
            raise SchemaError(f"{prefix}{str(unknown[0])[:80]}: not a field of this schema")
    else:
        arguments[holder] = _kept_fields(value, prefix, names, ignored)
    for item in declared:
        if item.name not in value:
            if item.metadata.get("added") or (
                    holder is not None and item.default is not MISSING):
                continue
            raise SchemaError(f"{prefix}{item.name}: missing")
        arguments[item.name] = item.metadata["check"](value[item.name], prefix + item.name)
    return cls(**arguments)


def to_json(value: Any) -> Any:
    """A record as plain JSON values; a number JSON cannot hold (a speedup of a pass that took
    no time) is stored as null. The fields an open record kept follow its own."""
    if is_dataclass(value):
        own = [item for item in fields(value) if not item.metadata.get("kept")
               and not (item.metadata.get("added") and getattr(value, item.name) is None)]
        document = {item.name: to_json(getattr(value, item.name)) for item in own}
        for item in fields(value):
            if item.metadata.get("kept"):
                for key, kept_item in getattr(value, item.name).items():
                    document.setdefault(key, to_json(kept_item))
        return document
    if isinstance(value, (list, tuple)):
        return [to_json(item) for item in value]
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


threads_count = integer(1, THREAD_LIMIT)


@dataclass
class Noise:
    steal_share: float | None = checked(optional(number(0, 1)))
    other_busy_cpus: float | None = checked(optional(number(0, THREAD_LIMIT)))
    involuntary_switches: int | None = checked(optional(integer(0, 1 << 62)))
    # The fewest CPUs any of the program's threads was allowed in the samples of the run.
    narrowest_cpus: int | None = added(optional(integer(1, 1 << 16)))
    # With --wait-idle: the seconds waited before the run, and other processes' CPU use in
    # the last sample before it started.
    waited_seconds: float | None = added(optional(number(0, 1e7)))
    busy_at_start: float | None = added(optional(number(0, THREAD_LIMIT)))
