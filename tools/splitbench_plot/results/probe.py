"""The probe's rounds, as its parser reads them and results.json holds them: every pass with
its workers' first and last offsets and, for the machine's limit, the copies' times. A
round from the probe and a round from a file go through the same checks, here; a bad field
is named by its path, from the line of the probe's output or from `probe` of the file."""

from dataclasses import dataclass
from typing import Any, NamedTuple
from collections.abc import Mapping, Sequence

from ..limits import ELEMENT_COUNT, THREAD_LIMIT
from ..stages import PROBE_BASELINE, PROBE_BY_KEY, PROBE_KINDS, ProbeKind
from .fields import (LIST_LIMIT, Noise, SchemaError, checked, integer, list_of, number, one_of,
                     optional, record, text, threads_count)

SCHEDULE = r"static|(?:dynamic|guided),[1-9][0-9]{0,6}"
STATIC = "static"  # the schedule of one block per team thread, which leaves none idle
SCHEDULE_LIMIT = 64
PASS_LIMIT = 100_000  # passes of one round
# The settings lists of thread counts, each of one kind of pass: threads, teams, limit
COUNT_LISTS: tuple[str, ...] = tuple(kind.counts for kind in PROBE_KINDS if kind.counts)

Point = tuple[str, int, str | None]  # (kind, threads, schedule): one pass of a round

micros_count = integer(0, 1 << 62)


def _at(where: str, name: str) -> str:
    return f"{where}.{name}" if where else name


def _fault(where: str, what: str) -> SchemaError:
    return SchemaError(f"{where}: {what}" if where else what)


def _shown(value: float | None) -> str:
    """A figure as short as it can be written and still read back as itself."""
    if value is None:
        return "null"
    short = f"{value:g}"
    return short if float(short) == value else repr(value)


def ratio(over: int, under: int) -> float | None:
    """over / under in double precision as the probe computes it; None when either is 0."""
    if over == 0 or under == 0:
        return None
    return float(over) / float(under)


def schedule_text(value: Any, where: str) -> str:
    """static, dynamic,CHUNK or guided,CHUNK, with a chunk of at most every element."""
    named: str = text(32, SCHEDULE)(value, where)
    chunk = named.partition(",")[2]
    if chunk and int(chunk) > ELEMENT_COUNT:
        raise _fault(where, f"a chunk of {chunk} is more than the {ELEMENT_COUNT} elements")
    return named


counts_list = list_of(threads_count, 0, THREAD_LIMIT)
schedules_list = list_of(schedule_text, 1, SCHEDULE_LIMIT)


class WorkerSpan(NamedTuple):
    """Whole microseconds from the pass's start to a worker's first and last element."""
    first: int
    last: int


def offsets(value: Any, where: str) -> WorkerSpan | None:
    """A worker's [first, last]; null for a team thread that took no element."""
    if value is None:
        return None
    first, last = list_of(micros_count, 2, 2)(value, where)
    if first > last:
        raise SchemaError(f"{where}: the first offset {first} is after the last {last}")
    return WorkerSpan(first, last)


@dataclass
class ProbePass:
    kind: str = checked(one_of(*PROBE_BY_KEY))
    threads: int = checked(threads_count)
    schedule: str | None = checked(optional(schedule_text))  # an OpenMP team's only
    micros: int = checked(micros_count)
    speedup: float | None = checked(optional(number(0)))  # null: a time of 0
    workers: list[WorkerSpan | None] = checked(list_of(offsets, 1, THREAD_LIMIT))
    alone_micros: int | None = checked(optional(micros_count), default=None)  # the limit's,
    slowest_micros: int | None = checked(optional(micros_count), default=None)  # as is
    factor: float | None = checked(optional(number(0)), default=None)  # the factor
    # The limit's capacity pass: its time and the baseline's over it; none in rounds of a
    # probe that did not measure it.
    capacity_micros: int | None = checked(optional(micros_count), added=True)
    capacity: float | None = checked(optional(number(0)), added=True)

    @property
    def probe_kind(self) -> ProbeKind:
        return PROBE_BY_KEY[self.kind]

    @property
    def point(self) -> Point:
        return self.kind, self.threads, self.schedule


@dataclass
class ProbeRound:
    index: int = checked(integer(1, LIST_LIMIT))
    passes: list[ProbePass] = checked(list_of(record(ProbePass), 2, PASS_LIMIT))  # baseline first
    noise: Noise = checked(record(Noise))

    @property
    def baseline(self) -> ProbePass:
        return self.passes[0]

    def find(self, kind: str, threads: int, schedule: str | None = None) -> ProbePass:
        """The pass of this kind, thread count and schedule; KeyError when the round has none."""
        for p in self.passes:
            if p.point == (kind, threads, schedule):
                return p
        raise KeyError((kind, threads, schedule))


@dataclass
class ProbeRecord:
    """What --explain asked the probe for, and every round it ran."""
    threads: list[int] = checked(counts_list)
    teams: list[int] = checked(counts_list)
    limit: list[int] = checked(counts_list)
    schedules: list[str] = checked(schedules_list)
    rounds: list[ProbeRound] = checked(list_of(record(ProbeRound), 1))

    def counts(self) -> dict[str, list[int]]:
        return {name: getattr(self, name) for name in COUNT_LISTS}

    def points(self) -> list[Point]:
        """(kind, threads, schedule) of every pass of a round, the baseline first."""
        return [(PROBE_BASELINE.key, 1, None)] + measured_points(self.counts(), self.schedules)


