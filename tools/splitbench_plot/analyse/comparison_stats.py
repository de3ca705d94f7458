"""The statistics of comparing one result (OTHER) with a base: rows, one overall line, verdicts.

A row is one stage and thread count. Its change is the ratio of OTHER's median speedup to
BASE's, in percent, with a 95% percentile bootstrap interval of that ratio (scipy's
`bootstrap`, each side resampled on its own) and a two-sided Mann-Whitney U p-value.

The overall line is the geometric mean over the compared rows of those median ratios. Its
interval is a 95% percentile bootstrap over whole runs, so that the rows of one run stay
together: they share that run's sequential pass and the machine's state while it ran. Its
p-value is a two-sided Mann-Whitney U test on one score per run: the run's mean rank
over the rows (run_scores).

The overall line and the rows make one family: their p-values are adjusted by Holm's
step-down method, so that the chance of any false verdict in a comparison of identical
programs stays at most FAMILY_LEVEL. A row is faster or slower when its adjusted p-value
is below FAMILY_LEVEL and its change reaches the threshold; the overall line when, in
addition, its interval excludes zero. Nothing is decided with fewer than MIN_RUNS runs a
side. The resampling is seeded, so the same runs give the same figures every time.
"""

import math
import statistics
import warnings
from dataclasses import dataclass, field, replace
from typing import Mapping, Sequence

import numpy as np
from scipy.stats import bootstrap, mannwhitneyu, rankdata

FAMILY_LEVEL = 0.05
CONFIDENCE = 0.95
MIN_RUNS = 5
RESAMPLES = 1999
SEED = 5489
STAGES = ("threads", "openmp")
VERDICTS = ("faster", "slower", "no change", "too few runs")

Key = tuple[str, int]
Run = Mapping[Key, float]


@dataclass(frozen=True)
class RowComparison:
    """One stage and thread count: medians, change and its interval in percent, verdict."""
    stage: str
    threads: int
    base_runs: int
    other_runs: int
    base_median: float
    median: float
    change: float
    change_low: float | None
    change_high: float | None
    p_value: float | None
    p_adjusted: float | None
    verdict: str
    note: str = ""


@dataclass(frozen=True)
class OverallComparison:
    """The geometric mean of the rows' median ratios, as a change in percent, and a verdict."""
    change: float
    change_low: float | None
    change_high: float | None
    p_value: float | None
    p_adjusted: float | None
    rows: int
    base_runs: int
    other_runs: int
    verdict: str
    note: str = ""


@dataclass(frozen=True)
class Comparison:
    """OTHER against BASE: the overall line, then the rows; keys found on one side only."""
    overall: OverallComparison
    rows: list[RowComparison]
    only_base: list[Key] = field(default_factory=list)
    only_other: list[Key] = field(default_factory=list)
    threshold: float = 2.0

    @property
    def slower(self) -> bool:
        """What a guard against slowdowns reads: the overall line or any row is slower."""
        return (self.overall.verdict == "slower"
                or any(row.verdict == "slower" for row in self.rows))


def row_order(key: Key) -> tuple[int, str, int]:
    """Sorts (stage, threads): std::thread counts first, then OpenMP teams, then the rest."""
    stage, threads = key
    rank = STAGES.index(stage) if stage in STAGES else len(STAGES)
    return rank, stage, threads


def holm_adjusted(p_values: Sequence[float]) -> list[float]:
    """Holm's step-down adjusted p-values, in the order given: the k-th smallest of m is
    multiplied by m - k + 1, kept at least as large as the one before it and at most 1."""
    m = len(p_values)
    adjusted = [1.0] * m
    running = 0.0
    for rank, index in enumerate(sorted(range(m), key=lambda i: p_values[i])):
        running = max(running, min(1.0, (m - rank) * p_values[index]))
        adjusted[index] = running
    return adjusted


def percent(ratio: float) -> float:
    """A ratio of speedups as a change in percent."""
    return (ratio - 1.0) * 100.0


def _usable(value: float) -> bool:
    return isinstance(value, (int, float)) and math.isfinite(value) and value > 0


def _samples(runs: Sequence[Run]) -> dict[Key, list[float]]:
    samples: dict[Key, list[float]] = {}
    for run in runs:
        for key, value in run.items():
            if _usable(value):
                samples.setdefault(key, []).append(float(value))
    return samples


def _row_seed(key: Key) -> list[int]:
    stage, threads = key
    return [SEED, row_order(key)[0], sum(map(ord, stage)), threads]


