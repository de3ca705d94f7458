"""The grammar of one splitbench-probe round (JSON Lines), and the checks that its figures
can be true: anything off the grammar of the probe's manual page is refused, naming the line."""

import json
import re
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

from ..limits import DEFAULT_CHUNK as DEFAULT_CHUNK  # noqa: F401  (the probe rounds read it here)
from ..limits import ELEMENT_COUNT as ELEMENT_COUNT
from ..limits import THREAD_LIMIT

MAX_COUNT = THREAD_LIMIT  # the largest thread count, team or number of copies
MAX_ROUND = 2**31 - 1
MAX_LINE = 256 * 1024  # characters; 4096 workers take about 90,000
MAX_LINES = 100_000
MAX_OUTPUT = 64 * 1024 * 1024  # characters of a whole round
QUOTE_LIMIT = 200  # characters of the probe's own output that a message may quote

KINDS = ("baseline", "threads", "openmp", "limit")
SETTINGS_KEYS = ("kind", "version", "round", "elements", "threads", "teams", "limit", "schedules")
PASS_KEYS = ("kind", "threads", "schedule", "micros", "speedup", "workers")
LIMIT_KEYS = PASS_KEYS + ("alone_micros", "slowest_micros", "factor")
VERSION = re.compile(r"\d+\.\d+\.\d+")
SCHEDULE = re.compile(r"static|(?:dynamic|guided),([1-9][0-9]*)")


class ProbeReportError(Exception):
    """A round that does not follow the probe's grammar, or whose figures cannot be true."""


@dataclass(frozen=True)
class ProbeSettings:
    version: str
    round: int
    threads: Tuple[int, ...]
    teams: Tuple[int, ...]
    limit: Tuple[int, ...]
    schedules: Tuple[str, ...]


@dataclass(frozen=True)
class WorkerSpan:
    """Whole microseconds from the pass's start to a worker's first and last element."""
    first: int
    last: int


@dataclass(frozen=True)
class ProbePass:
    kind: str  # baseline, threads, openmp or limit
    threads: int
    schedule: Optional[str]  # openmp passes only
    micros: int
    speedup: Optional[float]
    workers: Tuple[Optional[WorkerSpan], ...]  # None: a team thread that took no element
    alone_micros: Optional[int] = None  # limit passes only, as the two below
    slowest_micros: Optional[int] = None
    factor: Optional[float] = None


@dataclass(frozen=True)
class ProbeRound:
    settings: ProbeSettings
    baseline: ProbePass
    passes: Tuple[ProbePass, ...]  # in the order they ran

    def find(self, kind: str, threads: int, schedule: Optional[str] = None) -> ProbePass:
        """The pass of this kind, thread count and schedule; KeyError when the round has none."""
        for p in self.passes:
            if (p.kind, p.threads, p.schedule) == (kind, threads, schedule):
                return p
        raise KeyError((kind, threads, schedule))


def excerpt(text: str, limit: int = QUOTE_LIMIT) -> str:
    """The probe's own text, quoted and cut to a length that fits in one message."""
    if len(text) > limit:
        return repr(text[:limit]) + f" (cut at {limit} of {len(text)} characters)"
    return repr(text)


def ratio(over: int, under: int) -> Optional[float]:
    """over / under in double precision as the probe computes it; None when either is 0."""
    if over == 0 or under == 0:
        return None
    return float(over) / float(under)


def expected_order(settings: ProbeSettings) -> List[Tuple[str, int, Optional[str]]]:
    """(kind, threads, schedule) of every pass after the baseline, in the order the probe
    runs them in this round: threads, then per team each schedule, then limit, rotated."""
    points: List[Tuple[str, int, Optional[str]]] = [("threads", t, None)
                                                    for t in settings.threads]
    points += [("openmp", t, s) for t in settings.teams for s in settings.schedules]
    points += [("limit", t, None) for t in settings.limit]
    if not points:
        return points
    shift = (settings.round - 1) % len(points)
    return points[shift:] + points[:shift]


