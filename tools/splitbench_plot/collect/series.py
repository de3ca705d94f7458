"""Runs the series: interleaved rounds, progress on standard error, and the stopping rule.

Round r runs every series once before round r + 1 runs any, so that drift of the machine
spreads over all series instead of landing on one; several programs run in an order drawn
for each round (round_order).
"""

import secrets
import sys
import time
from typing import TextIO
from collections.abc import Callable, Mapping

import numpy as np

from ..console import QUIET, one_line
from ..results.cpu_lists import cpu_list_text
from ..results.schema import (INCOMPLETE, SCHEMA, Results, Run, SchemaError, Series,
                              check_before_runs, checked_run)
from ..signals import Interrupted, let_through
from ..settings import RunSettings
from . import context
from .report import ReportError, parse_report
from .runner import RunError, busy_before_start, run_program

# Given the results so far, says why to stop ("precision reached"), or None to go on; the
# second argument is True once the last allowed round has run.
StopRule = Callable[[Results, bool], str | None]


class SeriesError(Exception):
    """A run that failed before every series had a valid run: nothing is written."""


class SeriesStopped(Exception):
    """A series that a failed run or a stop signal ended early, with the runs that finished
    in `results` (its `stopped` says why), and the exit status the tool is to end with."""

    def __init__(self, results: Results, status: int, why: str) -> None:
        super().__init__(why)
        self.results = results
        self.status = status


def keepable(results: Results) -> bool:
    """True when the finished runs make a results file: every series has a valid run."""
    counted = {run.series for run in results.runs if run.valid}
    return all(index in counted for index in range(len(results.series)))


def stopped_early(results: Results, why: str, status: int) -> SeriesStopped | None:
    """The stop to report with the finished runs kept, or None when they make no file."""
    if not keepable(results):
        return None
    # A reason as long as a program's path and its message together is cut to what the
    # file holds: it must never cost the finished runs.
    results.stopped = context.cut_to(INCOMPLETE + why)
    return SeriesStopped(results, status, why)


def checked_before_runs(results: Results) -> None:
    """Raises SeriesError, before any run, for a record that results.json could not hold."""
    try:
        check_before_runs(results)
    except SchemaError as error:
        raise SeriesError(f"{error}: results.json could not hold it, so no run was "
                          f"started") from None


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

    def __init__(self, stream: TextIO | None = None) -> None:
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

    def show(self, number: int, total: int, label: str, at_most: bool = False,
             overall: tuple[int, int] | None = None) -> None:
        """The run's line; `overall`, the run's place among every run of the measurement
        where `number` counts one program's runs only, is what the time left comes from."""
        if QUIET.on:
            return
        elapsed = time.monotonic() - self.started
        line = f"{run_name(number, total, label)}: {_clock(elapsed)} elapsed"
        place, whole = overall or (number, total)
        if place > 1:
            left = elapsed / (place - 1) * (whole - place + 1)
            line += f", {'at most ' if at_most else ''}about {_clock(left)} left"
        self._write("\r\033[K" + one_line(line) if self.in_place else one_line(line) + "\n")
        self.shown = True

    def done(self) -> None:
        if self.in_place and self.shown:
            self._write("\r\033[K")


def program_series(settings: RunSettings) -> list[Series]:
    """Every program's series, grouped by program: the label names both where there are
    several programs."""
    several = len(settings.programs) > 1
    result = []
    for index, (label, _path) in enumerate(settings.programs):
        for one in settings.series:
            name = ", ".join(part for part in ((label if several else ""), one.label) if part)
            result.append(Series(name, dict(one.environment), index))
    return result


def round_order(round_index: int, series: list[Series], programs: int,
                seed: int | None) -> list[int]:
    """The series of round r (from 1), program by program: in an order drawn afresh for
    each round from `seed`, so that which of two programs runs first is a fair coin in
    every round, apart from every other round; that makes swapping the programs within
    rounds, the comparison's permutations, the very way they were assigned, whatever the
    machine did between runs. (An order fixed in advance is not: starting each round with
    the next program, ABBA…, runs a program twice in a row at every other boundary, and a
    disturbance of two runs there lands on it twice.) Without a seed, each round starts
    with the next program, as files written before the order was drawn ran."""
    if seed is None:
        first = (round_index - 1) % programs
        order = [(first + step) % programs for step in range(programs)]
    else:
        drawn = np.random.default_rng([seed, round_index]).permutation(programs)
        order = [int(program) for program in drawn]
    return [number for program in order
            for number, one in enumerate(series) if one.program == program]


