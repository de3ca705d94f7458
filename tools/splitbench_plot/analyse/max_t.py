"""One permutation distribution for a whole family of lines: the standardized change of
each row and their pooled line, adjusted by the step-down maxT method of Westfall and
Young.

Two designs. Whole runs: OTHER's and BASE's runs are split again between the sides, every
row of a run going with it, so that the rows' correlation within a run is kept. Paired
rounds: each round's OTHER run less its BASE run, per row, and the permutations flip the
sign of whole rounds (the two programs' labels swapped within the round), so that a slow
drift of the machine, shared by the two runs of a round, cancels.

A row's statistic is a rank test, so that a split of runs wholly apart is the most
extreme there is and one disturbed run cannot decide a row. Whole runs: the sum of the
ranks of OTHER's runs among both sides' runs of the row (Mann-Whitney's), centred. Paired
rounds: the sum of the rounds' signed ranks of their absolute differences (Wilcoxon's).
Each is divided by its standard deviation over the arrangements, known from the ranks
alone; a run that lacks a row has no rank in it. The pooled line is the sum of the rows'
standardized statistics over that sum's own standard deviation, from the ranks'
covariance between the rows, so that it is on the rows' scale however much they move
together, and one maximum over the family is fair to every line.

The adjusted p-values are step-down maxT: from the largest statistic down, the share of
arrangements whose largest statistic among that line and the lines below it reaches the
line's own, never below the line before it. The arrangements are all of them where
there are at most EXACT_LIMIT, else the real one and PERMUTATIONS seeded random ones,
drawn in batches of about BATCH_VALUES values, so that memory grows with runs times
rows and not with the number of arrangements.
"""

import itertools
import math
from collections.abc import Callable, Iterator
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt
from scipy.stats import rankdata

Array = npt.NDArray[np.float64]
Indices = npt.NDArray[np.intp]

EXACT_LIMIT = 9999
PERMUTATIONS = 9999
BATCH_VALUES = 2_000_000
SEED = 5489
WHOLE_RUNS = "whole runs"
PAIRED_ROUNDS = "paired rounds"
_TIES = 1e-9


@dataclass(frozen=True)
class Family:
    """The observed statistics (the rows, then the pooled lines), their adjusted p-values,
    and the arrangements they were measured against."""
    statistics: list[float]
    p_values: list[float]  # each line against its own permutation distribution alone
    p_adjusted: list[float]
    arrangements: int
    floors: list[float]  # the smallest adjusted p-value each line can reach
    exact: bool
    design: str

    @property
    def floor(self) -> float:
        """The smallest adjusted p-value any line of the family can reach."""
        return min(self.floors)


def _centred_ranks(values: Array) -> Array:
    """Each value's rank within its row (first axis), ties sharing their mean rank, less
    the row's mean rank; 0 for NaN."""
    ranks = rankdata(values, axis=-1, nan_policy="omit")
    centred = ranks - np.nanmean(ranks, axis=-1, keepdims=True)
    result: Array = np.nan_to_num(centred, nan=0.0)
    return result


Groups = list[list[int]]


@dataclass(frozen=True)
class Scales:
    """Each row's standard deviation over the arrangements, and each group's pooled line:
    its rows and the standard deviation of their sum once each row is so scaled."""
    deviation: Array
    groups: Groups
    pooled: list[float]


def _scales(covariance: Array, groups: Groups | None) -> Scales:
    """From the covariance over the arrangements of the rows' sums: each row's standard
    deviation (1 for a row that never moves), and that of each group's sum of the rows so
    scaled; without groups, one group of every row."""
    deviation = np.sqrt(np.diag(covariance))
    deviation = np.where(deviation > 0, deviation, 1.0)
    scaled = covariance / np.outer(deviation, deviation)
    groups = groups if groups is not None else [list(range(covariance.shape[0]))]
    pooled = [float(np.sum(scaled[np.ix_(group, group)])) for group in groups]
    return Scales(deviation, groups, [math.sqrt(v) if v > 0 else 1.0 for v in pooled])


def _with_pooled(sums: Array, scales: Scales) -> Array:
    """The rows' sums (first axis) over their standard deviations, and each group's pooled
    line, the sum of its rows over its own, appended in the groups' order."""
    rows = sums / scales.deviation[:, None]
    pooled = [np.sum(rows[group], axis=0, keepdims=True) / deviation
              for group, deviation in zip(scales.groups, scales.pooled)]
    result: Array = np.concatenate([rows, *pooled])
    return result