def _reject_constant(name: str) -> None:
    raise ValueError(f"{name} is not a JSON number")


def _integer(value: Any, low: int = 0, high: Optional[int] = None) -> bool:
    return type(value) is int and value >= low and (high is None or value <= high)


def _number(value: Any) -> bool:
    return type(value) in (int, float)


def _counts(value: Any) -> bool:
    return (type(value) is list and all(_integer(v, 1, MAX_COUNT) for v in value)
            and all(a < b for a, b in zip(value, value[1:])))


def _schedule_ok(value: Any) -> bool:
    if type(value) is not str:
        return False
    match = SCHEDULE.fullmatch(value)
    if match is None:
        return False
    return match[1] is None or int(match[1]) <= ELEMENT_COUNT


class _Lines:
    """The round's lines, read one object at a time; every error names its line."""

    def __init__(self, text: str) -> None:
        if len(text) > MAX_OUTPUT:
            raise ProbeReportError(f"the output has {len(text)} characters, more than "
                                   f"{MAX_OUTPUT}")
        if text and not text.endswith("\n"):
            raise ProbeReportError("the output ends in the middle of a line: "
                                   + excerpt(text.rsplit("\n", 1)[-1]))
        self.lines = text.split("\n")[:-1] if text else []
        if len(self.lines) > MAX_LINES:
            raise ProbeReportError(f"the output has {len(self.lines)} lines, "
                                   f"more than the {MAX_LINES} a round can have")
        self.number = 0

    def fail(self, why: str) -> ProbeReportError:
        line = self.lines[self.number - 1]
        return ProbeReportError(f"line {self.number}: {why}: {excerpt(line)}")

    def next_object(self, what: str, keys: Sequence[str]) -> dict:
        if self.number >= len(self.lines):
            raise ProbeReportError(f"the output ends after line {self.number}: expected {what}")
        self.number += 1
        line = self.lines[self.number - 1]
        if len(line) > MAX_LINE:
            raise ProbeReportError(f"line {self.number}: {len(line)} characters, more than "
                                   f"{MAX_LINE}")
        if any(c in line for c in " \t\r"):
            raise self.fail(f"expected {what} without spaces")
        try:
            pairs = json.loads(line, object_pairs_hook=lambda p: p,
                               parse_constant=_reject_constant)
        except ValueError:
            raise self.fail(f"expected {what} as one JSON object") from None
        if type(pairs) is not list or tuple(k for k, _ in pairs) != tuple(keys):
            raise self.fail(f"expected {what} with the keys {', '.join(keys)} in that order")
        return dict(pairs)


def _settings(lines: _Lines, version: Optional[str]) -> ProbeSettings:
    fields = lines.next_object("the settings", SETTINGS_KEYS)
    if fields["kind"] != "settings":
        raise lines.fail("expected the settings first")
    if type(fields["version"]) is not str or not VERSION.fullmatch(fields["version"]):
        raise lines.fail("expected a version such as 1.0.0")
    if version is not None and fields["version"] != version:
        raise lines.fail(f"expected version {version}")
    if not _integer(fields["round"], 1, MAX_ROUND):
        raise lines.fail(f"expected a round of 1 to {MAX_ROUND}")
    if fields["elements"] != ELEMENT_COUNT or type(fields["elements"]) is not int:
        raise lines.fail(f"expected {ELEMENT_COUNT} elements")
    for key in ("threads", "teams", "limit"):
        if not _counts(fields[key]):
            raise lines.fail(f"expected {key} as ascending counts of 1 to {MAX_COUNT}")
    schedules = fields["schedules"]
    if (type(schedules) is not list or not schedules or len(set(map(str, schedules)))
            != len(schedules) or not all(_schedule_ok(s) for s in schedules)):
        raise lines.fail("expected schedules as distinct static, dynamic,CHUNK or guided,CHUNK")
    if not (fields["threads"] or fields["teams"] or fields["limit"]):
        raise lines.fail("expected at least one count to measure")
    return ProbeSettings(fields["version"], fields["round"], tuple(fields["threads"]),
                         tuple(fields["teams"]), tuple(fields["limit"]), tuple(schedules))


