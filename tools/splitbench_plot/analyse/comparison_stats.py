"""The statistics of comparing one result (OTHER) with a base: rows, one overall line, verdicts.

A row is one stage and thread count. Its change is the ratio of OTHER's median speedup to
BASE's, in percent, with a 95% percentile bootstrap interval of that ratio (scipy's
`bootstrap`, each side resampled on its own) and a two-sided Mann-Whitney U p-value.

The overall line is the weighted geometric mean over the compared rows of those median
ratios, each row weighted by the inverse square of its spread (the median absolute
deviation of its log speedups within each side, the two sides' squares averaged): a row
that the machine's noise scatters counts for little, one the runs pin down for much. Its
p-value is a two-sided permutation test over whole runs (scipy's `permutation_test`,
exact when there are few enough arrangements), so that the rows of one run stay together:
they share that run's sequential pass and the machine's state while it ran. The test
measures the same weighting applied to the rows' ranks (overall_statistic), the weights
worked out again for every arrangement, so it keeps its level whatever the rows' noise.
Its 95% interval holds the uniform changes that this test does not reject (a percentile
bootstrap of medians of so few runs is twice as wide as their real scatter).

The overall line and the rows make one family: their p-values are adjusted by Holm's
weighted step-down method, the overall line carrying OVERALL_WEIGHT of the family level
and the rows sharing the rest equally, so that the chance of any false verdict in a
comparison of identical programs stays at most FAMILY_LEVEL. A line is faster or slower
when its adjusted p-value is below FAMILY_LEVEL and its change reaches the threshold; an
overall line so decided has zero outside its interval. Nothing is decided with fewer
than MIN_RUNS runs a side. The resampling is seeded, so the same runs give the same
figures every time.
"""

import math
import statistics
import warnings
from dataclasses import dataclass, field
from collections.abc import Callable, Mapping, Sequence

import numpy as np
import numpy.typing as npt
from scipy.stats import bootstrap, mannwhitneyu, permutation_test, rankdata

from ..stages import PARALLEL, point_order

Array = npt.NDArray[np.float64]

FAMILY_LEVEL = 0.05
CONFIDENCE = 0.95
MIN_RUNS = 5
OVERALL_WEIGHT = 0.8
RESAMPLES = 1999
PERMUTATIONS = 9999
INTERVAL_PERMUTATIONS = 999
BISECTIONS = 7
# Where to look for a uniform change the overall test keeps, as multiples of the estimate.
CENTRES = (1.0, 0.5, 1.5, 0.25, 2.0)
SEED = 5489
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
    """The weighted geometric mean of the rows' median ratios, as a change in percent, and
    a verdict."""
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


def row_order(key: Key) -> tuple[int, int]:
    """Sorts (stage, threads) keys as every table of the tool does."""
    return point_order(key)


def holm_adjusted(p_values: Sequence[float],
                  weights: Sequence[float] | None = None) -> list[float]:
    """Holm's step-down adjusted p-values, in the order given. Taken in order of p / weight,
    each is multiplied by the weight of the hypotheses not yet rejected over its own, kept
    at least as large as the one before it and at most 1. With equal weights (the default)
    the k-th smallest of m is multiplied by m - k + 1."""
    m = len(p_values)
    weight = list(weights) if weights is not None else [1.0] * m
    adjusted = [1.0] * m
    remaining = math.fsum(weight)
    running = 0.0
    for index in sorted(range(m), key=lambda i: p_values[i] / weight[i]):
        running = max(running, min(1.0, remaining / weight[index] * p_values[index]))
        adjusted[index] = running
        remaining -= weight[index]
    return adjusted


def family_weights(rows: int) -> list[float]:
    """The Holm weights of the overall line, then each of `rows` rows."""
    if rows == 0:
        return [1.0]
    return [OVERALL_WEIGHT] + [(1.0 - OVERALL_WEIGHT) / rows] * rows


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
    return [SEED, PARALLEL.index(stage), sum(map(ord, stage)), threads]


