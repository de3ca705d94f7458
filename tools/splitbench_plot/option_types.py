"""The command line's argument types: each turns one option's text into its value, or raises
argparse's error with a message that says what the option takes."""

import argparse
import os
import re
from collections.abc import Callable
from pathlib import Path

from .limits import ELEMENT_COUNT, THREAD_LIMIT
from .number_reader import NumberError, integer, plain_decimal
from .results.cpu_lists import read_cpu_list

LABEL = re.compile(r"[A-Za-z0-9._+-]{1,64}")
VARIABLE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
SCHEDULE_KINDS = ("static", "dynamic", "guided")
_WHOLE = re.compile(r"[0-9]+", re.ASCII)


def counts_list(noun: str) -> Callable[[str], list[int]]:
    """The reader of a list of `noun` (teams, thread counts): '1-4,8,16' -> [1, 2, 3, 4, 8,
    16]; duplicates dropped, ascending."""
    def parse(text: str) -> list[int]:
        counts: set[int] = set()
        for item in text.split(","):
            first, dash, last = item.strip().partition("-")
            parts = [part.strip() for part in ((first, last) if dash else (first, first))]
            if not all(_WHOLE.fullmatch(part) for part in parts):
                raise argparse.ArgumentTypeError(f"bad item {item!r}: expected a number or a "
                                                 f"range such as 1-16")
            try:
                low, high = (integer(part, 1, THREAD_LIMIT) for part in parts)
            except NumberError:
                low, high = 1, 0
            if low > high:
                raise argparse.ArgumentTypeError(f"bad item {item!r}: {noun} are 1 to "
                                                 f"{THREAD_LIMIT}, ranges low-high")
            counts.update(range(low, high + 1))
        return sorted(counts)
    return parse


parse_teams = counts_list("teams")
parse_thread_counts = counts_list("thread counts")


def parse_schedules(text: str) -> str:
    """'static,dynamic,64,guided': the OpenMP schedules of the probe's passes, each kind with
    the chunk that may follow dynamic or guided; given on in the form the probe names them
    (a chunk without leading zeros)."""
    previous = ""
    canonical = []
    for item in text.split(","):
        if item in SCHEDULE_KINDS:
            previous = item
            canonical.append(item)
        elif item.isdigit() and item.isascii():
            if previous not in ("dynamic", "guided"):
                raise argparse.ArgumentTypeError(f"bad item {item!r}: a chunk follows "
                                                 f"dynamic or guided only")
            try:
                chunk = integer(item, 1, ELEMENT_COUNT)
            except NumberError:
                raise argparse.ArgumentTypeError(f"bad item {item!r}: a chunk is 1 to "
                                                 f"{ELEMENT_COUNT} elements") from None
            canonical.append(str(chunk))
            previous = ""
        else:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: expected static, dynamic "
                                             f"or guided, each of the last two with an "
                                             f"optional chunk, such as static,dynamic,64")
    return ",".join(canonical)


def positive_integer(most: int) -> Callable[[str], int]:
    """A whole number of 1 to `most`, in ASCII digits."""
    def parse(text: str) -> int:
        if not _WHOLE.fullmatch(text):
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number in digits 0-9")
        try:
            return integer(text, 1, most)
        except NumberError:
            if not text.strip("0"):
                raise argparse.ArgumentTypeError(f"{text!r} must be above 0") from None
            raise argparse.ArgumentTypeError(f"{text!r} is more than {most}") from None
    return parse


def positive_number(most: float | None = None) -> Callable[[str], float]:
    """A number above 0 (and at most `most`), in ASCII digits with an optional point."""
    def parse(text: str) -> float:
        try:
            value = plain_decimal(text)
        except NumberError as error:
            raise argparse.ArgumentTypeError(f"{text!r} is {error}") from None
        if not value > 0:
            raise argparse.ArgumentTypeError(f"{text!r} must be above 0")
        if most is not None and value > most:
            raise argparse.ArgumentTypeError(f"{text!r} is more than {most:g}")
        return value
    return parse


def label_text(text: str) -> str:
    if not LABEL.fullmatch(text):
        raise argparse.ArgumentTypeError(f"bad label {text!r}: up to 64 letters, digits and "
                                         f"._+- characters")
    return text


def labelled_program(text: str) -> tuple[str, str]:
    """'gcc=build/driver/splitbench' -> ('gcc', 'build/driver/splitbench'); a plain path
    has no label. A path that itself holds '=' can be given as ./PATH."""
    label, equals, path = text.partition("=")
    if equals and LABEL.fullmatch(label) and path:
        return label, path
    if not text:
        raise argparse.ArgumentTypeError("an empty program path")
    if equals and label and os.sep not in label:
        raise argparse.ArgumentTypeError(f"bad label {label!r}: up to 64 letters, digits and "
                                         f"._+- characters (a path that holds '=' can be "
                                         f"given as ./PATH)")
    return "", text


def labelled_cpus(text: str) -> tuple[str, list[int]]:
    """'b=0-5' -> ('b', [0, 1, 2, 3, 4, 5]); a list without a label is every program's."""
    label, equals, cpus = text.rpartition("=")
    if equals:
        label_text(label)
    try:
        return label, read_cpu_list(cpus)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"bad CPU list {cpus!r}: {error}") from None


def labelled_variable(text: str) -> tuple[str, str, str]:
    """'b:OMP_PROC_BIND=close' -> ('b', 'OMP_PROC_BIND', 'close'); a variable without a
    label is every program's."""
    head, equals, value = text.partition("=")
    label, colon, name = head.rpartition(":")
    if not equals:
        raise argparse.ArgumentTypeError(f"{text!r}: expected [LABEL:]NAME=VALUE")
    if colon:
        label_text(label)
    if not VARIABLE.fullmatch(name):
        raise argparse.ArgumentTypeError(f"bad variable name {name!r}: letters, digits and _, "
                                         f"not a digit first")
    return label, name, value


def folder(text: str) -> Path:
    if not text:
        raise argparse.ArgumentTypeError("an empty folder name")
    return Path(text)


def letters(index: int) -> str:
    """A, B, ... Z, AA, AB, ...: the default label of the index-th unnamed program."""
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name
