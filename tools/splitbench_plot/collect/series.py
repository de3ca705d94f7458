"""A series of the program: every series of every program once per round, the programs in
an order drawn for each round (round_order).

Round r runs every series once before round r + 1 runs any, so that drift of the machine
spreads over all series instead of landing on one.
"""

import dataclasses
import secrets
from collections.abc import Collection, Mapping

import numpy as np

from ..results.cpu_lists import cpu_list_text
from ..results.schema import SCHEMA, Results, Run, SchemaError, Series, check_before_runs, \
    checked_run
from ..signals import let_through
from ..settings import RunSettings
from . import context
from .progress import Progress, run_name
from .report import ReportError, parse_report
from .rounds import RunFailed, SeriesError, StopRule, run_rounds
from .runner import RunError, busy_before_start, run_prepare, run_program, wait_idle


def checked_before_runs(results: Results) -> None:
    """Raises SeriesError, before any run, for a record that results.json could not hold."""
    try:
        check_before_runs(results)
    except SchemaError as error:
        raise SeriesError(f"{error}: results.json could not hold it, so no run was "
                          f"started") from None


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


class ProgramRounds:
    """The rounds of a series: each of its series' runs, program by program in the round's
    order."""

    def __init__(self, settings: RunSettings, results: Results,
                 environment: Mapping[str, str], proc: str, cpus: Collection[int]) -> None:
        self.settings = settings
        self.results = results
        self.environment = environment
        self.proc = proc
        self.cpus = cpus
        self.setups = [settings.setup(index) for index in range(len(settings.programs))]
        self.done = {(run.index, run.series) for run in results.runs}
        self.when = "during the first run"
        series = results.series
        self.per_program = [sum(1 for s in series if s.program == index)
                            for index in range(len(results.programs))]
        self.total = settings.most_rounds() * len(series)
        self.to_run = self.total - len(self.done)  # this session's runs, for the time left
        self.warm = not settings.options.warmup

    def first_lacking(self) -> int:
        return next(index for index in range(1, self.settings.most_rounds() + 2)
                    if any((index, number) not in self.done
                           for number in range(len(self.results.series))))

    def started(self, index: int) -> bool:
        return any(round_index == index for round_index, _ in self.done)

    def lacking(self) -> str | None:
        counted = {run.series for run in self.results.runs if run.valid}
        empty = [one for index, one in enumerate(self.results.series) if index not in counted]
        if not empty:
            return None
        names = ", ".join(one.label or "the series" for one in empty)
        return (f"no valid run left in {names}: every run had a pass that took no time or "
                f"less (the clock was set back)")

    def warm_up(self, progress: Progress) -> None:
        """Runs each program --warmup times, its output read but kept nowhere, before the
        first run this session makes: a warm-up that fails fails the series before it."""
        count = self.settings.options.warmup or 0
        self.warm = True
        for number in range(1, count + 1):
            for index, (label, binary) in enumerate(self.settings.programs):
                name = f"warm-up {number}/{count}" + (f" ({label})" if label else "")
                progress.say(name)
                self.when = f"during {name}"
                setup = self.setups[index]
                try:
                    finished = run_program(binary, {**self.environment, **setup.environment},
                                           self.settings.options.timeout, self.proc,
                                           self.cpus, self.results.context.effective_cpus,
                                           confine=setup.cpus)
                    parse_report(finished.stdout)
                except (RunError, ReportError) as error:
                    progress.done()
                    raise SeriesError(f"{name}: {error}") from None
                if finished.stopped is not None:
                    raise finished.stopped

    def run_round(self, index: int, rounds: int, progress: Progress) -> None:
        results = self.results
        series = results.series
        # Each program's runs are numbered on their own, as its warnings name them.
        own_number = [(index - 1) * count for count in self.per_program]
        for series_index in round_order(index, series, len(results.programs),
                                        results.round_seed):
            one = series[series_index]
            own_number[one.program] += 1
            if (index, series_index) in self.done:
                continue
            if not self.warm:
                self.warm_up(progress)
            let_through()  # a stop held since the last run ended is taken here, before the next
            own = own_number[one.program], rounds * self.per_program[one.program]
            ran = len(results.runs) - (self.total - self.to_run)
            progress.show(*own, one.label, at_most=self.settings.options.precision is not None,
                          overall=(ran + 1, self.to_run))
            name = run_name(*own, one.label)
            self.when = f"during {name}"
            setup = self.setups[one.program]
            variables = {**self.environment, **one.environment, **setup.environment}
            try:
                if self.settings.options.prepare:
                    run_prepare(self.settings.options.prepare, variables,
                                self.settings.options.timeout, setup.cpus)
                waited = (wait_idle(self.proc, setup.cpus or self.cpus,
                                    results.context.effective_cpus,
                                    self.settings.options.wait_idle)
                          if self.settings.options.wait_idle else None)
                finished = run_program(self.settings.programs[one.program][1], variables,
                                       self.settings.options.timeout, self.proc, self.cpus,
                                       results.context.effective_cpus, confine=setup.cpus)
                report = parse_report(finished.stdout)
            except (RunError, ReportError) as error:
                raise RunFailed(name, str(error)) from None
            reason = report.invalid_reason
            noise = finished.noise if waited is None else dataclasses.replace(
                finished.noise, waited_seconds=waited[0], busy_at_start=waited[1])
            results.runs.append(_as_saved(Run(series_index, index, reason is None, reason,
                                              report.passes, noise), name))
            self.done.add((index, series_index))
            self.when = f"after {name}"
            if finished.stopped is not None:  # it came as the run ended: kept
                raise finished.stopped


def measure(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
            stop_rule: StopRule, proc: str = "/proc", sys_root: str = "/sys",
            resumed: Results | None = None, progress: Progress | None = None) -> Results:
    """Runs every series and returns the results; with `resumed`, a stopped series, runs
    what it lacks (see run_rounds for how it ends early). From the end of the last run,
    the stop signals are held for the caller to let through once the results are
    written."""
    cpus = context.usable_cpu_set()
    for index, (label, _path) in enumerate(settings.programs):
        confined = settings.setup(index).cpus or []
        outside = sorted(set(confined) - set(cpus))
        if outside:
            raise SeriesError(f"--cpus {label + '=' if label else ''}"
                              f"{cpu_list_text(confined)}: CPUs "
                              f"{cpu_list_text(outside)} are not among the "
                              f"{cpu_list_text(set(cpus))} this tool may use")
    results = resumed if resumed is not None else _started(settings, environment,
                                                           tool_version, proc, sys_root, cpus)
    return run_rounds(ProgramRounds(settings, results, environment, proc, cpus),
                      settings.options, stop_rule, progress or Progress())


def _started(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
             proc: str, sys_root: str, cpus: Collection[int]) -> Results:
    """The record of a new series, before its first run."""
    set_by_series = {name for one in settings.series for name in one.environment}
    machine = context.gather(environment, tool_version, proc, sys_root, set_by_series)
    programs = []
    for index, (label, path) in enumerate(settings.programs):
        setup = settings.setup(index)
        programs.append(context.program(path, label,
                                        cpu_list_text(setup.cpus) if setup.cpus else None,
                                        setup.environment))
    machine.busy_at_start = busy_before_start(proc, cpus, machine.effective_cpus)
    results = Results(SCHEMA, machine, programs, program_series(settings), [], None,
                      options=settings.options,
                      round_seed=secrets.randbits(63) if len(programs) > 1 else None)
    checked_before_runs(results)
    return results