def _row_interval(base: list[float], other: list[float],
                  key: Key) -> tuple[float, float]:
    def ratio(o: np.ndarray, b: np.ndarray, axis: int) -> np.ndarray:
        return np.median(o, axis=axis) / np.median(b, axis=axis)

    result = bootstrap((np.array(other), np.array(base)), ratio, vectorized=True,
                       paired=False, confidence_level=CONFIDENCE, n_resamples=RESAMPLES,
                       method="percentile", random_state=np.random.default_rng(_row_seed(key)))
    interval = result.confidence_interval
    return percent(float(interval.low)), percent(float(interval.high))


def _matrix(runs: Sequence[Run], keys: list[Key]) -> np.ndarray:
    """Rows by runs, NaN where a run lacks a row; runs without any of the rows left out."""
    table = [[float(run[k]) if k in run and _usable(run[k]) else math.nan for k in keys]
             for run in runs]
    table = [line for line in table if not all(math.isnan(v) for v in line)]
    return np.array(table, dtype=float).reshape(len(table), len(keys)).T.copy()


def _log_medians(values: np.ndarray) -> np.ndarray:
    """Log medians over the runs (last axis); a row with no runs in a resample is NaN."""
    if not np.isnan(values).any():
        return np.log(np.median(values, axis=-1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.log(np.nanmedian(values, axis=-1))


def _mean_log_ratio(base: np.ndarray, other: np.ndarray) -> np.ndarray:
    """The mean over the rows (first axis) of the log ratio of the medians."""
    differences = _log_medians(other) - _log_medians(base)
    if not np.isnan(differences).any():
        return differences.mean(axis=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(differences, axis=0)


def run_scores(base: np.ndarray, other: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """One score per run, for the overall line's test: the mean over the run's rows of its
    rank within the row among both sides' runs, as a share of that row's runs. Every row
    weighs the same, and a row the machine's noise scattered moves a score no more than
    one ranking can. The ranks ignore which side a run came from, so identical programs
    give exchangeable scores and the rank test on them keeps its level."""
    pooled = np.concatenate([base, other], axis=1)
    ranks = rankdata(pooled, axis=1, nan_policy="omit")
    shares = ranks / np.sum(~np.isnan(pooled), axis=1, keepdims=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        scores = np.nanmean(shares, axis=0)
    return scores[:base.shape[1]], scores[base.shape[1]:]


def _overall_figures(base: np.ndarray, other: np.ndarray) -> tuple[float, float, float, float]:
    """(change, low, high, p-value) of the geometric mean ratio, all from whole runs."""
    def by_index(b: np.ndarray, o: np.ndarray, axis: int = -1) -> np.ndarray:
        return _mean_log_ratio(base[:, b], other[:, o])

    change = percent(math.exp(float(_mean_log_ratio(base, other))))
    interval = bootstrap((np.arange(base.shape[1]), np.arange(other.shape[1])), by_index,
                         vectorized=True, paired=False, confidence_level=CONFIDENCE,
                         n_resamples=RESAMPLES, method="percentile",
                         random_state=np.random.default_rng(SEED)).confidence_interval
    base_scores, other_scores = run_scores(base, other)
    p_value = mannwhitneyu(other_scores, base_scores, alternative="two-sided").pvalue
    return (change, percent(math.exp(float(interval.low))),
            percent(math.exp(float(interval.high))), float(p_value))


def _word(change: float, p_adjusted: float, threshold: float) -> str:
    if p_adjusted < FAMILY_LEVEL and abs(change) >= threshold:
        return "faster" if change > 0 else "slower"
    return "no change"


def _too_few(base_count: int, other_count: int) -> str:
    return (f"{base_count} and {other_count} runs: fewer than {MIN_RUNS} a side, "
            f"nothing decided")


def compare_runs(base_runs: Sequence[Run], other_runs: Sequence[Run],
                 threshold: float = 2.0) -> Comparison:
    """Compares OTHER's per-run speedups with BASE's.

    Each run is a mapping {(stage, threads): speedup}; values that are not finite and
    positive are left out. Returns the overall line and one RowComparison per key both
    sides have, in row_order, with the keys found on one side only.
    """
    base, other = _samples(base_runs), _samples(other_runs)
    keys = sorted(set(base) & set(other), key=row_order)
    tested = [k for k in keys if len(base[k]) >= MIN_RUNS and len(other[k]) >= MIN_RUNS]

    base_matrix, other_matrix = _matrix(base_runs, tested), _matrix(other_runs, tested)
    overall_counts = base_matrix.shape[1], other_matrix.shape[1]
    row_p = {k: float(mannwhitneyu(other[k], base[k], alternative="two-sided").pvalue)
             for k in tested}
    if tested:
        change, low, high, overall_p = _overall_figures(base_matrix, other_matrix)
        adjusted = holm_adjusted([overall_p] + [row_p[k] for k in tested])
    else:
        ratios = [statistics.median(other[k]) / statistics.median(base[k]) for k in keys]
        change = percent(math.exp(sum(map(math.log, ratios)) / len(ratios))) if ratios \
            else math.nan
        adjusted = []

    rows = []
    for key in keys:
        base_median, median = statistics.median(base[key]), statistics.median(other[key])
        row_change = percent(median / base_median)
        counts = len(base[key]), len(other[key])
        if key in row_p:
            row_low, row_high = _row_interval(base[key], other[key], key)
            p_adjusted = adjusted[1 + tested.index(key)]
            rows.append(RowComparison(key[0], key[1], *counts, base_median, median, row_change,
                                      row_low, row_high, row_p[key], p_adjusted,
                                      _word(row_change, p_adjusted, threshold)))
        else:
            rows.append(RowComparison(key[0], key[1], *counts, base_median, median, row_change,
                                      None, None, None, None, "too few runs",
                                      _too_few(*counts)))

    if tested:
        word = _word(change, adjusted[0], threshold)
        if word != "no change" and low <= 0 <= high:
            word = "no change"
        overall = OverallComparison(change, low, high, overall_p, adjusted[0], len(tested),
                                    *overall_counts, word)
    else:
        overall = OverallComparison(change, None, None, None, None, 0, *overall_counts,
                                    "too few runs",
                                    "no row has " + f"{MIN_RUNS} runs a side: nothing decided")
    comparison = Comparison(overall, rows, sorted(set(base) - set(other), key=row_order),
                            sorted(set(other) - set(base), key=row_order), threshold)
    return _undecidable(comparison) if tested else comparison


def _distinct_p_value(base_runs: int, other_runs: int) -> float:
    """The smallest two-sided p-value of samples apart whose values are all distinct, as
    measured speedups are."""
    return float(mannwhitneyu(np.arange(other_runs) + other_runs + base_runs,
                              np.arange(base_runs), alternative="two-sided").pvalue)


def _undecidable(comparison: Comparison) -> Comparison:
    """The comparison as it stands, or, when no line decided anything and no line could
    have, with measured speedups this many runs a side in a family this large: every
    tested line marked as too few runs, with the runs a side a verdict needs."""
    lines: list[OverallComparison | RowComparison] = [comparison.overall, *comparison.rows]
    if any(line.verdict != "no change" for line in lines if line.p_value is not None):
        return comparison
    tested = [line for line in lines if line.p_value is not None]
    family = len(tested)
    floor = min(_distinct_p_value(line.base_runs, line.other_runs) for line in tested)
    if family * floor < FAMILY_LEVEL:
        return comparison
    need = next(n for n in range(MIN_RUNS, 1000)
                if family * _distinct_p_value(n, n) < FAMILY_LEVEL)
    overall = comparison.overall
    note = (f"{overall.base_runs} and {overall.other_runs} runs: with {family} lines in the "
            f"family no verdict can reach p < {FAMILY_LEVEL:g} after Holm's adjustment; "
            f"take {need} runs a side")
    return replace(comparison,
                   overall=replace(overall, verdict="too few runs", note=note),
                   rows=[replace(row, verdict="too few runs", note=note)
                         if row.p_value is not None else row for row in comparison.rows])


def smallest_p_value(base_runs: int, other_runs: int) -> float:
    """The smallest two-sided Mann-Whitney p-value scipy gives for these sample sizes: the
    samples apart, each side's values distinct or all tied (ties shrink the variance of
    the normal approximation, which scipy uses whenever there are ties or over 8 runs)."""
    apart = mannwhitneyu(np.arange(other_runs) + other_runs + base_runs,
                         np.arange(base_runs), alternative="two-sided").pvalue
    tied = mannwhitneyu(np.ones(other_runs), np.zeros(base_runs), alternative="two-sided").pvalue
    return float(min(apart, tied))


def smallest_adjusted_p(runs: int, rows: int) -> float:
    """The smallest adjusted p-value any line can reach with `runs` runs a side and `rows`
    tested rows: Holm multiplies the smallest of the rows + 1 p-values (the overall line is
    one of them) by rows + 1. A verdict needs it below FAMILY_LEVEL."""
    return holm_adjusted([smallest_p_value(runs, runs)] * (rows + 1))[0]