def _row_interval(base: list[float], other: list[float],
                  key: Key) -> tuple[float, float]:
    def ratio(o: Array, b: Array, axis: int) -> Array:
        result: Array = np.median(o, axis=axis) / np.median(b, axis=axis)
        return result

    result = bootstrap((np.array(other), np.array(base)), ratio, vectorized=True,
                       paired=False, confidence_level=CONFIDENCE, n_resamples=RESAMPLES,
                       method="percentile", random_state=np.random.default_rng(_row_seed(key)))
    interval = result.confidence_interval
    return percent(float(interval.low)), percent(float(interval.high))


def _matrix(runs: Sequence[Run], keys: list[Key]) -> Array:
    """Rows by runs, NaN where a run lacks a row; runs without any of the rows left out."""
    table = [[float(run[k]) if k in run and _usable(run[k]) else math.nan for k in keys]
             for run in runs]
    table = [line for line in table if not all(math.isnan(v) for v in line)]
    return np.array(table, dtype=float).reshape(len(table), len(keys)).T.copy()


def _log_medians(values: Array) -> Array:
    """Log medians over the runs (last axis); a row with no runs in a resample is NaN."""
    if not np.isnan(values).any():
        result: Array = np.log(np.median(values, axis=-1))
        return result
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        quiet: Array = np.log(np.nanmedian(values, axis=-1))
        return quiet


def _nan_quiet(function: Callable[..., Array], values: Array,
               axis: int = -1) -> Array:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return function(values, axis=axis)


def _spread(values: Array) -> Array:
    """The median absolute deviation over the runs (last axis), NaN left out."""
    if not np.isnan(values).any():
        deviations = np.abs(values - np.median(values, axis=-1, keepdims=True))
        result: Array = np.median(deviations, axis=-1)
        return result
    centre = _nan_quiet(np.nanmedian, values)[..., None]
    return _nan_quiet(np.nanmedian, np.abs(values - centre))


def row_weights(base: Array, other: Array) -> Array:
    """Each row's weight in the overall line (first axis; further axes are batches): the
    inverse of the mean of the two sides' squared spreads of its log speedups, scaled to
    sum to one. A row tied within both sides counts as much as the steadiest row that is
    not, so that one repeated value cannot take all the weight; when every row is tied,
    they weigh alike."""
    spread = (_spread(np.log(base)) ** 2 + _spread(np.log(other)) ** 2) / 2
    steadiest = _nan_quiet(np.nanmin, np.where(spread > 0, spread, np.nan), axis=0)
    floor = np.nan_to_num(steadiest, nan=1.0)[None, ...]
    inverse = 1.0 / np.maximum(np.nan_to_num(spread, nan=np.inf), floor)
    result: Array = inverse / np.sum(inverse, axis=0, keepdims=True)
    return result


def _weighted_log_ratio(base: Array, other: Array) -> Array:
    """The mean over the rows (first axis) of the log ratio of the medians, weighted by
    row_weights."""
    differences = _log_medians(other) - _log_medians(base)
    weights = row_weights(base, other)
    if not np.isnan(differences).any():
        result: Array = np.sum(weights * differences, axis=0)
        return result
    present = ~np.isnan(differences)
    weights = np.where(present, weights, 0.0)
    partial: Array = (np.sum(weights * np.nan_to_num(differences), axis=0)
                      / np.sum(weights, axis=0))
    return partial


def rank_shares(base: Array, other: Array) -> Array:
    """Each run's rank within its row among both sides' runs, as a share of that row's
    runs: base's runs first, then other's. The ranks ignore which side a run came from."""
    pooled = np.concatenate([base, other], axis=1)
    ranks = rankdata(pooled, axis=1, nan_policy="omit")
    result: Array = ranks / np.sum(~np.isnan(pooled), axis=1, keepdims=True)
    return result


def overall_statistic(values: Array, shares: Array, base_index: Array,
                      other_index: Array) -> Array:
    """What the overall line's test measures: the weighted mean over the rows of OTHER's
    mean rank share less BASE's, weighted as the overall line (row_weights). `values` and
    `shares` are rows by runs of both sides; the indices pick each side's runs, with any
    leading batch axes."""
    base, other = values[:, base_index], values[:, other_index]
    weights = row_weights(base, other)
    gap = (_nan_quiet(np.nanmean, shares[:, other_index])
           - _nan_quiet(np.nanmean, shares[:, base_index]))
    present = ~np.isnan(gap)
    weights = np.where(present, weights, 0.0)
    result: Array = np.sum(weights * np.nan_to_num(gap), axis=0) / np.sum(weights, axis=0)
    return result