def whole_run_scales(ranks: Array, other_count: int, groups: Groups | None = None) -> Scales:
    """The scales of the sums of `other_count` of the centred ranks (rows by runs), drawn
    without replacement, as one draw of whole runs for every row."""
    total = ranks.shape[1]
    factor = other_count * (total - other_count) / (total * max(total - 1, 1))
    return _scales(factor * (ranks @ ranks.T), groups)


def whole_run_statistics(ranks: Array, other: Indices, scales: Scales) -> Array:
    """ranks: centred ranks, rows by pooled runs; other: (batch, runs) indices of OTHER's
    runs. Returns (rows + groups, batch)."""
    return _with_pooled(np.sum(ranks[:, other], axis=-1), scales)


def signed_ranks(differences: Array) -> Array:
    """Each round's difference's sign times the rank of its absolute value within its row
    (first axis); 0 for NaN and for no difference."""
    ranks = rankdata(np.abs(differences), axis=-1, nan_policy="omit")
    result: Array = np.nan_to_num(np.sign(differences) * ranks, nan=0.0)
    return result


def paired_statistics(ranks: Array, signs: Array, scales: Scales) -> Array:
    """ranks: signed ranks, rows by rounds; signs: (batch, rounds) of +1 and -1. Returns
    (rows + groups, batch)."""
    return _with_pooled(ranks @ signs.T, scales)


