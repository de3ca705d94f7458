"""CPU lists as the kernel writes them ('0-3,8,10-11'): read into CPU numbers and written
back."""

import re

from ..number_reader import NumberError, integer

_WHOLE = re.compile(r"[0-9]+", re.ASCII)
CPU_LIMIT = 1 << 16  # far above any machine's CPU numbers; bounds what a typing slip asks for


def read_cpu_list(text: str) -> list[int]:
    """The CPUs of a list such as '0-3,8', in order and each once; raises ValueError for a
    list that is not of that form."""
    found: set[int] = set()
    for item in text.strip().split(","):
        first, dash, last = item.strip().partition("-")
        parts = (first, last) if dash else (first, first)
        if not all(_WHOLE.fullmatch(part) for part in parts):
            raise ValueError(f"{item.strip()!r} is not a CPU number or range such as 0-3")
        try:
            low, high = (integer(part, 0, CPU_LIMIT - 1) for part in parts)
        except NumberError:
            low, high = 1, 0
        if low > high:
            raise ValueError(f"{item.strip()!r} is not a range of CPUs from 0 to "
                             f"{CPU_LIMIT - 1}")
        found.update(range(low, high + 1))
    return sorted(found)


def number_ranges(numbers: list[int] | set[int] | frozenset[int], joint: str = ",") -> str:
    """'0-3,8' for [0, 1, 2, 3, 8]: runs of consecutive numbers as low-high."""
    ordered, parts = sorted(numbers), []
    start = None
    for index, number in enumerate(ordered):
        if start is None:
            start = number
        if index + 1 == len(ordered) or ordered[index + 1] != number + 1:
            parts.append(str(start) if start == number else f"{start}-{number}")
            start = None
    return joint.join(parts)


def cpu_list_text(cpus: list[int] | set[int] | frozenset[int]) -> str:
    """'0-3,8' for [0, 1, 2, 3, 8], as taskset and the kernel write it."""
    return number_ranges(cpus)
