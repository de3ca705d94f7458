"""Runs the series: interleaved rounds, progress on standard error, and the stopping rule.

Round r runs every series once before round r + 1 runs any, so that drift of the machine
spreads over all series instead of landing on one.
"""

import sys
import time
from typing import Callable, List, Mapping, Optional, TextIO

from ..console import one_line
from ..results.schema import SCHEMA, Results, Run, Series
from ..settings import RunSettings
from . import context
from .report import ReportError, parse_report
from .runner import RunError, busy_before_start, run_program

# Given the results so far, says why to stop ("precision reached"), or None to go on; the
# second argument is True once the last allowed round has run.
StopRule = Callable[[Results, bool], Optional[str]]


class SeriesError(Exception):
    """A run that failed: the series stops and nothing is written."""


def team_series(teams: List[int]) -> List[Series]:
    return [Series(f"OMP_NUM_THREADS={team}", {"OMP_NUM_THREADS": str(team)})
            for team in teams]


def inherited_series() -> List[Series]:
    return [Series("", {})]


def _clock(seconds: float) -> str:
    whole = int(round(seconds))
    hours, rest = divmod(whole, 3600)
    return (f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours
            else f"{rest // 60}:{rest % 60:02d}")


def run_name(number: int, total: int, label: str) -> str:
    return f"run {number}/{total}" + (f" ({label})" if label else "")


class Progress:
    """`run 3/40 (OMP_NUM_THREADS=4): 0:28 elapsed, about 6:10 left` on standard error: one
    line updated in place on a terminal, one line per run otherwise."""

    def __init__(self, stream: Optional[TextIO] = None) -> None:
        self.stream = stream or sys.stderr
        self.started = time.monotonic()
        try:
            self.in_place = self.stream.isatty()
        except (OSError, ValueError):
            self.in_place = False
        self.shown = False

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            pass

    def show(self, number: int, total: int, label: str, at_most: bool = False) -> None:
        elapsed = time.monotonic() - self.started
        line = f"{run_name(number, total, label)}: {_clock(elapsed)} elapsed"
        if number > 1:
            left = elapsed / (number - 1) * (total - number + 1)
            line += f", {'at most ' if at_most else ''}about {_clock(left)} left"
        self._write("\r\033[K" + one_line(line) if self.in_place else one_line(line) + "\n")
        self.shown = True

    def done(self) -> None:
        if self.in_place and self.shown:
            self._write("\r\033[K")


def measure(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
            stop_rule: StopRule, proc: str = "/proc", sys_root: str = "/sys") -> Results:
    """Runs every series and returns the results; raises SeriesError when a run fails."""
    set_by_series = {name for series in settings.series for name in series.environment}
    machine = context.gather(settings.binary, environment, tool_version, proc, sys_root,
                             set_by_series)
    cpus = context.usable_cpu_set()
    ceiling = machine.effective_cpus
    machine.busy_at_start = busy_before_start(proc, cpus, ceiling)
    runs: List[Run] = []
    results = Results(SCHEMA, machine, list(settings.series), runs, None)
    rounds = settings.max_runs if settings.precision is not None and settings.max_runs \
        else settings.runs
    total = rounds * len(settings.series)
    progress = Progress()
    number = 0
    try:
        for round_index in range(1, rounds + 1):
            if round_index > settings.runs:
                results.stopped = stop_rule(results, False)
                if results.stopped:
                    break
            for series_index, series in enumerate(settings.series):
                number += 1
                progress.show(number, total, series.label,
                              at_most=settings.precision is not None)
                try:
                    finished = run_program(settings.binary,
                                           dict(environment, **series.environment),
                                           settings.timeout, proc, cpus, ceiling)
                    report = parse_report(finished.stdout)
                except (RunError, ReportError) as error:
                    raise SeriesError(f"{run_name(number, total, series.label)}: "
                                      f"{error}") from None
                reason = report.invalid_reason
                runs.append(Run(series_index, round_index, reason is None, reason,
                                report.passes, finished.noise))
        else:
            if settings.precision is not None:
                results.stopped = stop_rule(results, True)
    finally:
        progress.done()

    counted = {run.series for run in runs if run.valid}
    empty = [s for index, s in enumerate(settings.series) if index not in counted]
    if empty:
        names = ", ".join(s.label or "the series" for s in empty)
        raise SeriesError(f"no valid run left in {names}: every run had a pass that took no "
                          f"time or less (the clock was set back)")
    return results
