"""The statistics of comparing one result (OTHER) with a base: two answers, each a curve's
line over its rows, with verdicts.

Speed asks whether OTHER is slower: its rows are the pass times, one per pass that a
figure rests on (the sequential pass, every std::thread count, the OpenMP team), in
nanoseconds per element. Scaling asks whether it scales worse: its rows are the speedups
of the parallel passes. A row's change is the ratio of OTHER's median to BASE's, in
percent (of the time for speed, where more is slower; of the speedup for scaling, where
less is), with a 95% percentile bootstrap interval of that ratio (scipy's `bootstrap`, each
side resampled on its own). Where the two programs ran in the same rounds of one folder,
the change is the median over the rounds of OTHER's value over BASE's in that round, and
its interval a bootstrap of the rounds.

Every row of both answers and one pooled line per answer make one family, tested together
by max_t: each row's standardized rank statistic, each pooled line the sum of its answer's
rows over that sum's own standard deviation, all adjusted by step-down maxT over one
permutation distribution (whole runs between the sides, or the programs swapped within
rounds), so that the chance of any false verdict, on either answer, in a comparison of
identical programs stays at most FAMILY_LEVEL. One maxT over both answers rather than a
split of the level: a pass time and the speedups over it move together, and the
permutations see how much, where a split pays for both answers as if they were apart. A
line is faster or slower when its adjusted p-value is below FAMILY_LEVEL and its change
reaches the threshold (as a ratio, either way) in the same direction as its statistic.

An answer's curve line carries its verdict: slower when its pooled line or any of its rows
is slower, faster likewise, mixed when rows go both ways, and it names the rows. Its size
is the size where the change is: the geometric mean of the changes of the rows it names
(of every row of the answer when it names none), each row counting once, with a 95%
percentile bootstrap interval of whole runs (of rounds when paired), in batches. Nothing
is decided with fewer than MIN_RUNS runs a side, nor where the family's smallest reachable
adjusted p-value (its floor, from the pooled runs alone) is not below the level. Rounds
fewer than PAIRED_LEAST are compared as whole runs. The resampling is seeded, so the same
runs give the same figures every time.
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
from ..stages import BY_KEY, STAGES, point_order
from . import max_t
from .warning_checks import ranges

Array = npt.NDArray[np.float64]

FAMILY_LEVEL = 0.05
CONFIDENCE = 0.95
MIN_RUNS = 5
PAIRED_LEAST = 10  # rounds: fewer are compared as whole runs (paired_rounds_usable)
RESAMPLES = 1999
SEED = 5489
VERDICTS = ("faster", "slower", "mixed", "no change", "too few runs")
SPEED, SCALING = "speed", "scaling"
KINDS = (SPEED, SCALING)  # the order of the answers in every table
# Whether more of a kind's value is better: a speedup is, a pass time is not.
BETTER_UP = {SPEED: False, SCALING: True}

Key = tuple[str, int]  # (stage, threads)
Run = Mapping[Key, float]
Line = tuple[str, str, int]  # (kind, stage, threads)


@dataclass(frozen=True)
class RowComparison:
    """One stage and thread count of one answer: medians, change and its interval in
    percent, verdict. For speed the medians are pass times in ns per element and the
    change is the time's (positive: slower); for scaling, speedups and theirs."""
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
    kind: str = SCALING


@dataclass(frozen=True)
class OverallComparison:
    """An answer's curve: the geometric mean of the changes of the rows it names (of every
    row when it names none), in percent, its pooled line's p-values, and the verdict of its
    rows and pooled line, with where it lies."""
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
    kind: str = SCALING
    sized: int = 0  # the rows the change is taken over
    every: bool = False  # the verdict names every tested row of the answer
    undecided: int = 0  # tested rows that cannot reach the level beside the family's others


