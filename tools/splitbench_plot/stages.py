"""The stages a run measures, and the kinds of pass the probe runs: one table each that every
layer reads, from the report's grammar to the chart's curve styles, so that a new stage is
one row here (with its line's form in report_lines, from which the program's is made)."""

import re
import string
from dataclasses import dataclass
from functools import cached_property

from .limits import OPENMP_TEAM
from .report_lines import OPENMP_LINE, SEQUENTIAL_LINE, THREADS_LINE


# The figures a report line may name in braces, as the program prints them: a speedup is
# the stream's default format of a double, inf or nan for a pass of no time.
FIGURES: dict[str, str] = {
    "threads": r"[0-9]+",
    "micros": r"-?[0-9]+",
    "nanos": r"-?[0-9]+",
    "speedup": r"-?(?:inf|nan|[0-9]+(?:\.[0-9]*)?(?:e[+-][0-9]+)?)",
    "count": r"[0-9]+",
}


def fixed(form: str, **values: object) -> str:
    """A line form of report_lines with the named figures put in, the others left in
    braces."""
    for name, value in values.items():
        form = form.replace("{" + name + "}", str(value))
    return form


def line_pattern(form: str) -> "re.Pattern[str]":
    """A line form as a regular expression, with a named group per figure."""
    parts = []
    for literal, name, _, _ in string.Formatter().parse(form):
        parts.append(re.escape(literal))
        if name is not None:
            parts.append(f"(?P<{name}>{FIGURES[name]})")
    return re.compile("".join(parts))


@dataclass(frozen=True)
class Stage:
    key: str  # as stored in results.json and the CSV files
    display: str  # in tables, pages and the model's words
    order: int  # std::thread counts first, then OpenMP teams
    parallel: bool  # summarised, charted and compared per thread count
    measured: bool  # a pass whose time enters a figure: zero or less makes the run invalid
    line: str  # the pass's line in the report, its FIGURES in braces
    line_name: str  # how a message names that line
    counted: str  # one point in words, for warnings
    named: str  # one pass, for messages
    sized: str = ""  # the thread count beside the display name, in a timeline's title
    team: bool = False  # an OpenMP team: its size is the runtime's, its split a schedule's
    color: str = "#000000"
    point_type: int = 7
    shift: float = 0.0  # moves a curve's points right, so that curves of one x do not hide

    @cached_property
    def pattern(self) -> "re.Pattern[str]":
        """The report line as a regular expression, with a named group per figure."""
        return line_pattern(self.line)

    def count(self, threads: int) -> str:
        """'4 std::threads', 'an OpenMP team of 4', 'the sequential pass'."""
        return self.counted.format(threads=threads)

    def pass_name(self, threads: int) -> str:
        """How a message names one pass of this stage."""
        return self.named.format(threads=threads)

    def title(self, schedule: str | None = None) -> str:
        """The stage above a curve or a panel of the probe's: a team with its schedule."""
        return f"{self.display} {schedule}" if self.team and schedule else self.display


STAGE_WARMUP = Stage("sequential_warmup", "warm-up sequential", 0, parallel=False,
                     measured=False, line=SEQUENTIAL_LINE,
                     line_name="the warm-up sequential line",
                     counted="the warm-up sequential pass", named="the warm-up sequential pass")
STAGE_SEQUENTIAL = Stage("sequential", "sequential", 1, parallel=False, measured=True,
                         line=SEQUENTIAL_LINE, line_name="the sequential line",
                         counted="the sequential pass", named="the sequential pass")
STAGE_THREADS = Stage("threads", "std::thread", 2, parallel=True, measured=True,
                      line=THREADS_LINE,
                      line_name="the line for {threads} threads",
                      counted="{threads} std::threads", named="the {threads}-thread pass",
                      sized="{threads} threads", color="#1f77b4", point_type=7)
STAGE_OPENMP = Stage("openmp", "OpenMP", 3, parallel=True, measured=True,
                     line=fixed(OPENMP_LINE, team=OPENMP_TEAM),
                     line_name="the OpenMP line", counted="an OpenMP team of {threads}",
                     named="the OpenMP pass", sized="team of {threads}", team=True,
                     color="#d62728", point_type=9, shift=0.12)

STAGES: tuple[Stage, ...] = (STAGE_WARMUP, STAGE_SEQUENTIAL, STAGE_THREADS, STAGE_OPENMP)
BY_KEY: dict[str, Stage] = {stage.key: stage for stage in STAGES}
PARALLEL: tuple[str, ...] = tuple(stage.key for stage in STAGES if stage.parallel)


def point_order(point: tuple[str, int]) -> tuple[int, int]:
    """Sorts (stage, threads) keys: the table's order, then the thread count."""
    key, threads = point
    return BY_KEY[key].order, threads


@dataclass(frozen=True)
class ProbeKind:
    """A kind of pass splitbench-probe runs, in the order its round lists them."""
    key: str  # as the probe's lines and results.json name it
    stage: Stage | None  # the program's stage it measures; None: the machine's limit
    counts: str | None  # the probe's settings list of its thread counts; None: 1 thread
    reference: bool = False  # the baseline: one worker, and every other speedup is over it
    copies: bool = False  # the limit: t copies sharing nothing, timed alone and together

    @property
    def team(self) -> bool:
        """An OpenMP team, run under every schedule: it may form fewer threads than asked,
        and under a dynamic or guided schedule a team thread may take no element."""
        return self.stage is not None and self.stage.team


PROBE_BASELINE = ProbeKind("baseline", STAGE_SEQUENTIAL, None, reference=True)
PROBE_THREADS = ProbeKind("threads", STAGE_THREADS, "threads")
PROBE_OPENMP = ProbeKind("openmp", STAGE_OPENMP, "teams")
PROBE_LIMIT = ProbeKind("limit", None, "limit", copies=True)

PROBE_KINDS: tuple[ProbeKind, ...] = (PROBE_BASELINE, PROBE_THREADS, PROBE_OPENMP, PROBE_LIMIT)
# The summary rows of the capacity each limit pass measures beside its equal blocks.
CAPACITY_KEY = "capacity"
PROBE_BY_KEY: dict[str, ProbeKind] = {kind.key: kind for kind in PROBE_KINDS}
