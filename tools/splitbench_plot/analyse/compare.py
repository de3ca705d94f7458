"""Compares results with a base: one overall line and a row per stage and thread count for
each other result, with what the inputs' contexts and warnings say about the comparison.

The statistics are comparison_stats'; this module picks the runs, pairs them by round
where two programs ran in the same rounds of one measurement, names the rows that only one
side has, and says where a change may come from the machine rather than the program.
"""

from dataclasses import dataclass, field
from typing import Any
from collections.abc import Sequence

from ..results.schema import CONTEXT_FIELDS, Results, Run
from ..stages import BY_KEY, PARALLEL
from . import comparison_stats
from .headline import headline
from .summary import run_times
from .analysis import Analysis, analyse
from .warning_checks import WarningItem, ranges

DEFAULT_THRESHOLD = 2.0  # percent: the smallest change that counts


@dataclass
class Input:
    """One side of a comparison: the results of one program, under the name shown."""
    name: str
    results: Results
    analysis: Analysis


@dataclass
class Against:
    """One OTHER against the BASE."""
    name: str
    stats: comparison_stats.Comparison
    missing: list[str] = field(default_factory=list)  # rows one side has and the other not
    # Measured at other times (other folders, or not in the same rounds): the machine's
    # sessions differ by more than the runs of one session do.
    apart: bool = False

    @property
    def headline(self) -> str:
        return headline(self.name, self.stats, self.apart)


@dataclass
class Comparison:
    inputs: list[Input]
    threshold: float
    against: list[Against]
    warnings: list[WarningItem]  # about the pair: contexts that differ, the same build
    # The level each OTHER's family is tested at: FAMILY_LEVEL shared among the OTHERs,
    # so that identical programs give any verdict in at most FAMILY_LEVEL of commands.
    level: float = comparison_stats.FAMILY_LEVEL

    @property
    def names(self) -> list[str]:
        return [one.name for one in self.inputs]

    @property
    def compared_nothing(self) -> bool:
        return not any(answer.rows for a in self.against for answer in a.stats.answers)

    @property
    def decided_nothing(self) -> bool:
        """No line of any result had the runs a side that a verdict needs."""
        return all(answer.overall.verdict == "too few runs"
                   and all(row.verdict == "too few runs" for row in answer.rows)
                   for a in self.against for answer in a.stats.answers)

    @property
    def undecided(self) -> list[Against]:
        """The OTHERs, not slower, of which either answer could not be decided: too few
        runs, no row to compare, or rows that could not have been found changed. A guard
        has not passed them."""
        return [a for a in self.against
                if not a.stats.slower and not all(answer.decided for answer in a.stats.answers)]

    @property
    def slower(self) -> bool:
        return any(a.stats.slower for a in self.against)


Speedups = dict[tuple[str, int], float]


def _speedups(run: Run) -> Speedups:
    return {(p.stage, p.threads): p.speedup for p in run.passes
            if p.stage in PARALLEL and p.speedup is not None}


@dataclass(frozen=True)
class Sides:
    """The runs a comparison resamples, each as its speedups and its pass times."""
    speedups: list[Speedups]
    times: list[Speedups]


def _sides(runs: Sequence[Run]) -> Sides:
    return Sides([_speedups(run) for run in runs], [run_times(run) for run in runs])


def interleaved(base: Results, other: Results) -> bool:
    """Whether two results are two programs of one measurement in alternating rounds: the
    same context (its start time and machine), each program its own series, and rounds in
    common (a series stopped within a round has one more on one side)."""
    return (base.context == other.context and base.programs[0] != other.programs[0]
            and len(base.series) == len(other.series)
            and bool({r.index for r in base.runs} & {r.index for r in other.runs}))


def _by_round(results: Results) -> dict[tuple[int, int], Run]:
    return {(run.series, run.index): run for run in results.valid_runs()}


def paired_runs(base: Results, other: Results) -> tuple[Sides, Sides]:
    """The valid runs of the rounds where both programs have one, in the same order: the
    run of each series (by its place among its program's series) and round."""
    base_rounds, other_rounds = _by_round(base), _by_round(other)
    both = sorted(set(base_rounds) & set(other_rounds))
    return (_sides([base_rounds[k] for k in both]), _sides([other_rounds[k] for k in both]))


def _counts(stage: str, threads: list[int]) -> str:
    if BY_KEY[stage].team:
        return f"a team of {ranges(threads)}" if len(threads) == 1 else \
            f"teams of {ranges(threads)}"
    return f"{ranges(threads)} threads"


