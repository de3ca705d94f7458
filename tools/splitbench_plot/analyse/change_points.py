"""Changes of level in a history: results in order, each one session, each giving one value
per line (a line's median in that session, on a log scale).

A session is the unit of noise: a change is judged against how the sessions of the history
scatter about their levels (from consecutive results' differences, which a few changes of
level hardly move), never against the runs within one session. Each line is first held
within CLIP robust spreads of its median, so that one session far off the others (an
outlier session, a busy hour) weighs no more than a session CLIP spreads off.

In a stretch of results, every place is compared over windows of several widths: the mean
of up to w results after it less that of up to w before, in standard errors. Narrow
windows find a level that lasts a few results (a slowdown mended later), the whole stretch
a small step that lasts. The place, width and line of the largest value are the candidate;
it is a change when that largest value is rarer than `level` among random orders of the
results (every line with its result, so that the lines' common movement is kept). That
permutation test of the maximum over every line, place and width holds the family-wise
error over them: with no change in a history of exchangeable sessions, some change is
called in at most `level` of histories.

A new level needs NEW_LEVEL results before it is called: fewer cannot be told from one or
two sessions off their neighbours, which are listed as outlier sessions (outlier_sessions).
"""

import warnings
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt
from scipy import stats

Array = npt.NDArray[np.float64]

NEW_LEVEL = 3
LEVEL = 0.05
PERMUTATIONS = 999
SEED = 20270101
BATCH_VALUES = 4_000_000  # values of one batch of orders: orders x places x lines
OUTLIER_DISTANCE = 6.0  # robust spreads off its neighbours' median
NEIGHBOURS = 4  # results each side that an outlier session is judged against
CLIP = 4.0  # robust spreads from a line's median that a result may weigh
_TINY = 1e-12


@dataclass(frozen=True)
class Split:
    """A change of level at `at`: the first result (0-based, among those tested) of the new
    level, the line whose change stood out most, and the permutation p-value of that
    maximum over every line, place and width of the stretch it was found in."""
    at: int
    line: int
    statistic: float
    p_value: float
    start: int  # the stretch it was found in, [start, stop)
    stop: int


def widths(n: int) -> list[int]:
    """The windows compared: NEW_LEVEL and about half as much again each, up to n."""
    found = []
    width = NEW_LEVEL
    while width < n:
        found.append(width)
        width = max(width + 1, round(width * 1.5))
    return found + [n]


def robust_units(values: Array) -> tuple[Array, Array]:
    """Each line about its median in units of its normal-scaled median absolute deviation,
    as it is, and held within CLIP of it: the means of the windows are of the held values,
    so that one session far off the others (an outlier session, a busy hour) weighs no more
    than a session CLIP spreads off; the scatter is of the values as they are, so that a
    level far off the others keeps its own scatter. Neither figure depends on the results'
    order, so that the permutation test stays exact."""
    spread = np.maximum(stats.median_abs_deviation(values, axis=0, scale="normal"), _TINY)
    scaled: Array = (values - np.median(values, axis=0)) / spread
    return np.clip(scaled, -CLIP, CLIP), scaled


def scatter(values: Array, bounds: list[int]) -> Array:
    """Each line's scatter of one session about its level, in the order given: the
    normal-scaled median absolute deviation of consecutive results' differences within
    every stretch, over the square root of 2; a few changes of level, and outliers held
    within CLIP, hardly move it. `values` (..., n, L); the result (..., 1, L)."""
    differences = np.concatenate([np.diff(values[..., a:b, :], axis=-2)
                                  for a, b in zip(bounds, bounds[1:]) if b - a > 1], axis=-2)
    found = stats.median_abs_deviation(differences, axis=-2, scale="normal") / np.sqrt(2)
    spread: Array = np.maximum(found, _TINY)[..., None, :]
    return spread


def window_statistics(values: Array, unit: Array) -> Array:
    """|mean after - mean before| in standard errors of `unit` (each line's scatter), for
    every width, place and line: `values` is (..., n, L) in robust_units; the result
    (..., W, n + 1, L), entry [w, s] the place before result s over the w-th width; a side
    of fewer than NEW_LEVEL results gives 0."""
    n = values.shape[-2]
    zero = np.zeros(values.shape[:-2] + (1, values.shape[-1]))
    cumulative = np.concatenate([zero, np.cumsum(values, axis=-2)], axis=-2)
    places = np.arange(n + 1)
    found = []
    for width in widths(n):
        first = np.maximum(places - width, 0)
        last = np.minimum(places + width, n)
        before = (places - first).astype(float)[:, None]
        after = (last - places).astype(float)[:, None]
        mean_before = (cumulative[..., places, :] - cumulative[..., first, :]) / np.maximum(
            before, 1)
        mean_after = (cumulative[..., last, :] - cumulative[..., places, :]) / np.maximum(
            after, 1)
        error = np.sqrt(1 / np.maximum(before, 1) + 1 / np.maximum(after, 1))
        statistic = np.abs(mean_after - mean_before) / (error * unit)
        allowed = (before >= NEW_LEVEL) & (after >= NEW_LEVEL)
        found.append(np.where(allowed, statistic, 0.0))
    return np.stack(found, axis=-3)


def _segments(n: int, bounds: list[int]) -> list[tuple[int, int]]:
    """The stretches between the changes found so far that could hold another."""
    return [(a, b) for a, b in zip(bounds, bounds[1:]) if b - a >= 2 * NEW_LEVEL]