def _workers(lines: _Lines, value: Any, kind: str, threads: int, schedule: Optional[str],
             micros: int) -> Tuple[Optional[WorkerSpan], ...]:
    if type(value) is not list:
        raise lines.fail("expected workers as a list")
    wanted = 1 if kind == "baseline" else threads
    if len(value) != wanted and not (kind == "openmp" and 1 <= len(value) < threads):
        raise lines.fail(f"expected {wanted} workers, got {len(value)}")
    spans: List[Optional[WorkerSpan]] = []
    for entry in value:
        if entry is None and kind == "openmp" and schedule != "static":
            spans.append(None)
            continue
        if not (type(entry) is list and len(entry) == 2 and _integer(entry[0])
                and _integer(entry[1]) and entry[0] <= entry[1] <= micros):
            raise lines.fail(f"expected each worker as [first,last] with 0 <= first <= last "
                             f"<= {micros} micros")
        spans.append(WorkerSpan(entry[0], entry[1]))
    if all(s is None for s in spans):
        raise lines.fail("expected at least one worker with offsets")
    return tuple(spans)


def _speedup_follows(value: Any, expected: Optional[float]) -> bool:
    if expected is None:
        return value is None
    return _number(value) and float(value) == expected


def _pass(lines: _Lines, point: Tuple[str, int, Optional[str]], baseline: int) -> ProbePass:
    kind, threads, schedule = point
    what = "the baseline" if kind == "baseline" else f"the {kind} pass of {threads}"
    keys = LIMIT_KEYS if kind == "limit" else PASS_KEYS
    fields = lines.next_object(what, keys)
    if (fields["kind"], fields["threads"], fields["schedule"]) != point \
            or type(fields["threads"]) is not int:
        raise lines.fail(f"expected {what}" + (f" under {schedule}" if schedule else "")
                         + " next")
    micros = fields["micros"]
    if not _integer(micros):
        raise lines.fail("expected micros as a whole number")
    workers = _workers(lines, fields["workers"], kind, threads, schedule, micros)
    if kind != "limit":
        own = micros if kind == "baseline" else baseline
        if not _speedup_follows(fields["speedup"], ratio(own, micros)):
            raise lines.fail(f"the speedup does not follow from {micros} micros and the "
                             f"baseline's {own}")
        return ProbePass(kind, threads, schedule, micros, _optional_float(fields["speedup"]),
                         workers)
    alone, slowest = fields["alone_micros"], fields["slowest_micros"]
    if not (_integer(alone) and _integer(slowest) and slowest <= micros):
        raise lines.fail(f"expected alone_micros and slowest_micros as whole numbers, the "
                         f"slowest at most {micros}")
    factor = ratio(alone, slowest)
    if not _speedup_follows(fields["factor"], factor):
        raise lines.fail(f"the factor does not follow from {alone} and {slowest} micros")
    if not _speedup_follows(fields["speedup"], None if factor is None else threads * factor):
        raise lines.fail(f"the speedup is not {threads} times the factor")
    return ProbePass(kind, threads, schedule, micros, _optional_float(fields["speedup"]),
                     workers, alone, slowest, _optional_float(fields["factor"]))


def _optional_float(value: Any) -> Optional[float]:
    return None if value is None else float(value)


def parse_probe_round(text: str, version: Optional[str] = None) -> ProbeRound:
    """Parses one whole round as the probe wrote it on standard output; raises
    ProbeReportError naming the first line off the grammar. With `version`, the settings
    must name that version."""
    lines = _Lines(text)
    settings = _settings(lines, version)
    baseline = _pass(lines, ("baseline", 1, None), 0)
    passes = tuple(_pass(lines, point, baseline.micros) for point in expected_order(settings))
    if lines.number != len(lines.lines):
        lines.number += 1
        raise lines.fail("expected the round to end")
    return ProbeRound(settings, baseline, passes)