def run_under(kind: ProbeKind, schedules: Sequence[str]) -> list[str | None]:
    """The schedules a pass of this kind runs under: a team each of the round's, any other
    none."""
    return list(schedules) if kind.team else [None]


def measured_points(counts: Mapping[str, Sequence[int]], schedules: Sequence[str]) -> list[Point]:
    """Every pass after the baseline, in the order the probe lists its kinds: the
    std::threads, each team under each schedule, then the limit."""
    return [(kind.key, threads, schedule) for kind in PROBE_KINDS if kind.counts
            for threads in counts[kind.counts] for schedule in run_under(kind, schedules)]


def check_lists(counts: Mapping[str, Sequence[int]], schedules: Sequence[str],
                where: str) -> None:
    """What no single list of the probe's settings shows: counts as the probe measures them,
    each schedule once, and something to measure."""
    for name in COUNT_LISTS:
        values = counts[name]
        if any(a >= b for a, b in zip(values, values[1:])):
            raise _fault(_at(where, name), "not ascending counts, each once")
    if len(set(schedules)) != len(schedules):
        raise _fault(_at(where, "schedules"), "a schedule named twice")
    if not any(counts.values()):
        raise _fault(where, "no thread count, team or limit to measure")


def check_pass(p: ProbePass, baseline_micros: int, where: str) -> None:
    """What no single field of a pass shows: workers as many as the pass has and inside it,
    the limit's figures on limit passes only, and every figure as the probe computes it:
    the baseline's time over the pass's, or for a limit pass the copies times the factor,
    itself the copy alone over the slowest copy, and the capacity, the baseline's time over
    the capacity pass's."""
    kind = p.probe_kind
    size = 1 if kind.reference else p.threads
    if not (len(p.workers) == size or (kind.team and len(p.workers) < size)):
        raise _fault(_at(where, "workers"), f"{len(p.workers)} for a pass of {size}")
    spans = [w for w in p.workers if w is not None]
    if not spans or (len(spans) < len(p.workers) and not (kind.team and p.schedule != STATIC)):
        raise _fault(_at(where, "workers"), "null offsets only for a team thread of a dynamic "
                                            "or guided pass, and not for all")
    if any(w.last > p.micros for w in spans):
        raise _fault(_at(where, "workers"), f"an offset after the pass's {p.micros} us")
    figures = (p.alone_micros, p.slowest_micros)
    if kind.copies:
        misplaced = None in figures
    else:
        misplaced = figures != (None, None) or p.factor is not None
        if (p.capacity_micros, p.capacity) != (None, None):
            raise _fault(where, "capacity_micros and capacity belong to a limit pass")
    if misplaced:
        raise _fault(where, "alone_micros and slowest_micros belong to a limit pass, and every "
                            "limit pass has them")
    if not kind.copies:
        own = p.micros if kind.reference else baseline_micros
        _check_speedup(p, ratio(own, p.micros), where,
                       f"does not follow from its {p.micros} us and the baseline's {own} us")
        return
    alone, slowest = p.alone_micros or 0, p.slowest_micros or 0
    if slowest > p.micros:
        raise _fault(_at(where, "slowest_micros"), f"{slowest} is longer than the pass's "
                                                   f"{p.micros} us")
    factor = ratio(alone, slowest)
    if p.factor != factor:
        raise _fault(_at(where, "factor"), f"{_shown(p.factor)} does not follow from "
                                           f"alone_micros {alone} and slowest_micros {slowest}")
    _check_speedup(p, None if factor is None else p.threads * factor, where,
                   f"is not {p.threads} times the factor")
    if p.capacity_micros is None:
        if p.capacity is not None:
            raise _fault(_at(where, "capacity"), "a capacity without its capacity_micros")
        return
    expected = ratio(baseline_micros, p.capacity_micros)
    if p.capacity != expected:
        raise _fault(_at(where, "capacity"), f"{_shown(p.capacity)} does not follow from its "
                                             f"{p.capacity_micros} us and the baseline's "
                                             f"{baseline_micros} us")


def _check_speedup(p: ProbePass, expected: float | None, where: str, otherwise: str) -> None:
    if (p.speedup is None) != (expected is None):
        raise _fault(_at(where, "speedup"), "null only for a time of 0")
    if p.speedup != expected:
        raise _fault(_at(where, "speedup"), f"{_shown(p.speedup)} {otherwise}")


def check_probe(probe: ProbeRecord) -> None:
    """What no single field of the probe's rounds shows: the settings lists as the probe
    measures them, every round after the one before with every point once, the baseline
    first, and every pass as check_pass has it."""
    check_lists(probe.counts(), probe.schedules, "probe")
    wanted = sorted(probe.points(), key=repr)
    last = 0
    for position, one in enumerate(probe.rounds):
        where = f"probe.rounds[{position}]"
        if one.index <= last:
            raise SchemaError(f"{where}.index: {one.index} does not follow round {last}")
        last = one.index
        if not one.baseline.probe_kind.reference:
            raise SchemaError(f"{where}.passes[0]: the baseline comes first")
        if sorted((p.point for p in one.passes), key=repr) != wanted:
            raise SchemaError(f"{where}.passes: not every point of probe's lists once")
        for index, p in enumerate(one.passes):
            check_pass(p, one.baseline.micros, f"{where}.passes[{index}]")