def overall_p_value(base: Array, other: Array, shift: float = 0.0,
                    permutations: int = PERMUTATIONS) -> float:
    """The two-sided p-value of the overall line's permutation test of a uniform change of
    `shift` in log speedup: OTHER's runs are divided by exp(shift) first."""
    values = np.concatenate([base, other / math.exp(shift)], axis=1)
    shares = rank_shares(values[:, :base.shape[1]], values[:, base.shape[1]:])

    def gap(b: Array, o: Array, axis: int = -1) -> Array:
        return overall_statistic(values, shares, b.astype(int), o.astype(int))

    count = base.shape[1]
    return float(permutation_test((np.arange(count), np.arange(count, values.shape[1])), gap,
                                  vectorized=True, n_resamples=permutations,
                                  alternative="two-sided",
                                  random_state=np.random.default_rng(SEED)).pvalue)


def _bound(base: Array, other: Array, inside: float, step: float) -> float:
    """Where the p-value of a uniform change falls below 1 - CONFIDENCE, going from
    `inside` (a change the test keeps) in the direction of `step`."""
    level = 1.0 - CONFIDENCE
    outside = inside + step
    while overall_p_value(base, other, outside, INTERVAL_PERMUTATIONS) >= level:
        inside, step = outside, 2 * step
        if abs(step) > 8:
            return outside  # runs so few or so scattered that nearly any change fits
        outside = inside + step
    for _ in range(BISECTIONS):
        middle = (inside + outside) / 2
        if overall_p_value(base, other, middle, INTERVAL_PERMUTATIONS) >= level:
            inside = middle
        else:
            outside = middle
    return (inside + outside) / 2


def overall_interval(base: Array, other: Array, change: float,
                     p_value: float) -> tuple[float, float]:
    """The 95% interval of the overall line, in log ratio: the uniform changes of OTHER
    around `change` that the overall line's test does not reject at 1 - CONFIDENCE. No
    change lies inside it exactly when `p_value`, the test's own p-value at no change, is
    at least that level; where the ranks make the kept changes less than one stretch, the
    interval is cut at zero to say so. Where the rows change by unlike amounts, the ranks
    can keep changes that stop short of `change`, the medians' estimate; the interval is
    then widened to reach it."""
    level = 1.0 - CONFIDENCE
    candidates = [change, 0.0] if p_value >= level else [change * f for f in CENTRES]
    kept = [c for c in candidates
            if overall_p_value(base, other, c, INTERVAL_PERMUTATIONS) >= level]
    if not kept:
        return change, change  # no uniform change fits these runs: a point, not a range
    centre = kept[0]
    low = _bound(base, other, centre, -0.01)
    high = _bound(base, other, centre, 0.01)
    if p_value >= level:
        low, high = min(low, 0.0), max(high, 0.0)
    elif low <= 0.0 <= high:
        low, high = (low, min(high, -1e-9)) if change < 0 else (max(low, 1e-9), high)
    return min(low, change), max(high, change)


def _overall_figures(base: Array, other: Array,
                     intervals: bool) -> tuple[float, float | None, float | None, float]:
    """(change, low, high, p-value) of the weighted geometric mean ratio, from whole runs."""
    change = float(_weighted_log_ratio(base, other))
    p_value = overall_p_value(base, other)
    if not intervals:
        return percent(math.exp(change)), None, None, p_value
    low, high = overall_interval(base, other, change, p_value)
    return (percent(math.exp(change)), percent(math.exp(low)), percent(math.exp(high)),
            p_value)


def _word(change: float, p_adjusted: float, threshold: float) -> str:
    if p_adjusted < FAMILY_LEVEL and abs(change) >= threshold:
        return "faster" if change > 0 else "slower"
    return "no change"


def _too_few(base_count: int, other_count: int) -> str:
    return (f"{base_count} and {other_count} runs: fewer than {MIN_RUNS} a side, "
            f"nothing decided")