@dataclass(frozen=True)
class Answer:
    """One answer of a comparison: its curve's line and its rows."""
    overall: OverallComparison
    rows: list[RowComparison]

    @property
    def slower(self) -> bool:
        return self.overall.verdict in ("slower", "mixed")

    @property
    def decided(self) -> bool:
        """Whether the answer says something a guard can act on: slower or mixed, or faster
        or no change where every tested row could have been found changed (a row that
        could not may hide a slowdown)."""
        overall = self.overall
        return bool(self.rows) and overall.verdict != "too few runs" and (
            overall.verdict in ("slower", "mixed") or not overall.undecided)


@dataclass(frozen=True)
class Comparison:
    """OTHER against BASE: the scaling curve's line and rows, the speed answer where pass
    times were given, and the keys found on one side only (of the speedups)."""
    overall: OverallComparison
    rows: list[RowComparison]
    only_base: list[Key] = field(default_factory=list)
    only_other: list[Key] = field(default_factory=list)
    threshold: float = 2.0
    speed: Answer | None = None

    @property
    def scaling(self) -> Answer:
        return Answer(self.overall, self.rows)

    @property
    def answers(self) -> list[Answer]:
        """Speed first where it was measured, then scaling."""
        return ([self.speed] if self.speed is not None else []) + [self.scaling]

    @property
    def slower(self) -> bool:
        """What a guard against slowdowns reads: slower or mixed on either answer."""
        return any(answer.slower for answer in self.answers)


def row_order(key: Key) -> tuple[int, int]:
    """Sorts (stage, threads) keys as every table of the tool does."""
    return point_order(key)


def line_order(line: Line) -> tuple[int, int, int]:
    return (KINDS.index(line[0]), *point_order(line[1:]))


def percent(ratio: float) -> float:
    """A ratio as a change in percent."""
    return (ratio - 1.0) * 100.0


def _usable(value: float) -> bool:
    return isinstance(value, (int, float)) and math.isfinite(value) and value > 0


def _lines(speedups: Run, times: Run | None) -> dict[Line, float]:
    """One run's values by line, each as measured (a speedup, a time)."""
    values: dict[Line, float] = {(SCALING, *key): v for key, v in speedups.items()}
    values.update({(SPEED, *key): v for key, v in (times or {}).items()})
    return values


def _samples(runs: Sequence[Mapping[Line, float]]) -> dict[Line, list[float]]:
    samples: dict[Line, list[float]] = {}
    for run in runs:
        for key, value in run.items():
            if _usable(value):
                samples.setdefault(key, []).append(float(value))
    return samples


def _row_seed(line: Line) -> list[int]:
    kind, stage, threads = line
    return [SEED, KINDS.index(kind), [s.key for s in STAGES].index(stage),
            sum(map(ord, stage)), threads]


