"""The statistics of comparing one result (OTHER) with a base: rows, the curve's line,
verdicts.

A row is one stage and thread count. Its change is the ratio of OTHER's median speedup to
BASE's, in percent, with a 95% percentile bootstrap interval of that ratio (scipy's
`bootstrap`, each side resampled on its own). Where the two programs ran in the same
rounds of one folder, the change is the median over the rounds of OTHER's speedup over
BASE's in that round, and its interval a bootstrap of the rounds.

The rows and one pooled line for the curve make one family, tested together by max_t:
each row's standardized rank statistic, the pooled line their sum over its own standard
deviation, all adjusted by step-down maxT over one permutation distribution (whole runs
between the sides, or the programs swapped within rounds), so that the chance of any false
verdict in a comparison of identical programs stays at most FAMILY_LEVEL. A line is
faster or slower when its adjusted p-value is below FAMILY_LEVEL and its change reaches
the threshold in the same direction as its statistic.

The curve's line carries the verdict of the whole comparison: slower when the pooled line
or any row is slower, faster likewise, mixed when rows go both ways, and it names the rows.
Its size is the weighted geometric mean over the rows of their changes, each row weighted
by the inverse square of its spread (the median absolute deviation of its log speedups
within each side, the two sides' squares averaged; of the rounds' log ratios when paired),
with a 95% percentile bootstrap interval of whole runs (of rounds when paired), in
batches. Nothing is decided with fewer than MIN_RUNS runs a side, nor where the design's
smallest reachable p-value is not below FAMILY_LEVEL. The resampling is seeded, so the
same runs give the same figures every time.
"""

import dataclasses
import math
import statistics
import warnings
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt
from scipy.stats import bootstrap

from ..number_text import figure
from ..stages import BY_KEY, PARALLEL, point_order
from . import max_t
from .warning_checks import ranges

Array = npt.NDArray[np.float64]

FAMILY_LEVEL = 0.05
CONFIDENCE = 0.95
MIN_RUNS = 5
RESAMPLES = 1999
SEED = 5489
VERDICTS = ("faster", "slower", "mixed", "no change", "too few runs")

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
    p_value: float | None  # the row's permutation p-value alone, before adjustment
    p_adjusted: float | None
    verdict: str
    note: str = ""


@dataclass(frozen=True)
class OverallComparison:
    """The curve: the weighted geometric mean of the rows' changes, in percent, the pooled
    line's p-values, and the verdict of the whole family, with where it lies."""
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
    where: str = ""  # 'slower from 6 threads up: -38.0% ... -57.0%'
    design: str = ""  # max_t.WHOLE_RUNS or max_t.PAIRED_ROUNDS
    arrangements: int = 0
    exact: bool = False


@dataclass(frozen=True)
class Comparison:
    """OTHER against BASE: the curve's line, then the rows; keys found on one side only."""
    overall: OverallComparison
    rows: list[RowComparison]
    only_base: list[Key] = field(default_factory=list)
    only_other: list[Key] = field(default_factory=list)
    threshold: float = 2.0

    @property
    def slower(self) -> bool:
        """What a guard against slowdowns reads: the curve's verdict, slower where the
        pooled line or any row is."""
        return self.overall.verdict in ("slower", "mixed")


def row_order(key: Key) -> tuple[int, int]:
    """Sorts (stage, threads) keys as every table of the tool does."""
    return point_order(key)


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