def compare_runs(base_runs: Sequence[Run], other_runs: Sequence[Run],
                 threshold: float = 2.0, intervals: bool = True) -> Comparison:
    """Compares OTHER's per-run speedups with BASE's.

    Each run is a mapping {(stage, threads): speedup}; values that are not finite and
    positive are left out. Returns the overall line and one RowComparison per key both
    sides have, in row_order, with the keys found on one side only. No verdict depends on
    an interval, so `intervals=False` (for simulations) gives the same verdicts sooner.
    """
    base, other = _samples(base_runs), _samples(other_runs)
    keys = sorted(set(base) & set(other), key=row_order)
    tested = [k for k in keys if len(base[k]) >= MIN_RUNS and len(other[k]) >= MIN_RUNS]

    base_matrix, other_matrix = _matrix(base_runs, tested), _matrix(other_runs, tested)
    overall_counts = base_matrix.shape[1], other_matrix.shape[1]
    row_p = {k: float(mannwhitneyu(other[k], base[k], alternative="two-sided").pvalue)
             for k in tested}
    if tested:
        change, low, high, overall_p = _overall_figures(base_matrix, other_matrix,
                                                        intervals)
        adjusted = holm_adjusted([overall_p] + [row_p[k] for k in tested],
                                 family_weights(len(tested)))
    else:
        untested = _matrix(base_runs, keys), _matrix(other_runs, keys)
        overall_counts = untested[0].shape[1], untested[1].shape[1]
        change = percent(math.exp(float(_weighted_log_ratio(*untested)))) if keys \
            else math.nan
        adjusted = []

    rows = []
    for key in keys:
        base_median, median = statistics.median(base[key]), statistics.median(other[key])
        row_change = percent(median / base_median)
        counts = len(base[key]), len(other[key])
        if key in row_p:
            row_low, row_high = (_row_interval(base[key], other[key], key)
                                 if intervals else (None, None))
            p_adjusted = adjusted[1 + tested.index(key)]
            rows.append(RowComparison(key[0], key[1], *counts, base_median, median, row_change,
                                      row_low, row_high, row_p[key], p_adjusted,
                                      _word(row_change, p_adjusted, threshold)))
        else:
            rows.append(RowComparison(key[0], key[1], *counts, base_median, median, row_change,
                                      None, None, None, None, "too few runs",
                                      _too_few(*counts)))

    if tested:
        overall = OverallComparison(change, low, high, overall_p, adjusted[0], len(tested),
                                    *overall_counts, _word(change, adjusted[0], threshold))
    else:
        overall = OverallComparison(change, None, None, None, None, 0, *overall_counts,
                                    "too few runs",
                                    "no row has " + f"{MIN_RUNS} runs a side: nothing decided")
    return Comparison(overall, rows, sorted(set(base) - set(other), key=row_order),
                      sorted(set(other) - set(base), key=row_order), threshold)


def smallest_p_value(base_runs: int, other_runs: int) -> float:
    """The smallest two-sided Mann-Whitney p-value scipy gives for these sample sizes: the
    samples apart, each side's values distinct or all tied (ties shrink the variance of
    the normal approximation, which scipy uses whenever there are ties or over 8 runs)."""
    apart = mannwhitneyu(np.arange(other_runs) + other_runs + base_runs,
                         np.arange(base_runs), alternative="two-sided").pvalue
    tied = mannwhitneyu(np.ones(other_runs), np.zeros(base_runs), alternative="two-sided").pvalue
    return float(min(apart, tied))


def smallest_overall_p(base_runs: int, other_runs: int) -> float:
    """The smallest two-sided p-value of the overall line's permutation test: 2 over the
    number of ways to split the runs into the two sides where those are few enough to try
    them all, else 2 over PERMUTATIONS + 1."""
    arrangements = math.comb(base_runs + other_runs, base_runs)
    return min(1.0, 2 / arrangements if arrangements <= PERMUTATIONS
               else 2 / (PERMUTATIONS + 1))


def smallest_adjusted_p(runs: int, rows: int) -> tuple[float, float]:
    """The smallest adjusted p-values (overall line, a row) reachable with `runs` runs a
    side and `rows` tested rows. The overall line's p is divided by its weight,
    OVERALL_WEIGHT; a row, at best tested once the overall line is decided, has its p
    multiplied by the number of rows, and never falls below the overall line's adjusted
    value. A verdict needs the value below FAMILY_LEVEL."""
    overall = min(1.0, smallest_overall_p(runs, runs) / OVERALL_WEIGHT)
    return overall, max(overall, min(1.0, rows * smallest_p_value(runs, runs)))
