"""The grammar of one splitbench report, and the checks that its figures can be true."""

import math
import re
from dataclasses import dataclass, field

from ..limits import ELEMENT_COUNT, MAX_THREADS, OPENMP_TEAM, THREAD_LIMIT
from ..number_reader import NumberError, integer
from ..results.schema import MICROS_LIMIT, Pass
from ..report_lines import HEADER_LINE, MISMATCH_LINE, PROMPT_LINE, TEAM_WARNING_LINE
from ..stages import (BY_KEY, STAGE_OPENMP, STAGE_SEQUENTIAL, STAGE_THREADS, STAGE_WARMUP, fixed,
                      line_pattern)

PROMPT = PROMPT_LINE
QUOTE_LIMIT = 200  # characters of the program's own output that a message may quote

# The lines of no stage; each stage's own line is in the stage table.
HEADER = line_pattern(fixed(HEADER_LINE, elements=ELEMENT_COUNT))
TEAM_WARNING = line_pattern(fixed(TEAM_WARNING_LINE, team=OPENMP_TEAM))
MISMATCH = line_pattern(MISMATCH_LINE)


class ReportError(Exception):
    """A report that does not follow the grammar, or that shows a failed check."""


@dataclass
class Report:
    passes: list[Pass] = field(default_factory=list)

    @property
    def openmp_team(self) -> int:
        return next(p.threads for p in self.passes if BY_KEY[p.stage].team)

    @property
    def invalid_reason(self) -> str | None:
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


def _stored(speedup: float) -> float | None:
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

    def figure(text: str, low: int, high: int, what: str) -> int:
        try:
            return integer(text, low, high)
        except NumberError as error:
            shown = text if len(text) <= 40 else excerpt(text, 40)  # digits by the grammar
            raise ReportError(f"line {position}: {what} {shown}: {error}") from None

    def timing(match: "re.Match[str]") -> tuple[int, int]:
        micros = figure(match["micros"], -MICROS_LIMIT, MICROS_LIMIT, "a time of")
        nanos = figure(match["nanos"], -MICROS_LIMIT, MICROS_LIMIT, "a time per element of")
        if nanos != int(micros * 1000 / ELEMENT_COUNT):
            raise ReportError(f"line {position}: {nanos}ns/op does not follow from {micros}us")
        return micros, nanos

    def speedup(match: "re.Match[str]", micros: int) -> float:
        printed = float(match["speedup"])
        if not _same_printed(printed, ratio(baseline[0], micros)):
            raise ReportError(f"line {position}: Speedup = {match['speedup']} does not follow "
                              f"from {micros}us and the sequential {baseline[0]}us")
        return printed

    report = Report()
    expect(HEADER, "the header")
    warmup = timing(expect(STAGE_WARMUP.pattern, STAGE_WARMUP.line_name))
    baseline = timing(expect(STAGE_SEQUENTIAL.pattern, STAGE_SEQUENTIAL.line_name))
    report.passes.append(Pass(STAGE_WARMUP.key, 1, warmup[0], warmup[1],
                              _stored(ratio(baseline[0], warmup[0]))))
    report.passes.append(Pass(STAGE_SEQUENTIAL.key, 1, baseline[0], baseline[1], 1.0))

    for threads in range(1, MAX_THREADS + 1):
        match = expect(STAGE_THREADS.pattern, STAGE_THREADS.line_name.format(threads=threads))
        if figure(match["threads"], 0, THREAD_LIMIT, "a thread count of") != threads:
            raise ReportError(f"line {position}: expected {threads} threads, "
                              f"got {match['threads']}")
        micros, nanos = timing(match)
        report.passes.append(Pass(STAGE_THREADS.key, threads, micros, nanos,
                                  _stored(speedup(match, micros))))

    team = OPENMP_TEAM
    if position < len(lines) and TEAM_WARNING.fullmatch(lines[position]):
        said = expect(TEAM_WARNING, "the OpenMP warning")[1]
        if len(said) > 12 or not 1 <= int(said) <= THREAD_LIMIT:
            shown = said if len(said) <= 12 else excerpt(said, 12)
            raise ReportError(f"line {position}: an OpenMP team of {shown} threads cannot "
                              f"have run a pass (1 to {THREAD_LIMIT})")
        team = int(said)
    match = expect(STAGE_OPENMP.pattern, STAGE_OPENMP.line_name)
    micros, nanos = timing(match)
    report.passes.append(Pass(STAGE_OPENMP.key, team, micros, nanos,
                              _stored(speedup(match, micros))))

    if next_line("an empty line") != "":
        raise ReportError(f"line {position}: expected an empty line, "
                          f"got {excerpt(lines[position - 1])}")
    if next_line("the prompt") != PROMPT or position != len(lines):
        raise ReportError(f"line {position}: expected the prompt to end the report")
    return report