def _batch_size(rows: int, runs: int) -> int:
    return max(1, BATCH_VALUES // max(1, rows * runs))


def _splits(total: int, base_count: int, size: int,
            rng: np.random.Generator | None) -> Iterator[tuple[Indices, Indices]]:
    """Batches of (base, other) index arrays: every split, or PERMUTATIONS random ones."""
    if rng is None:
        combinations = itertools.combinations(range(total), base_count)
        while chunk := list(itertools.islice(combinations, size)):
            chosen = np.zeros((len(chunk), total), dtype=bool)
            chosen[np.arange(len(chunk))[:, None], np.array(chunk, dtype=np.intp)] = True
            order = np.argsort(~chosen, axis=1, kind="stable")
            yield order[:, :base_count], order[:, base_count:]
        return
    for start in range(0, PERMUTATIONS, size):
        count = min(size, PERMUTATIONS - start)
        order = np.argsort(rng.random((count, total)), axis=1)
        yield order[:, :base_count], order[:, base_count:]


def _sign_flips(rounds: int, size: int,
                rng: np.random.Generator | None) -> Iterator[Array]:
    """Batches of sign vectors: all 2^rounds, or PERMUTATIONS random ones."""
    if rng is None:
        bits = np.arange(rounds)
        for start in range(0, 2 ** rounds, size):
            numbers = np.arange(start, min(start + size, 2 ** rounds))
            yield 1.0 - 2.0 * ((numbers[:, None] >> bits) & 1)
        return
    for start in range(0, PERMUTATIONS, size):
        count = min(size, PERMUTATIONS - start)
        yield rng.choice(np.array([-1.0, 1.0]), size=(count, rounds))


def _p_values(observed: Array, batches: Callable[[], Iterator[Array]], exact: bool,
              largest: Array, least: float) -> tuple[list[float], list[float], int, list[float]]:
    """For each line, the share of arrangements whose own statistic reaches its absolute
    statistic (its p-value alone), and its step-down maxT adjusted p-value: taking the
    lines from the largest statistic down, the share of arrangements whose largest
    statistic among that line and those below it reaches the line's, never below the
    value of the line before it. Returns those, the number of arrangements, and each
    line's floor: the smallest adjusted p-value it could have were it at `largest`, the
    most extreme value it can take (its runs wholly apart), beside the other lines as they
    move over the arrangements, and at least `least`, its own extreme arrangements' share. The
    floors depend on the pooled runs alone, not on which arrangement is the real one."""
    reach = np.abs(observed) * (1 - _TIES)
    order = np.argsort(-reach, kind="stable")
    lines = observed.shape[0]
    alone = np.zeros(lines, dtype=np.int64)
    family = np.zeros(lines, dtype=np.int64)
    beside = np.zeros(lines, dtype=np.int64)
    arrangements = 0
    for batch in batches():
        size = np.abs(batch)
        alone += np.sum(size >= reach[:, None], axis=1)
        below = np.maximum.accumulate(size[order[::-1]], axis=0)[::-1]
        family[order] += np.sum(below >= reach[order][:, None], axis=1)
        # The largest statistic of the other lines: the second largest where a line is
        # the largest itself.
        top = np.argmax(size, axis=0)
        first = size[top, np.arange(size.shape[1])]
        second = np.partition(size, -2, axis=0)[-2] if lines > 1 else np.zeros_like(first)
        for line in range(lines):
            others = np.where(top == line, second, first)
            beside[line] += np.sum(others >= largest[line] * (1 - _TIES))
        arrangements += batch.shape[1]
    if not exact:  # the real arrangement counts among the random ones
        alone, family, arrangements = alone + 1, family + 1, arrangements + 1
    adjusted = family / arrangements
    adjusted[order] = np.maximum.accumulate(adjusted[order])
    # A line whose runs all hold one value cannot move, and its "no change" is certain.
    # The line's own extreme arrangements may be among those where another line is as far
    # out (its twin of the other answer, rows that move with it), so they are not added.
    floors = [max(float(count) / arrangements, least) if largest[line] > 0 else least
              for line, count in enumerate(beside)]
    return ([float(c) / arrangements for c in alone], [float(v) for v in adjusted],
            arrangements, floors)


def _largest(rows: Array, scales: Scales) -> Array:
    """The most extreme standardized statistic of each line, from each row's most extreme
    sum (rows: that sum per row), the pooled lines with every row of theirs at its own."""
    standard = rows / scales.deviation
    pooled = [float(np.sum(standard[group])) / deviation
              for group, deviation in zip(scales.groups, scales.pooled)]
    result: Array = np.concatenate([standard, np.array(pooled)])
    return result


def whole_runs(base: Array, other: Array, groups: Groups | None = None) -> Family:
    """The family of OTHER against BASE, rows by runs of values where more is better (NaN
    where a run lacks a row), permuting whole runs between the sides; one pooled line per
    group of rows (without groups, one over every row), after the rows."""
    ranks = _centred_ranks(np.concatenate([base, other], axis=1))
    base_count, total = base.shape[1], ranks.shape[1]
    scales = whole_run_scales(ranks, total - base_count, groups)
    observed = whole_run_statistics(ranks, np.arange(base_count, total)[None, :], scales)[:, 0]
    exact = math.comb(total, base_count) <= EXACT_LIMIT

    def batches() -> Iterator[Array]:
        rng = None if exact else np.random.default_rng(SEED)
        for _, o in _splits(total, base_count, _batch_size(*ranks.shape), rng):
            yield whole_run_statistics(ranks, o, scales)

    ordered = np.sort(ranks, axis=1)
    count = total - base_count
    apart = np.maximum(np.abs(np.sum(ordered[:, total - count:], axis=1)),
                       np.abs(np.sum(ordered[:, :count], axis=1)))
    least = smallest_p(WHOLE_RUNS, base_count, count)
    return Family([float(v) for v in observed],
                  *_p_values(observed, batches, exact, _largest(apart, scales), least), exact,
                  WHOLE_RUNS)


def paired_rounds(base: Array, other: Array, groups: Groups | None = None) -> Family:
    """The family of OTHER against BASE where column i of both is round i, flipping the
    sign of whole rounds; the pooled lines as whole_runs'."""
    ranks = signed_ranks(np.log(other) - np.log(base))
    rounds = ranks.shape[1]
    scales = _scales(ranks @ ranks.T, groups)
    observed = paired_statistics(ranks, np.ones((1, rounds)), scales)[:, 0]
    exact = 2 ** rounds <= EXACT_LIMIT

    def batches() -> Iterator[Array]:
        rng = None if exact else np.random.default_rng(SEED)
        for signs in _sign_flips(rounds, _batch_size(*ranks.shape), rng):
            yield paired_statistics(ranks, signs, scales)

    least = smallest_p(PAIRED_ROUNDS, rounds, rounds)
    return Family([float(v) for v in observed],
                  *_p_values(observed, batches, exact,
                             _largest(np.sum(np.abs(ranks), axis=1), scales), least),
                  exact, PAIRED_ROUNDS)


def smallest_p(design: str, base_runs: int, other_runs: int) -> float:
    """The smallest adjusted p-value a line can reach: one arrangement and, where the
    sides are alike, its mirror, over all of them; 1 / (PERMUTATIONS + 1) when drawn."""
    if design == PAIRED_ROUNDS:
        arrangements, mirrored = 2 ** base_runs, True
    else:
        arrangements = math.comb(base_runs + other_runs, base_runs)
        mirrored = base_runs == other_runs
    if arrangements > EXACT_LIMIT:
        return 1 / (PERMUTATIONS + 1)
    return min(1.0, (2.0 if mirrored else 1.0) / float(arrangements))
