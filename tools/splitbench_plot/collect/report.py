"""The grammar of one splitbench report, and the checks that its figures can be true."""

import math
import re
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from ..limits import ELEMENT_COUNT as ELEMENT_COUNT
from ..results.schema import Pass
from ..stages import BY_KEY, THREAD_LIMIT

MAX_THREADS = 8
NAMED_TEAM = 4  # the team the OpenMP line always names
PROMPT = "Press ENTER to close window..."
QUOTE_LIMIT = 200  # characters of the program's own output that a message may quote

NUMBER = r"(-?\d+)"
SPEEDUP = r"(-?(?:inf|nan|\d+(?:\.\d*)?(?:e[+-]\d+)?))"
HEADER = re.compile(r"Considering arrays of size " + str(ELEMENT_COUNT))
SEQUENTIAL = re.compile(rf"Runtime for sequential version: {NUMBER}us {NUMBER}ns/op")
THREADED = re.compile(rf"Runtime for (\d+) threads: {NUMBER}us {NUMBER}ns/op - Speedup = {SPEEDUP}")
TEAM_WARNING = re.compile(r"OpenMP used (\d+) threads \(expected 4 threads\) \.\.\.")
MISMATCH = re.compile(r"Problem with algorithm : (\d+) differences with Original Algorithm\.")
OPENMP = re.compile(
    rf"Runtime for OpenMP with 4 threads: {NUMBER}us {NUMBER}ns/op - Speedup = {SPEEDUP}")


class ReportError(Exception):
    """A report that does not follow the grammar, or that shows a failed check."""


@dataclass
class Report:
    passes: List[Pass] = field(default_factory=list)

    @property
    def openmp_team(self) -> int:
        return next(p.threads for p in self.passes if p.stage == "openmp")

    @property
    def invalid_reason(self) -> Optional[str]:
        """Why the run's figures cannot be used, or None: a measured pass that took no time."""
        for p in self.passes:
            if BY_KEY[p.stage].measured and p.micros <= 0:
                return (f"{BY_KEY[p.stage].pass_name(p.threads)} took {p.micros} us: the wall "
                        f"clock was set back during it, or it was too short to time")
        return None


def excerpt(text: str, limit: int = QUOTE_LIMIT) -> str:
    """The program's own text, quoted and cut to a length that fits in one message."""
    text = str(text)
    if len(text) > limit:
        return repr(text[:limit]) + f" (cut at {limit} of {len(text)} characters)"
    return repr(text)


def ratio(baseline: int, micros: int) -> float:
    """baseline / micros as the program computes it: in double precision, unguarded."""
    if micros == 0:
        return math.nan if baseline == 0 else math.copysign(math.inf, baseline)
    return float(baseline) / float(micros)


def _printed(value: float) -> float:
    """A double as the program prints it: the stream's default six significant digits."""
    return float(f"{value:.6g}")


def _same_printed(printed: float, computed: float) -> bool:
    if math.isnan(printed) or math.isnan(computed):
        return math.isnan(printed) and math.isnan(computed)
    return printed == _printed(computed)


def _stored(speedup: float) -> Optional[float]:
    """A speedup as results.json holds it: null for the inf or nan of a pass of no time."""
    return speedup if math.isfinite(speedup) else None


def parse_report(text: str) -> Report:
    """Parses one whole report; raises ReportError naming the line that is wrong."""
    lines = text.split("\n")
    position = 0

    def next_line(what: str) -> str:
        nonlocal position
        if position >= len(lines):
            raise ReportError(f"report ends early: expected {what}")
        position += 1
        line = lines[position - 1]
        if MISMATCH.fullmatch(line):
            raise ReportError(f"line {position}: a result check failed: {excerpt(line)}")
        return line

    def expect(pattern: "re.Pattern[str]", what: str) -> "re.Match[str]":
        line = next_line(what)
        match = pattern.fullmatch(line)
        if not match:
            raise ReportError(f"line {position}: expected {what}, got {excerpt(line)}")
        return match

    def timing(match: "re.Match[str]", first_group: int) -> Tuple[int, int]:
        micros, nanos = int(match[first_group]), int(match[first_group + 1])
        if nanos != int(micros * 1000 / ELEMENT_COUNT):
            raise ReportError(f"line {position}: {nanos}ns/op does not follow from {micros}us")
        return micros, nanos

    def speedup(match: "re.Match[str]", group: int, micros: int) -> float:
        printed = float(match[group])
        if not _same_printed(printed, ratio(baseline[0], micros)):
            raise ReportError(f"line {position}: Speedup = {match[group]} does not follow "
                              f"from {micros}us and the sequential {baseline[0]}us")
        return printed

    report = Report()
    expect(HEADER, "the header")
    warmup = timing(expect(SEQUENTIAL, "the warm-up sequential line"), 1)
    baseline = timing(expect(SEQUENTIAL, "the sequential line"), 1)
    report.passes.append(Pass("sequential_warmup", 1, warmup[0], warmup[1],
                              _stored(ratio(baseline[0], warmup[0]))))
    report.passes.append(Pass("sequential", 1, baseline[0], baseline[1], 1.0))

    for threads in range(1, MAX_THREADS + 1):
        match = expect(THREADED, f"the line for {threads} threads")
        if int(match[1]) != threads:
            raise ReportError(f"line {position}: expected {threads} threads, got {match[1]}")
        micros, nanos = timing(match, 2)
        report.passes.append(Pass("threads", threads, micros, nanos,
                                  _stored(speedup(match, 4, micros))))

    team = NAMED_TEAM
    if position < len(lines) and TEAM_WARNING.fullmatch(lines[position]):
        team = int(expect(TEAM_WARNING, "the OpenMP warning")[1])
        if not 1 <= team <= THREAD_LIMIT:
            raise ReportError(f"line {position}: an OpenMP team of {team} threads cannot have "
                              f"run a pass (1 to {THREAD_LIMIT})")
    match = expect(OPENMP, "the OpenMP line")
    micros, nanos = timing(match, 1)
    report.passes.append(Pass("openmp", team, micros, nanos, _stored(speedup(match, 3, micros))))

    if next_line("an empty line") != "":
        raise ReportError(f"line {position}: expected an empty line, "
                          f"got {excerpt(lines[position - 1])}")
    if next_line("the prompt") != PROMPT or position != len(lines):
        raise ReportError(f"line {position}: expected the prompt to end the report")
    return report
