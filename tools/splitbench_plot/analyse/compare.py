"""Compares saved results with a base: a change per stage and thread count, and a verdict.

A verdict needs both a significant difference (two-sided Mann-Whitney U test on the
per-run speedups, p < 0.05) and a change at least as large as the threshold; with fewer
than 3 runs on either side nothing is concluded.
"""

import statistics
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

from scipy.stats import mannwhitneyu

from ..results.schema import Results
from ..stages import point_order
from .summary import speedup_samples
from .warning_checks import WarningItem

SIGNIFICANCE = 0.05
MIN_RUNS = 3
CODES = ("unfair", "same_program")


@dataclass
class Row:
    result: str
    stage: str
    threads: int
    base_median: float
    median: float
    change: float  # percent
    p_value: Optional[float]
    verdict: str  # faster, slower, no change or too few runs


@dataclass
class Comparison:
    names: List[str]
    inputs: List[Results]
    threshold: float
    rows: List[Row]
    warnings: List[WarningItem]


def verdict(base: Sequence[float], other: Sequence[float],
            threshold: float) -> Tuple[float, Optional[float], str]:
    """(change in percent, p-value, verdict) of one stage and thread count."""
    base_median, median = statistics.median(base), statistics.median(other)
    change = (median / base_median - 1) * 100 if base_median else float("nan")
    if len(base) < MIN_RUNS or len(other) < MIN_RUNS:
        return change, None, "too few runs"
    p_value = float(mannwhitneyu(other, base, alternative="two-sided").pvalue)
    if p_value < SIGNIFICANCE and abs(change) >= threshold:
        return change, p_value, "faster" if change > 0 else "slower"
    return change, p_value, "no change"


def compare_rows(base: Results, others: Sequence[Results], names: Sequence[str],
                 threshold: float) -> List[Row]:
    base_samples = speedup_samples(base.runs)
    rows = []
    for name, other in zip(names, others):
        other_samples = speedup_samples(other.runs)
        for point in sorted(base_samples, key=point_order):
            if point not in other_samples:
                continue
            change, p_value, word = verdict(base_samples[point], other_samples[point],
                                            threshold)
            rows.append(Row(name, point[0], point[1], statistics.median(base_samples[point]),
                            statistics.median(other_samples[point]), change, p_value, word))
    return rows


def _omp_settings(results: Results) -> Tuple[Tuple[Tuple[str, str], ...], Tuple[str, ...]]:
    labels = tuple(s.label for s in results.series)
    return tuple(sorted(results.context.omp_environment.items())), labels


def context_warnings(names: Sequence[str], loaded: Sequence[Results]) -> List[WarningItem]:
    found = []
    base_name, base = names[0], loaded[0]
    for name, other in zip(names[1:], loaded[1:]):
        a, b = base.context, other.context
        differences = []
        if a.cpu_model != b.cpu_model:
            differences.append(f"CPU model ({a.cpu_model} against {b.cpu_model})")
        if a.effective_cpus != b.effective_cpus:
            differences.append(f"effective CPUs ({a.effective_cpus:g} against "
                               f"{b.effective_cpus:g})")
        if _omp_settings(base) != _omp_settings(other):
            differences.append("OpenMP settings (environment or team series)")
        if differences:
            found.append(WarningItem(
                "unfair", f"{name} and the base {base_name} differ in {'; '.join(differences)}. "
                f"A change can come from that difference rather than from the program; "
                f"compare results from the same machine and settings."))
        if a.program.same_build(b.program):
            found.append(WarningItem(
                "same_program", f"{name} ran the same program as the base {base_name} (same "
                f"build ID or sha256): any change is the machine's noise or its settings, not "
                f"the build."))
    return found


def compare(names: Sequence[str], loaded: Sequence[Results], threshold: float) -> Comparison:
    rows = compare_rows(loaded[0], loaded[1:], names[1:], threshold)
    return Comparison(list(names), list(loaded), threshold, rows,
                      context_warnings(names, loaded))