def missing_rows(base: str, other: str, stats: comparison_stats.Comparison) -> list[str]:
    """'openmp: BASE has a team of 15, OTHER of 8: not compared; ...' for each stage where
    both sides have rows the other lacks, and 'openmp: OTHER has teams of 2, 9, which BASE
    lacks: ...' where one side has them: the rows both have are compared."""
    lines = []
    for stage in PARALLEL:
        only_base = [t for s, t in stats.only_base if s == stage]
        only_other = [t for s, t in stats.only_other if s == stage]
        if not only_base and not only_other:
            continue
        if only_base and only_other:
            theirs = _counts(stage, only_other)
            if BY_KEY[stage].team:
                theirs = theirs.replace("a team of ", "of ").replace("teams of ", "of ")
            which = f"{base} has {_counts(stage, only_base)}, {other} {theirs}"
        elif only_base:
            which = f"{base} has {_counts(stage, only_base)}, which {other} lacks"
        else:
            which = f"{other} has {_counts(stage, only_other)}, which {base} lacks"
        hint = ("run both with the same OMP_NUM_THREADS or --teams" if BY_KEY[stage].team
                else "run both with the same thread counts")
        lines.append(f"{BY_KEY[stage].key}: {which}: not compared; {hint}")
    return lines


def _omp_settings(results: Results) -> tuple[tuple[tuple[str, str], ...], tuple[str, ...]]:
    environments = tuple(sorted(f"{k}={v}" for s in results.series
                                for k, v in s.environment.items()))
    return tuple(sorted(results.context.omp_environment.items())), environments


def _value(value: Any) -> str:
    is_number = isinstance(value, (int, float)) and not isinstance(value, bool)
    return f"{value:g}" if is_number else str(value)


def _variables(environment: dict[str, str] | None) -> str:
    return " ".join(f"{k}={v}" for k, v in sorted((environment or {}).items())) or "none"


def context_warnings(inputs: Sequence[Input]) -> list[WarningItem]:
    found = []
    base = inputs[0]
    for other in inputs[1:]:
        a, b = base.results.context, other.results.context
        differences = [f"{one.unfair} ({_value(getattr(a, one.name))} against "
                       f"{_value(getattr(b, one.name))})" for one in CONTEXT_FIELDS
                       if one.unfair and getattr(a, one.name) != getattr(b, one.name)]
        if _omp_settings(base.results) != _omp_settings(other.results):
            differences.append("OpenMP settings (environment or team series)")
        mine, theirs = base.results.programs[0], other.results.programs[0]
        if mine.cpus != theirs.cpus:
            differences.append(f"CPUs given (--cpus) ({mine.cpus or 'all'} against "
                               f"{theirs.cpus or 'all'})")
        if (mine.environment or {}) != (theirs.environment or {}):
            differences.append(f"environment given (--env) ({_variables(mine.environment)} "
                               f"against {_variables(theirs.environment)})")
        if differences:
            found.append(WarningItem(
                "unfair", f"{other.name} and the base {base.name} differ in "
                f"{'; '.join(differences)}. A change can come from that difference rather "
                f"than from the program; compare results from the same machine and settings."))
        if base.results.programs[0].same_build(other.results.programs[0]):
            found.append(WarningItem(
                "same_program", f"{other.name} ran the same program as the base {base.name} "
                f"(same build ID or sha256): any change is the machine's noise or its "
                f"settings, not the build."))
    return found


def compare(names: Sequence[str], loaded: Sequence[Results], threshold: float) -> Comparison:
    """Each of loaded[1:] against loaded[0]; each holds the results of one program. Two
    programs of one measurement (the same context, wherever their folder now is) are
    paired by round; others were measured apart."""
    inputs = [Input(name, results, analyse(results)) for name, results in zip(names, loaded)]
    base = inputs[0]
    base_runs = _sides(base.results.valid_runs())
    level = comparison_stats.FAMILY_LEVEL / max(1, len(inputs) - 1)
    against = []
    for other in inputs[1:]:
        together = interleaved(base.results, other.results)
        mine, theirs = (paired_runs(base.results, other.results) if together
                        else (base_runs, _sides(other.results.valid_runs())))
        stats = comparison_stats.compare_runs(
            mine.speedups, theirs.speedups, threshold, paired=together,
            base_times=mine.times, other_times=theirs.times, level=level)
        against.append(Against(other.name, stats, missing_rows(base.name, other.name, stats),
                               apart=not together))
    return Comparison(inputs, threshold, against, context_warnings(inputs), level)