def _batch(rows: int, runs: int) -> int:
    return max(1, max_t.BATCH_VALUES // max(1, rows * runs))


def _row_interval(base: list[float], other: list[float], line: Line) -> tuple[float, float]:
    def ratio(o: Array, b: Array, axis: int) -> Array:
        result: Array = np.median(o, axis=axis) / np.median(b, axis=axis)
        return result

    result = bootstrap((np.array(other), np.array(base)), ratio, vectorized=True,
                       paired=False, confidence_level=CONFIDENCE, n_resamples=RESAMPLES,
                       batch=_batch(1, len(base) + len(other)), method="percentile",
                       random_state=np.random.default_rng(_row_seed(line)))
    interval = result.confidence_interval
    return percent(float(interval.low)), percent(float(interval.high))


def _paired_row_interval(differences: Array, line: Line) -> tuple[float, float]:
    def median(d: Array, axis: int) -> Array:
        result: Array = np.median(d, axis=axis)
        return result

    result = bootstrap((differences,), median, vectorized=True, confidence_level=CONFIDENCE,
                       n_resamples=RESAMPLES, batch=_batch(1, len(differences)),
                       method="percentile",
                       random_state=np.random.default_rng(_row_seed(line)))
    interval = result.confidence_interval
    return (percent(math.exp(float(interval.low))), percent(math.exp(float(interval.high))))


def _matrix(runs: Sequence[Mapping[Line, float]], keys: list[Line],
            keep_empty: bool = False) -> Array:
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


def _row_mean(changes: Array) -> Array:
    """The mean over the rows (first axis), each row that has a value counting once."""
    return _nan_quiet(np.nanmean, changes, axis=0)


def mean_log_ratio(base: Array, other: Array) -> Array:
    """The mean over the rows (first axis) of the log ratio of OTHER's median to BASE's."""
    return _row_mean(_log_medians(other) - _log_medians(base))


def paired_mean_log_ratio(differences: Array) -> Array:
    """The mean over the rows (first axis) of the rounds' median log ratio."""
    centre = (np.median(differences, axis=-1) if not np.isnan(differences).any()
              else _nan_quiet(np.nanmedian, differences))
    return _row_mean(centre)


def _resampled(count: int, total: int, rng: np.random.Generator) -> npt.NDArray[np.intp]:
    return rng.integers(0, total, size=(count, total))


def curve_interval(base: Array, other: Array, paired: bool) -> tuple[float, float]:
    """The 95% percentile bootstrap interval of the mean log ratio over the rows of the
    matrices: whole runs resampled within each side, or whole rounds."""
    rng = np.random.default_rng(SEED)
    rows, runs = base.shape[0], base.shape[1] + other.shape[1]
    size = _batch(rows, runs)
    estimates: list[Array] = []
    for start in range(0, RESAMPLES, size):
        count = min(size, RESAMPLES - start)
        if paired:
            picked = _resampled(count, base.shape[1], rng)
            differences = np.log(other[:, picked]) - np.log(base[:, picked])
            estimates.append(paired_mean_log_ratio(differences))
        else:
            base_pick = _resampled(count, base.shape[1], rng)
            other_pick = _resampled(count, other.shape[1], rng)
            estimates.append(mean_log_ratio(base[:, base_pick], other[:, other_pick]))
    every = np.concatenate(estimates)
    every = every[~np.isnan(every)]
    tail = (1 - CONFIDENCE) / 2 * 100
    low, high = np.percentile(every, [tail, 100 - tail])
    return float(low), float(high)


def reaches(change: float, threshold: float) -> bool:
    """Whether a change in percent is at least `threshold` percent either way, as a ratio:
    1.02 or more, or 1 / 1.02 or less, for 2%, so that a time 30% longer and a speedup
    23% lower, the same ratio, count alike."""
    return abs(math.log1p(change / 100)) >= math.log1p(threshold / 100) * (1 - 1e-12)


def _word(kind: str, change: float, statistic: float, p_adjusted: float,
          threshold: float, level: float) -> str:
    """faster or slower for a line whose adjusted p-value and change reach the level and
    the threshold, the change pointing the way of its statistic (which is larger the
    better OTHER does); else no change."""
    better = change > 0 if BETTER_UP[kind] else change < 0
    if p_adjusted < level and reaches(change, threshold) and better == (statistic > 0):
        return "faster" if better else "slower"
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
    count', 'for the OpenMP team of 15', 'in the sequential pass'."""
    if not BY_KEY[stage].parallel:
        return f"in the {BY_KEY[stage].display} pass"
    if BY_KEY[stage].team:
        return (f"for the {BY_KEY[stage].display} team of {ranges(threads)}"
                if len(threads) == 1 else
                f"for the {BY_KEY[stage].display} teams of {ranges(threads)}")
    if threads == tested:
        return "at every thread count"
    if threads == [t for t in tested if t >= threads[0]] and len(threads) > 1:
        return f"from {threads[0]} threads up"
    return f"at {ranges(threads)} thread" + ("" if threads == [1] else "s")


def place_of(rows: Sequence[RowComparison], tested: Sequence[Key]) -> str:
    """Where the rows lie among the tested ones: 'in every pass' for every row of speed,
    else each stage's place, joined by 'and'."""
    if rows and rows[0].kind == SPEED and len(rows) == len(tested):
        return "in every pass"
    parts = []
    for one in STAGES:
        threads = [row.threads for row in rows if row.stage == one.key]
        if threads:
            parts.append(_place(one.key, threads, [t for s, t in tested if s == one.key]))
    return " and ".join(parts)


def where(direction: str, rows: Sequence[RowComparison], tested: Sequence[Key],
          curve_change: float) -> str:
    """'slower from 6 threads up: -38.0% … -57.0%', or 'slower: -4.1% over the curve'
    ('over the passes' for speed) when no row alone is."""
    named = [row for row in rows if row.verdict == direction]
    if not named:
        whole = "the passes" if rows and rows[0].kind == SPEED else "the curve"
        return f"{direction}: {figure(curve_change, '+.1f')}% over {whole}"
    return f"{direction} {place_of(named, tested)}: {_span([row.change for row in named])}"


def curve_verdict(pooled: str, rows: Sequence[RowComparison], tested: Sequence[Key],
                  change: float) -> tuple[str, str]:
    """The verdict of an answer's rows and pooled line, and where it lies."""
    slower = pooled == "slower" or any(row.verdict == "slower" for row in rows)
    faster = pooled == "faster" or any(row.verdict == "faster" for row in rows)
    if slower and faster:
        return "mixed", "; ".join(where(d, rows, tested, change) for d in ("slower", "faster"))
    for direction, found in (("slower", slower), ("faster", faster)):
        if found:
            return direction, where(direction, rows, tested, change)
    return "no change", ""


def _aligned(base_runs: Sequence[Mapping[Line, float]], other_runs: Sequence[Mapping[Line, float]],
             keys: list[Line]) -> tuple[Array, Array]:
    """The rounds both sides have a tested row in, as two matrices of rows by rounds."""
    base, other = _matrix(base_runs, keys, True), _matrix(other_runs, keys, True)
    both = ~np.isnan(base) & ~np.isnan(other)
    kept = np.any(both, axis=0)
    base, other = np.where(both, base, np.nan), np.where(both, other, np.nan)
    return base[:, kept], other[:, kept]


def paired_rounds_usable(rounds: int) -> bool:
    """Whether the rounds are enough to be compared as paired rounds: fewer than
    PAIRED_LEAST give so few sign flips (2^rounds) that, over a family of many lines, one
    line wholly apart can rarely stand out, where whole runs of the same rounds still can."""
    return rounds >= PAIRED_LEAST


def _better_up(lines: Sequence[Line], values: Array) -> Array:
    """The values with each speed row turned over, so that more is better in every row, as
    the family's statistics read them."""
    turned = np.array([not BETTER_UP[line[0]] for line in lines])
    result: Array = np.where(turned[:, None], 1.0 / values, values)
    return result


@dataclass(frozen=True)
class _Design:
    """The tested lines and their matrices (rows by runs, as measured), paired or not."""
    lines: list[Line]
    base: Array
    other: Array
    paired: bool


def _design(base_runs: Sequence[Mapping[Line, float]], other_runs: Sequence[Mapping[Line, float]],
            keys: list[Line], base: dict[Line, list[float]], other: dict[Line, list[float]],
            paired: bool) -> _Design:
    tested = [k for k in keys if len(base[k]) >= MIN_RUNS and len(other[k]) >= MIN_RUNS]
    if paired and tested and len(base_runs) == len(other_runs):
        pairs = _aligned(base_runs, other_runs, tested)
        counts = np.sum(~np.isnan(pairs[0]), axis=1)
        rounds = [k for k, n in zip(tested, counts) if n >= MIN_RUNS]
        if rounds:
            pairs = _aligned(base_runs, other_runs, rounds)
            if paired_rounds_usable(pairs[0].shape[1]):
                return _Design(rounds, *pairs, True)
    return _Design(tested, _matrix(base_runs, tested), _matrix(other_runs, tested), False)


def _tested_row(line: Line, design: _Design, base: list[float], other: list[float],
                family: max_t.Family, threshold: float, intervals: bool,
                level: float) -> RowComparison:
    index = design.lines.index(line)
    base_median, median = statistics.median(base), statistics.median(other)
    counts = len(base), len(other)
    if design.paired:
        differences = np.log(design.other[index]) - np.log(design.base[index])
        differences = differences[~np.isnan(differences)]
        change = percent(math.exp(float(np.median(differences))))
        counts = len(differences), len(differences)
        low_high = _paired_row_interval(differences, line) if intervals else (None, None)
    else:
        change = percent(median / base_median)
        low_high = _row_interval(base, other, line) if intervals else (None, None)
    p_adjusted = family.p_adjusted[index]
    verdict = _word(line[0], change, family.statistics[index], p_adjusted, threshold, level)
    note = ""
    if family.floors[index] >= level and p_adjusted >= level:
        verdict = "too few runs"
        note = (f"{counts[0]} and {counts[1]} runs: beside the family's other lines this row "
                f"cannot reach an adjusted p-value below {family.floors[index]:.3g}, nothing "
                f"decided")
    return RowComparison(line[1], line[2], *counts, base_median, median, change, *low_high,
                         family.p_values[index], p_adjusted, verdict, note, kind=line[0])


def _untested_row(line: Line, base: list[float], other: list[float]) -> RowComparison:
    base_median, median = statistics.median(base), statistics.median(other)
    counts = len(base), len(other)
    return RowComparison(line[1], line[2], *counts, base_median, median,
                         percent(median / base_median), None, None, None, None,
                         "too few runs", _too_few(*counts), kind=line[0])


def _curve(kind: str, rows: list[RowComparison], design: _Design, family: max_t.Family,
           threshold: float, intervals: bool, level: float) -> OverallComparison:
    """An answer's curve line from its rows and its pooled line (family line `pooled`)."""
    mine = [index for index, line in enumerate(design.lines) if line[0] == kind]
    tested_keys = [design.lines[i][1:] for i in mine]
    tested_rows = [row for row in rows if row.p_value is not None]
    pooled_index = len(design.lines) + [k for k in KINDS if any(
        line[0] == k for line in design.lines)].index(kind)
    statistic, pooled_p = family.statistics[pooled_index], family.p_adjusted[pooled_index]

    def size(chosen: list[int]) -> tuple[float, float | None, float | None]:
        base, other = design.base[chosen], design.other[chosen]
        if design.paired:
            estimate = float(paired_mean_log_ratio(np.log(other) - np.log(base)))
        else:
            estimate = float(mean_log_ratio(base, other))
        if not intervals:
            return percent(math.exp(estimate)), None, None
        low, high = curve_interval(base, other, design.paired)
        return percent(math.exp(estimate)), percent(math.exp(low)), percent(math.exp(high))

    change = size(mine)
    pooled = (_word(kind, change[0], statistic, pooled_p, threshold, level)
              if family.floors[pooled_index] < level else "no change")
    undecided = sum(1 for row in tested_rows if row.verdict == "too few runs")
    verdict, place = curve_verdict(pooled, [r for r in tested_rows if r.verdict != "too few runs"],
                                   tested_keys, change[0])
    named = [i for i, row in zip(mine, tested_rows) if row.verdict == verdict]
    if verdict in ("slower", "faster") and named and len(named) < len(mine):
        change = size(named)
    note = ""
    if family.floor >= level:
        verdict, place = "too few runs", ""
        note = (f"{design.base.shape[1]} and {design.other.shape[1]} runs: no adjusted "
                f"p-value below {family.floor:.3g} is reachable over the family's "
                f"{len(family.statistics)} lines, nothing decided")
    sized = len(named) if verdict in ("slower", "faster") and named else len(mine)
    return OverallComparison(*change, family.p_values[pooled_index], pooled_p, len(mine),
                             design.base.shape[1], design.other.shape[1], verdict, note,
                             place, family.design, family.arrangements, family.exact, kind,
                             sized, sized == len(mine) and verdict in ("slower", "faster"),
                             undecided)


def _untested_curve(kind: str, keys: list[Line], base_runs: Sequence[Mapping[Line, float]],
                    other_runs: Sequence[Mapping[Line, float]]) -> OverallComparison:
    mine = [k for k in keys if k[0] == kind]
    base, other = _matrix(base_runs, mine), _matrix(other_runs, mine)
    change = percent(math.exp(float(mean_log_ratio(base, other)))) if mine else math.nan
    return OverallComparison(change, None, None, None, None, 0, base.shape[1], other.shape[1],
                             "too few runs",
                             f"no row has {MIN_RUNS} runs a side: nothing decided", kind=kind)


def compare_runs(base_runs: Sequence[Run], other_runs: Sequence[Run],
                 threshold: float = 2.0, intervals: bool = True, paired: bool = False,
                 base_times: Sequence[Run] | None = None,
                 other_times: Sequence[Run] | None = None,
                 level: float = FAMILY_LEVEL) -> Comparison:
    """Compares OTHER's per-run speedups with BASE's, and their pass times where given.

    Each run is a mapping {(stage, threads): speedup}; base_times[i], where given, holds
    the pass times of the same run as base_runs[i]. Values that are not finite and
    positive are left out. With `paired`, base_runs[i] and other_runs[i] ran in the same
    round: the rounds are paired where there are enough of them to reach a verdict.
    Returns the scaling curve's line and one RowComparison per key both sides have, in
    row_order, with the keys found on one side only, and the speed answer where times were
    given. A line is decided at `level` (FAMILY_LEVEL, or a share of it where several
    OTHERs are compared with one base). No verdict depends on an interval, so
    `intervals=False` (for simulations) gives the same verdicts sooner.
    """
    timed = base_times is not None and other_times is not None
    base_lines = [_lines(run, base_times[i] if timed and base_times else None)
                  for i, run in enumerate(base_runs)]
    other_lines = [_lines(run, other_times[i] if timed and other_times else None)
                   for i, run in enumerate(other_runs)]
    base, other = _samples(base_lines), _samples(other_lines)
    keys = sorted(set(base) & set(other), key=line_order)
    speedups = ({k[1:] for k in base if k[0] == SCALING},
                {k[1:] for k in other if k[0] == SCALING})
    only = (sorted(speedups[0] - speedups[1], key=row_order),
            sorted(speedups[1] - speedups[0], key=row_order))
    kinds = [SPEED, SCALING] if timed else [SCALING]

    design = _design(base_lines, other_lines, keys, base, other, paired)
    answers: dict[str, Answer] = {}
    if not design.lines:
        for kind in kinds:
            rows = [_untested_row(k, base[k], other[k]) for k in keys if k[0] == kind]
            answers[kind] = Answer(_untested_curve(kind, keys, base_lines, other_lines), rows)
    else:
        groups = [[i for i, line in enumerate(design.lines) if line[0] == kind]
                  for kind in KINDS]
        groups = [group for group in groups if group]
        turned = (_better_up(design.lines, design.base), _better_up(design.lines, design.other))
        family = (max_t.paired_rounds(*turned, groups) if design.paired
                  else max_t.whole_runs(*turned, groups))
        for kind in kinds:
            rows = [_tested_row(k, design, base[k], other[k], family, threshold, intervals,
                                level)
                    if k in design.lines else _untested_row(k, base[k], other[k])
                    for k in keys if k[0] == kind]
            if not any(line[0] == kind for line in design.lines):
                answers[kind] = Answer(_untested_curve(kind, keys, base_lines, other_lines),
                                       rows)
                continue
            overall = _curve(kind, rows, design, family, threshold, intervals, level)
            if overall.verdict == "too few runs":
                rows = [row if row.verdict == "too few runs" else
                        dataclasses.replace(row, verdict="too few runs", note=overall.note)
                        for row in rows]
            answers[kind] = Answer(overall, rows)
    scaled = answers[SCALING]
    return Comparison(scaled.overall, scaled.rows, *only, threshold, answers.get(SPEED))


def smallest_adjusted_p(runs: int, paired: bool = False) -> float:
    """The smallest adjusted p-value any line can reach with `runs` runs a side (rounds
    when paired), whatever the number of rows: a verdict needs it below FAMILY_LEVEL."""
    design = max_t.PAIRED_ROUNDS if paired else max_t.WHOLE_RUNS
    return max_t.smallest_p(design, runs, runs)
