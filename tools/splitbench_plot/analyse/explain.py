"""The probe's rounds as the rest of the tool reads them: as rounds for the loss split and
the timelines, as one series of runs per OpenMP schedule for the summary, the warnings and
--compare, and as the machine's limit per thread count."""

import dataclasses
import statistics
from dataclasses import dataclass
from typing import Any

from ..results.probe import ProbePass, ProbeRecord, ProbeRound
from ..results.schema import Pass, Results, Run, Series
from ..limits import ELEMENT_COUNT
from ..stages import BY_KEY, PROBE_LIMIT
from . import loss
from .analysis import Analysis, analyse
from .summary import SummaryRow, median_interval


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
    limits: list[SummaryRow]  # the machine's limit per number of copies
    loss: list[loss.LossRow]

    @property
    def probe(self) -> ProbeRecord:
        assert self.results.probe is not None
        return self.results.probe

    def for_file(self) -> dict[str, Any]:
        first = self.schedules[0][2]
        return {"summary": {name: analysis.summary for name, _, analysis in self.schedules},
                "warnings": first.warnings, "loss": self.loss}


def limit_summary(rounds: list[ProbeRound], effective_cpus: float) -> list[SummaryRow]:
    """Per number of copies the median limit speedup with its interval, as a summary row."""
    rows = []
    for threads, samples in sorted(loss.limit_samples(rounds).items()):
        median = statistics.median(samples)
        low, high, level = median_interval(samples)
        rows.append(SummaryRow(PROBE_LIMIT.key, threads, len(samples), median, min(samples),
                               max(samples), median / min(threads, effective_cpus), low, high,
                               level))
    return rows


def explain(results: Results) -> Explained:
    probe = results.probe
    assert probe is not None
    effective = results.context.effective_cpus
    schedules = []
    for schedule in probe.schedules:
        one = schedule_results(results, schedule)
        schedules.append((schedule, one, analyse(one)))
    return Explained(results, schedules, limit_summary(probe.rounds, effective),
                     loss.loss_table(probe, effective))


def precise_rows(results: Results) -> list[SummaryRow]:
    """The rows --precision holds to its bound: the std::thread points once, every
    schedule's OpenMP points and the machine's limit."""
    done = explain(results)
    rows = [row for index, (_, _, analysis) in enumerate(done.schedules)
            for row in analysis.summary if index == 0 or BY_KEY[row.stage].team]
    return rows + done.limits
