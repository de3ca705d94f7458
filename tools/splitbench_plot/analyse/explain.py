"""The probe's rounds as the rest of the tool reads them: as rounds for the loss split and
the timelines, as one series of runs per OpenMP schedule for the summary, the warnings and
--compare, and as the machine's limit and capacity per thread count."""

import dataclasses
import statistics
from dataclasses import dataclass
from typing import Any

from ..results import openmp
from ..results.probe import ProbePass, ProbeRecord, ProbeRound
from ..results.schema import Pass, Results, Run, Series
from ..limits import ELEMENT_COUNT
from ..stages import BY_KEY, CAPACITY_KEY, PROBE_LIMIT
from . import loss, probe_checks
from .analysis import Analysis, analyse
from .summary import SummaryRow, median_interval
from .warning_checks import WarningItem


def _run_pass(p: ProbePass) -> Pass:
    """A pass of the probe as the program's report gives its stage's pass: the baseline as
    the sequential pass, whose speedup is 1."""
    kind = p.probe_kind
    assert kind.stage is not None
    return Pass(kind.stage.key, p.threads, p.micros, p.micros * 1000 // ELEMENT_COUNT,
                1.0 if kind.reference else p.speedup)


def schedule_results(results: Results, schedule: str) -> Results:
    """The probe's rounds as the runs of one series: per round its baseline, its std::thread
    passes and its OpenMP passes under `schedule`, as the program's report gives them."""
    probe = results.probe
    assert probe is not None
    runs = []
    for one in probe.rounds:
        passes = [_run_pass(p) for p in one.passes if p.probe_kind.stage is not None
                  and (not p.probe_kind.team or p.schedule == schedule)]
        passes.sort(key=lambda p: (BY_KEY[p.stage].parallel, p.stage, p.threads))
        timeless = [p for p in passes if p.speedup is None]
        reason = (f"the probe's {timeless[0].stage} pass of {timeless[0].threads} took no "
                  f"measurable time" if timeless else None)
        runs.append(Run(0, one.index, reason is None, reason, passes, one.noise))
    program = dataclasses.replace(results.programs[0], label=schedule)
    return Results(results.schema, results.context, [program], [Series("", {}, 0)], runs,
                   results.stopped)


@dataclass
class Explained:
    """Everything the views of an explain folder draw from."""
    results: Results
    schedules: list[tuple[str, Results, Analysis]]  # per OpenMP schedule, in the probe's order
    limits: list[SummaryRow]  # the equal-block limit per number of copies
    loss: list[loss.LossRow]
    capacities: list[SummaryRow]  # the machine's capacity per number of copies
    warnings: list[WarningItem]  # the first schedule's series warnings, then the probe's

    @property
    def probe(self) -> ProbeRecord:
        assert self.results.probe is not None
        return self.results.probe

    def for_file(self) -> dict[str, Any]:
        return {"summary": {name: analysis.summary for name, _, analysis in self.schedules},
                "warnings": self.warnings, "loss": self.loss}


def _summary(stage: str, by_copies: dict[int, list[float]],
             effective_cpus: float) -> list[SummaryRow]:
    rows = []
    for threads, samples in sorted(by_copies.items()):
        median = statistics.median(samples)
        low, high, level = median_interval(samples)
        rows.append(SummaryRow(stage, threads, len(samples), median, min(samples),
                               max(samples), median / min(threads, effective_cpus), low, high,
                               level))
    return rows


def limit_summary(rounds: list[ProbeRound], effective_cpus: float) -> list[SummaryRow]:
    """Per number of copies the median limit speedup with its interval, as a summary row."""
    return _summary(PROBE_LIMIT.key, loss.limit_samples(rounds), effective_cpus)


def capacity_summary(rounds: list[ProbeRound], effective_cpus: float) -> list[SummaryRow]:
    """Per number of copies the median capacity with its interval, as a summary row."""
    return _summary(CAPACITY_KEY, loss.capacity_samples(rounds), effective_cpus)


def point_rows(schedules: list[tuple[str, Results, Analysis]]) -> list[tuple[str, SummaryRow]]:
    """Every std::thread and OpenMP point's summary row with its schedule, the std::thread
    rows once."""
    return [(name, row) for index, (name, _, analysis) in enumerate(schedules)
            for row in analysis.summary
            if BY_KEY[row.stage].parallel and (index == 0 or BY_KEY[row.stage].team)]


def explain(results: Results) -> Explained:
    probe = results.probe
    assert probe is not None
    effective = results.context.effective_cpus
    schedules = []
    for schedule in probe.schedules:
        one = schedule_results(results, schedule)
        schedules.append((schedule, one, analyse(one)))
    table = loss.loss_table(probe, effective)
    capacities = capacity_summary(probe.rounds, effective)
    given = results.programs[0].environment or {}
    binding = openmp.binding({**results.context.omp_environment, **given})
    # --env LD_PRELOAD=... is what the probe ran with, over what the tool inherited.
    preload = given.get("LD_PRELOAD", results.context.ld_preload)
    found = probe_checks.find_warnings(probe_checks.Findings(probe, table, capacities,
                                                             point_rows(schedules),
                                                             tuple(binding), preload or None))
    return Explained(results, schedules, limit_summary(probe.rounds, effective), table,
                     capacities, schedules[0][2].warnings + found)


def precise_rows(results: Results) -> list[SummaryRow]:
    """The rows --precision holds to its bound: the std::thread points once, every
    schedule's OpenMP points and the machine's limit."""
    done = explain(results)
    rows = [row for index, (_, _, analysis) in enumerate(done.schedules)
            for row in analysis.summary if index == 0 or BY_KEY[row.stage].team]
    return rows + done.limits