def _largest(held: Array, scaled: Array, bounds: list[int],
             order: npt.NDArray[np.intp]) -> Array:
    """The largest window statistic within any stretch, for each of the random orders
    given: each order of every result, read within each stretch as the order of that
    stretch's results alone, so that the stretches are shuffled apart and each uniformly;
    the scatter is measured again in each order."""
    within = np.concatenate([np.argsort(order[..., a:b], axis=-1) + a
                             for a, b in zip(bounds, bounds[1:])], axis=-1)
    arranged = held[within]
    unit = scatter(scaled[within], bounds)
    largest: Array = np.zeros(order.shape[:-1])
    for a, b in _segments(held.shape[0], bounds):
        largest = np.maximum(largest, window_statistics(arranged[..., a:b, :], unit).max(
            axis=(-3, -2, -1)))
    return largest


def _placed(scaled: Array, found: list[Split]) -> list[Split]:
    """Each change placed again on its line between the changes beside it, once all are
    known: the least-squares split of that stretch (a window found it, and a window that
    held a neighbour's level could put it one result off)."""
    ordered = sorted(found, key=lambda one: one.at)
    places = [0] + [one.at for one in ordered] + [scaled.shape[0]]
    placed = []
    for number, one in enumerate(ordered):
        a, b = places[number], places[number + 2]
        line = scaled[a:b, one.line]

        def cost(split: int) -> float:
            return float(((line[:split] - line[:split].mean()) ** 2).sum()
                         + ((line[split:] - line[split:].mean()) ** 2).sum())
        splits = range(NEW_LEVEL, b - a - NEW_LEVEL + 1)
        at = a + min(splits, key=cost) if len(splits) else one.at
        placed.append(Split(at, one.line, one.statistic, one.p_value, one.start, one.stop))
    return placed


def change_points(values: Array, level: float = LEVEL,
                  permutations: int = PERMUTATIONS) -> list[Split]:
    """Every change of level in `values` (n results x L lines), in the order of their
    places. A line that lacks a result (nan) is left out.

    One change at a time: the largest window statistic within any stretch between the
    changes found so far is a change when it is rarer than `level` among random orders of
    the results within each stretch, the maximum taken over every stretch alike. Once every
    real change is found, one more test of that kind is made, at `level`: so a history gets
    a change it does not have in at most `level` of histories, however many it has."""
    values = values[:, ~np.isnan(values).any(axis=0)]
    n = values.shape[0]
    if n < 2 * NEW_LEVEL or values.shape[1] == 0:
        return []
    held, scaled = robust_units(values)
    found: list[Split] = []
    bounds = [0, n]
    rng = np.random.default_rng(SEED)
    while True:
        best: tuple[float, int, int, int, int] | None = None
        unit = scatter(scaled, bounds)
        for a, b in _segments(n, bounds):
            observed = window_statistics(held[a:b], unit)
            flat = int(np.argmax(observed))
            if best is None or observed.reshape(-1)[flat] > best[0]:
                _, place, column = np.unravel_index(flat, observed.shape)
                best = (float(observed.reshape(-1)[flat]), a + int(place), int(column), a, b)
        if best is None or best[0] <= 0:
            break
        statistic, at, line, a, b = best
        batch = max(1, BATCH_VALUES // (n * values.shape[1] * len(widths(n)) * 2))
        test = stats.permutation_test(
            (np.arange(n),), lambda order, axis=-1: _largest(held, scaled, bounds, order),
            permutation_type="pairings", vectorized=True, n_resamples=permutations,
            batch=batch, alternative="greater", random_state=rng)
        if test.pvalue > level:
            break
        found.append(Split(at, line, statistic, float(test.pvalue), a, b))
        bounds = sorted(bounds + [at])
    return _placed(held, found)


def outlier_sessions(values: Array) -> list[int]:
    """The results far off their neighbours on both sides: each result's distance from the
    median of the NEIGHBOURS results before it and from that of the NEIGHBOURS after it,
    the nearer of the two (so that the first result of a new level is near its side), in
    robust spreads of those distances over the history; a result whose median over the
    lines is beyond OUTLIER_DISTANCE. Only a result with neighbours on both sides can be
    one, and at most two in a row, as two sessions of one busy hour: three in a row are a
    level of their own, and none of them is an outlier."""
    n = values.shape[0]
    if n < 2 * NEIGHBOURS:
        return []
    distances = np.full_like(values, np.nan)
    for index in range(NEIGHBOURS // 2, n - NEIGHBOURS // 2):
        sides = [values[max(0, index - NEIGHBOURS):index],
                 values[index + 1:index + 1 + NEIGHBOURS]]
        offs = np.stack([values[index] - np.nanmedian(side, axis=0) for side in sides])
        distances[index] = offs[np.argmin(np.abs(offs), axis=0), np.arange(values.shape[1])]
    spread = stats.median_abs_deviation(distances, axis=0, scale="normal", nan_policy="omit")
    scaled = np.abs(distances) / np.maximum(spread, _TINY)
    with warnings.catch_warnings():  # the ends, which are never judged, are all nan
        warnings.simplefilter("ignore", RuntimeWarning)
        far = np.nan_to_num(np.nanmedian(scaled, axis=1), nan=0.0) > OUTLIER_DISTANCE
    found: list[int] = []
    index = 0
    while index < n:
        run = index
        while run < n and far[run]:
            run += 1
        if 0 < run - index <= 2:
            found += range(index, run)
        index = max(run, index + 1)
    return found