def _batch(rows: int, runs: int) -> int:
    return max(1, max_t.BATCH_VALUES // max(1, rows * runs))


def _row_interval(base: list[float], other: list[float], key: Key) -> tuple[float, float]:
    def ratio(o: Array, b: Array, axis: int) -> Array:
        result: Array = np.median(o, axis=axis) / np.median(b, axis=axis)
        return result

    result = bootstrap((np.array(other), np.array(base)), ratio, vectorized=True,
                       paired=False, confidence_level=CONFIDENCE, n_resamples=RESAMPLES,
                       batch=_batch(1, len(base) + len(other)), method="percentile",
                       random_state=np.random.default_rng(_row_seed(key)))
    interval = result.confidence_interval
    return percent(float(interval.low)), percent(float(interval.high))


def _paired_row_interval(differences: Array, key: Key) -> tuple[float, float]:
    def median(d: Array, axis: int) -> Array:
        result: Array = np.median(d, axis=axis)
        return result

    result = bootstrap((differences,), median, vectorized=True, confidence_level=CONFIDENCE,
                       n_resamples=RESAMPLES, batch=_batch(1, len(differences)),
                       method="percentile",
                       random_state=np.random.default_rng(_row_seed(key)))
    interval = result.confidence_interval
    return (percent(math.exp(float(interval.low))), percent(math.exp(float(interval.high))))


def _matrix(runs: Sequence[Run], keys: list[Key], keep_empty: bool = False) -> Array:
    """Rows by runs, NaN where a run lacks a row; runs without any of the rows left out
    unless `keep_empty`."""
    table = [[float(run[k]) if k in run and _usable(run[k]) else math.nan for k in keys]
             for run in runs]
    if not keep_empty:
        table = [line for line in table if not all(math.isnan(v) for v in line)]
    return np.array(table, dtype=float).reshape(len(table), len(keys)).T.copy()


def _nan_quiet(function: Callable[..., Array], values: Array, axis: int = -1) -> Array:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return function(values, axis=axis)


def _log_medians(values: Array) -> Array:
    """Log medians over the runs (last axis); a row with no runs in a resample is NaN."""
    if not np.isnan(values).any():
        result: Array = np.log(np.median(values, axis=-1))
        return result
    return np.log(_nan_quiet(np.nanmedian, values))


def _spread(values: Array) -> Array:
    """The median absolute deviation over the runs (last axis), NaN left out."""
    if not np.isnan(values).any():
        deviations = np.abs(values - np.median(values, axis=-1, keepdims=True))
        result: Array = np.median(deviations, axis=-1)
        return result
    centre = _nan_quiet(np.nanmedian, values)[..., None]
    return _nan_quiet(np.nanmedian, np.abs(values - centre))


def _inverse_square_weights(spread: Array) -> Array:
    """Weights over the rows (first axis) from their squared spreads, summing to one. A
    row without spread counts as much as the steadiest row that has one, so that one
    repeated value cannot take all the weight; when no row has, they weigh alike."""
    steadiest = _nan_quiet(np.nanmin, np.where(spread > 0, spread, np.nan), axis=0)
    floor = np.nan_to_num(steadiest, nan=1.0)[None, ...]
    inverse = 1.0 / np.maximum(np.nan_to_num(spread, nan=np.inf), floor)
    result: Array = inverse / np.sum(inverse, axis=0, keepdims=True)
    return result


def row_weights(base: Array, other: Array) -> Array:
    """Each row's weight in the curve's change (first axis; further axes are batches): the
    inverse of the mean of the two sides' squared spreads of its log speedups."""
    return _inverse_square_weights((_spread(np.log(base)) ** 2
                                    + _spread(np.log(other)) ** 2) / 2)


def _weighted_mean(changes: Array, weights: Array) -> Array:
    present = ~np.isnan(changes)
    weights = np.where(present, weights, 0.0)
    result: Array = (np.sum(weights * np.nan_to_num(changes), axis=0)
                     / np.sum(weights, axis=0))
    return result


def weighted_log_ratio(base: Array, other: Array) -> Array:
    """The mean over the rows (first axis) of the log ratio of the medians, weighted by
    row_weights."""
    return _weighted_mean(_log_medians(other) - _log_medians(base), row_weights(base, other))


def paired_log_ratio(differences: Array) -> Array:
    """The mean over the rows (first axis) of the rounds' median log ratio, weighted by
    the inverse square of the rounds' spread."""
    centre = (np.median(differences, axis=-1) if not np.isnan(differences).any()
              else _nan_quiet(np.nanmedian, differences))
    return _weighted_mean(centre, _inverse_square_weights(_spread(differences) ** 2))


def _resampled(count: int, total: int, rng: np.random.Generator) -> npt.NDArray[np.intp]:
    return rng.integers(0, total, size=(count, total))


def curve_interval(base: Array, other: Array, paired: bool) -> tuple[float, float]:
    """The 95% percentile bootstrap interval of the curve's change in log ratio: whole
    runs resampled within each side, or whole rounds."""
    rng = np.random.default_rng(SEED)
    rows, runs = base.shape[0], base.shape[1] + other.shape[1]
    size = _batch(rows, runs)
    estimates: list[Array] = []
    for start in range(0, RESAMPLES, size):
        count = min(size, RESAMPLES - start)
        if paired:
            picked = _resampled(count, base.shape[1], rng)
            differences = np.log(other[:, picked]) - np.log(base[:, picked])
            estimates.append(paired_log_ratio(differences))
        else:
            base_pick = _resampled(count, base.shape[1], rng)
            other_pick = _resampled(count, other.shape[1], rng)
            estimates.append(weighted_log_ratio(base[:, base_pick], other[:, other_pick]))
    every = np.concatenate(estimates)
    every = every[~np.isnan(every)]
    tail = (1 - CONFIDENCE) / 2 * 100
    low, high = np.percentile(every, [tail, 100 - tail])
    return float(low), float(high)


def _word(change: float, statistic: float, p_adjusted: float, threshold: float) -> str:
    if (p_adjusted < FAMILY_LEVEL and abs(change) >= threshold
            and (change > 0) == (statistic > 0)):
        return "faster" if change > 0 else "slower"
    return "no change"


def _too_few(base_count: int, other_count: int) -> str:
    return (f"{base_count} and {other_count} runs: fewer than {MIN_RUNS} a side, "
            f"nothing decided")


def _span(changes: Sequence[float]) -> str:
    nearest, farthest = min(changes, key=abs), max(changes, key=abs)
    if len(changes) == 1:
        return f"{figure(nearest, '+.1f')}%"
    return f"{figure(nearest, '+.1f')}% … {figure(farthest, '+.1f')}%"


def _place(stage: str, threads: list[int], tested: list[int]) -> str:
    """Where in a stage's rows: 'from 6 threads up', 'at 2-3 threads', 'at every thread
    count', 'for the OpenMP team of 15'."""
    if BY_KEY[stage].team:
        return (f"for the {BY_KEY[stage].display} team of {ranges(threads)}"
                if len(threads) == 1 else
                f"for the {BY_KEY[stage].display} teams of {ranges(threads)}")
    if threads == tested:
        return "at every thread count"
    if threads == [t for t in tested if t >= threads[0]] and len(threads) > 1:
        return f"from {threads[0]} threads up"
    return f"at {ranges(threads)} thread" + ("" if threads == [1] else "s")


def where(direction: str, rows: Sequence[RowComparison], tested: Sequence[Key],
          curve_change: float) -> str:
    """'slower from 6 threads up: -38.0% … -57.0%', or 'slower: -4.1% over the curve'
    when no row alone is."""
    named = [row for row in rows if row.verdict == direction]
    if not named:
        return f"{direction}: {figure(curve_change, '+.1f')}% over the curve"
    parts = []
    for stage in PARALLEL:
        threads = [row.threads for row in named if row.stage == stage]
        if threads:
            parts.append(_place(stage, threads, [t for s, t in tested if s == stage]))
    return f"{direction} {' and '.join(parts)}: {_span([row.change for row in named])}"


def curve_verdict(pooled: str, rows: Sequence[RowComparison], tested: Sequence[Key],
                  change: float) -> tuple[str, str]:
    """The verdict of the whole family and where it lies."""
    slower = pooled == "slower" or any(row.verdict == "slower" for row in rows)
    faster = pooled == "faster" or any(row.verdict == "faster" for row in rows)
    if slower and faster:
        return "mixed", "; ".join(where(d, rows, tested, change) for d in ("slower", "faster"))
    for direction, found in (("slower", slower), ("faster", faster)):
        if found:
            return direction, where(direction, rows, tested, change)
    return "no change", ""


def _aligned(base_runs: Sequence[Run], other_runs: Sequence[Run],
             keys: list[Key]) -> tuple[Array, Array]:
    """The rounds both sides have a tested row in, as two matrices of rows by rounds."""
    base, other = _matrix(base_runs, keys, True), _matrix(other_runs, keys, True)
    both = ~np.isnan(base) & ~np.isnan(other)
    kept = np.any(both, axis=0)
    base, other = np.where(both, base, np.nan), np.where(both, other, np.nan)
    return base[:, kept], other[:, kept]


def paired_rounds_usable(rounds: int) -> bool:
    """Whether sign flips of this many rounds can reach FAMILY_LEVEL at all."""
    return max_t.smallest_p(max_t.PAIRED_ROUNDS, rounds, rounds) < FAMILY_LEVEL


def compare_runs(base_runs: Sequence[Run], other_runs: Sequence[Run],
                 threshold: float = 2.0, intervals: bool = True,
                 paired: bool = False) -> Comparison:
    """Compares OTHER's per-run speedups with BASE's.

    Each run is a mapping {(stage, threads): speedup}; values that are not finite and
    positive are left out. With `paired`, base_runs[i] and other_runs[i] ran in the same
    round: the rounds are paired where there are enough of them to reach a verdict.
    Returns the curve's line and one RowComparison per key both sides have, in row_order,
    with the keys found on one side only. No verdict depends on an interval, so
    `intervals=False` (for simulations) gives the same verdicts sooner.
    """
    base, other = _samples(base_runs), _samples(other_runs)
    keys = sorted(set(base) & set(other), key=row_order)
    tested = [k for k in keys if len(base[k]) >= MIN_RUNS and len(other[k]) >= MIN_RUNS]
    only = (sorted(set(base) - set(other), key=row_order),
            sorted(set(other) - set(base), key=row_order))

    pairs: tuple[Array, Array] | None = None
    if paired and tested and len(base_runs) == len(other_runs):
        pairs = _aligned(base_runs, other_runs, tested)
        counts = np.sum(~np.isnan(pairs[0]), axis=1)
        tested = [k for k, n in zip(tested, counts) if n >= MIN_RUNS]
        if not tested or not paired_rounds_usable(pairs[0].shape[1]):
            pairs = None
        else:
            pairs = _aligned(base_runs, other_runs, tested)
    if pairs is None:
        tested = [k for k in keys if len(base[k]) >= MIN_RUNS and len(other[k]) >= MIN_RUNS]
    if not tested:
        untested = _matrix(base_runs, keys), _matrix(other_runs, keys)
        change = percent(math.exp(float(weighted_log_ratio(*untested)))) if keys \
            else math.nan
        rows = [_untested_row(key, base[key], other[key]) for key in keys]
        overall = OverallComparison(change, None, None, None, None, 0, untested[0].shape[1],
                                    untested[1].shape[1], "too few runs",
                                    f"no row has {MIN_RUNS} runs a side: nothing decided")
        return Comparison(overall, rows, *only, threshold)

    if pairs is not None:
        base_matrix, other_matrix = pairs
        family = max_t.paired_rounds(base_matrix, other_matrix)
        log_change = float(paired_log_ratio(np.log(other_matrix) - np.log(base_matrix)))
    else:
        base_matrix, other_matrix = _matrix(base_runs, tested), _matrix(other_runs, tested)
        family = max_t.whole_runs(base_matrix, other_matrix)
        log_change = float(weighted_log_ratio(base_matrix, other_matrix))
    counts = base_matrix.shape[1], other_matrix.shape[1]
    floor = max_t.smallest_p(family.design, counts[0], counts[1])

    rows = []
    for key in keys:
        if key not in tested:
            rows.append(_untested_row(key, base[key], other[key]))
            continue
        index = tested.index(key)
        base_median, median = statistics.median(base[key]), statistics.median(other[key])
        row_counts = len(base[key]), len(other[key])
        if pairs is not None:
            differences = np.log(other_matrix[index]) - np.log(base_matrix[index])
            differences = differences[~np.isnan(differences)]
            row_change = percent(math.exp(float(np.median(differences))))
            row_counts = len(differences), len(differences)
            low_high = (_paired_row_interval(differences, key) if intervals
                        else (None, None))
        else:
            row_change = percent(median / base_median)
            low_high = (_row_interval(base[key], other[key], key) if intervals
                        else (None, None))
        p_adjusted = family.p_adjusted[index]
        verdict = _word(row_change, family.statistics[index], p_adjusted, threshold)
        rows.append(RowComparison(key[0], key[1], *row_counts, base_median, median,
                                  row_change, *low_high, family.p_values[index], p_adjusted,
                                  verdict))

    change = percent(math.exp(log_change))
    low, high = None, None
    if intervals:
        interval = curve_interval(base_matrix, other_matrix, pairs is not None)
        low, high = percent(math.exp(interval[0])), percent(math.exp(interval[1]))
    pooled_p = family.p_adjusted[-1]
    pooled = _word(change, family.statistics[-1], pooled_p, threshold)
    verdict, place = curve_verdict(pooled, [r for r in rows if r.verdict != "too few runs"],
                                   tested, change)
    note = ""
    if floor >= FAMILY_LEVEL:
        verdict, place = "too few runs", ""
        note = (f"{counts[0]} and {counts[1]} runs: no p-value below {floor:.3g} is "
                f"reachable, nothing decided")
        rows = [row if row.verdict == "too few runs" else
                dataclasses.replace(row, verdict="too few runs", note=note) for row in rows]
    overall = OverallComparison(change, low, high, family.p_values[-1], pooled_p, len(tested),
                                counts[0], counts[1], verdict, note, place, family.design,
                                family.arrangements, family.exact)
    return Comparison(overall, rows, *only, threshold)


def _untested_row(key: Key, base: list[float], other: list[float]) -> RowComparison:
    base_median, median = statistics.median(base), statistics.median(other)
    counts = len(base), len(other)
    return RowComparison(key[0], key[1], *counts, base_median, median,
                         percent(median / base_median), None, None, None, None,
                         "too few runs", _too_few(*counts))


def smallest_adjusted_p(runs: int, paired: bool = False) -> float:
    """The smallest adjusted p-value any line can reach with `runs` runs a side (rounds
    when paired), whatever the number of rows: a verdict needs it below FAMILY_LEVEL."""
    design = max_t.PAIRED_ROUNDS if paired else max_t.WHOLE_RUNS
    return max_t.smallest_p(design, runs, runs)
