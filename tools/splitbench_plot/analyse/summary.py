"""The summary of a series: medians with their distribution-free confidence bounds."""

import statistics
from dataclasses import dataclass
from collections.abc import Iterable

from scipy.stats import binom

from ..limits import ELEMENT_COUNT
from ..results.schema import Run
from ..stages import BY_KEY, PARALLEL, point_order

CONFIDENCE = 0.95
Point = tuple[str, int]  # (stage, threads)


@dataclass
class SummaryRow:
    stage: str
    threads: int
    runs: int
    median_speedup: float
    min_speedup: float
    max_speedup: float
    efficiency: float
    ci_low: float
    ci_high: float
    ci_level: float

    @property
    def point(self) -> Point:
        return self.stage, self.threads


def median_interval(samples: Iterable[float],
                    confidence: float = CONFIDENCE) -> tuple[float, float, float]:
    """The order-statistics confidence interval of the median: (low, high, level).

    [x(k), x(n+1-k)] holds the median with probability 1 - 2 P(B <= k-1), B ~ Bin(n, 1/2);
    the narrowest such interval that reaches `confidence` is chosen. With too few samples
    for that (under 6 at 95%), it is [min, max] with the level it really has.
    """
    ordered = sorted(samples)
    n = len(ordered)
    best = 1
    for k in range(1, (n + 1) // 2 + 1):
        if 1 - 2 * binom.cdf(k - 1, n, 0.5) >= confidence:
            best = k
        else:
            break
    level = max(0.0, 1 - 2 * binom.cdf(best - 1, n, 0.5))
    return ordered[best - 1], ordered[n - best], float(level)


def speedup_samples(runs: Iterable[Run]) -> dict[Point, list[float]]:
    """Every valid run's speedups, by (stage, threads), in the order the runs ran."""
    samples: dict[Point, list[float]] = {}
    for run in runs:
        if not run.valid:
            continue
        for one in run.passes:
            if one.stage in PARALLEL and one.speedup is not None:
                samples.setdefault((one.stage, one.threads), []).append(one.speedup)
    return samples


@dataclass
class PassTime:
    """The median time of one pass, in nanoseconds per element, with its distribution-free
    confidence interval: what the speed answer of a comparison reads."""
    stage: str
    threads: int
    runs: int
    median_ns: float
    ns_ci_low: float
    ns_ci_high: float
    ns_ci_level: float


def run_times(run: Run) -> dict[Point, float]:
    """A run's pass times in ns per element from their microseconds, by (stage, threads),
    for every pass a figure rests on (the sequential one included)."""
    return {(one.stage, one.threads): one.micros * 1000 / ELEMENT_COUNT for one in run.passes
            if BY_KEY[one.stage].measured}


def time_samples(runs: Iterable[Run]) -> dict[Point, list[float]]:
    """Every valid run's pass times (run_times), by (stage, threads)."""
    samples: dict[Point, list[float]] = {}
    for run in runs:
        if run.valid:
            for point, nanos in run_times(run).items():
                samples.setdefault(point, []).append(nanos)
    return samples


def pass_times(runs: Iterable[Run]) -> list[PassTime]:
    """The median pass times, the sequential pass first, then in the tables' order."""
    samples = time_samples(runs)
    return [PassTime(point[0], point[1], len(samples[point]), statistics.median(samples[point]),
                     *median_interval(samples[point]))
            for point in sorted(samples, key=point_order)]


def summarize(runs: Iterable[Run], effective_cpus: float) -> list[SummaryRow]:
    """One row per parallel stage and thread count, with efficiency against the usable CPUs."""
    rows = []
    samples = speedup_samples(runs)
    for point in sorted(samples, key=point_order):
        stage, threads = point
        speedups = samples[point]
        median = statistics.median(speedups)
        low, high, level = median_interval(speedups)
        rows.append(SummaryRow(stage, threads, len(speedups), median, min(speedups),
                               max(speedups), median / min(threads, effective_cpus),
                               low, high, level))
    return rows


def relative_half_width(row: SummaryRow) -> float:
    """How far the confidence interval reaches from the median, as a share of it."""
    if row.median_speedup <= 0:
        return float("inf")
    return max(row.median_speedup - row.ci_low, row.ci_high - row.median_speedup) \
        / row.median_speedup


def widest_interval(rows: list[SummaryRow]) -> tuple[SummaryRow, float]:
    """The row whose interval is widest relative to its median, and that width."""
    row = max(rows, key=lambda r: (r.ci_level < CONFIDENCE, relative_half_width(r)))
    return row, relative_half_width(row)


def precise_enough(rows: list[SummaryRow], percent: float) -> bool:
    """True when every interval is a 95% one lying within +-percent of its median."""
    return all(row.ci_level >= CONFIDENCE and relative_half_width(row) <= percent / 100
               for row in rows)