def _as_saved(run: Run, name: str) -> Run:
    """The run as results.json will hold it: a valid run whose figures the loader would
    refuse is kept as invalid, with the loader's reason."""
    try:
        checked_run(run, name)
    except SchemaError as error:
        if not run.valid:
            raise SeriesError(f"{name}: {error}") from None
        run.valid, run.reason = False, f"its figures cannot be saved: {error}"
    return run


def measure(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
            stop_rule: StopRule, proc: str = "/proc", sys_root: str = "/sys",
            resumed: Results | None = None) -> Results:
    """Runs every series and returns the results; with `resumed`, a stopped series, runs
    what it lacks. A run that fails, or a stop signal, raises SeriesStopped with the runs
    that finished, or, before every series has a valid run, SeriesError or Interrupted.
    From the end of the last run, the stop signals are held for the caller to let through
    once the results are written."""
    cpus = context.usable_cpu_set()
    setups = [settings.setup(index) for index in range(len(settings.programs))]
    for (label, _path), setup in zip(settings.programs, setups):
        outside = sorted(set(setup.cpus or ()) - set(cpus))
        if outside:
            raise SeriesError(f"--cpus {label + '=' if label else ''}"
                              f"{cpu_list_text(setup.cpus or [])}: CPUs "
                              f"{cpu_list_text(outside)} are not among the "
                              f"{cpu_list_text(set(cpus))} this tool may use")
    if resumed is None:
        set_by_series = {name for one in settings.series for name in one.environment}
        machine = context.gather(environment, tool_version, proc, sys_root, set_by_series)
        programs = [context.program(path, label,
                                    cpu_list_text(setup.cpus) if setup.cpus else None,
                                    setup.environment)
                    for (label, path), setup in zip(settings.programs, setups)]
        machine.busy_at_start = busy_before_start(proc, cpus, machine.effective_cpus)
        results = Results(SCHEMA, machine, programs, program_series(settings), [], None,
                          options=settings.options,
                          round_seed=secrets.randbits(63) if len(programs) > 1 else None)
        checked_before_runs(results)
    else:
        results = resumed
        results.stopped = None
    ceiling = results.context.effective_cpus
    runs = results.runs
    all_series = results.series
    programs = results.programs
    done = {(run.index, run.series) for run in runs}
    rounds = settings.most_rounds()
    total = rounds * len(all_series)
    # Each program's runs are numbered on their own, as its warnings name them.
    own_total = [rounds * sum(1 for s in all_series if s.program == index)
                 for index in range(len(programs))]
    own_number = [0] * len(programs)
    progress = Progress()
    number = 0
    when = "during the first run"
    try:
        for round_index in range(1, rounds + 1):
            if round_index > settings.options.runs:
                results.stopped = stop_rule(results, False)
                if results.stopped:
                    break
            for series_index in round_order(round_index, all_series, len(programs),
                                            results.round_seed):
                one = all_series[series_index]
                number += 1
                own_number[one.program] += 1
                if (round_index, series_index) in done:
                    continue
                # A stop held since the last run ended is taken here, before the next.
                let_through()
                own = own_number[one.program], own_total[one.program]
                progress.show(*own, one.label, at_most=settings.options.precision is not None,
                              overall=(number, total))
                binary = settings.programs[one.program][1]
                setup = setups[one.program]
                name = run_name(*own, one.label)
                when = f"during {name}"
                try:
                    finished = run_program(binary, {**environment, **one.environment,
                                                    **setup.environment},
                                           settings.options.timeout, proc, cpus,
                                           ceiling, confine=setup.cpus)
                    report = parse_report(finished.stdout)
                except (RunError, ReportError) as error:
                    progress.done()
                    kept = stopped_early(results, f"{name} failed: {error}", 1)
                    if kept is None:
                        raise SeriesError(f"{name}: {error}") from None
                    raise kept from None
                reason = report.invalid_reason
                runs.append(_as_saved(Run(series_index, round_index, reason is None, reason,
                                          report.passes, finished.noise),
                                      name))
                when = f"after {name}"
                if finished.stopped is not None:  # it came as the run ended: kept
                    raise finished.stopped
        else:
            if settings.options.precision is not None:
                results.stopped = stop_rule(results, True)
    except Interrupted as stop:
        progress.done()
        kept = stopped_early(results, f"stopped by {stop} {when}", 128 + stop.signum)
        if kept is None:
            raise
        raise kept from None
    finally:
        progress.done()

    counted = {run.series for run in runs if run.valid}
    empty = [one for index, one in enumerate(all_series) if index not in counted]
    if empty:
        names = ", ".join(one.label or "the series" for one in empty)
        raise SeriesError(f"no valid run left in {names}: every run had a pass that took no "
                          f"time or less (the clock was set back)")
    return results
