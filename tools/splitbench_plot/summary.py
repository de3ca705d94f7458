"""The summary of a series: medians with their distribution-free confidence bounds."""

import statistics

from scipy.stats import binom

CONFIDENCE = 0.95
PARALLEL_STAGES = ("threads", "openmp")


def median_interval(samples, confidence=CONFIDENCE):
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


def speedup_samples(runs):
    """Every valid run's speedups, by (stage, threads), in the order the runs ran."""
    samples = {}
    for run in runs:
        if not run["valid"]:
            continue
        for p in run["passes"]:
            if p["stage"] in PARALLEL_STAGES:
                samples.setdefault((p["stage"], p["threads"]), []).append(p["speedup"])
    return samples


def stage_order(key):
    """Sorts (stage, threads) keys: std::thread counts first, then OpenMP teams."""
    stage, threads = key
    return PARALLEL_STAGES.index(stage), threads


def summarize(runs, effective_cpus):
    """One row per parallel stage and thread count, with efficiency against the usable CPUs."""
    rows = []
    samples = speedup_samples(runs)
    for key in sorted(samples, key=stage_order):
        stage, threads = key
        speedups = samples[key]
        median = statistics.median(speedups)
        low, high, level = median_interval(speedups)
        rows.append({
            "stage": stage,
            "threads": threads,
            "runs": len(speedups),
            "median_speedup": median,
            "min_speedup": min(speedups),
            "max_speedup": max(speedups),
            "efficiency": median / min(threads, effective_cpus),
            "ci_low": low,
            "ci_high": high,
            "ci_level": level,
        })
    return rows


def relative_half_width(row):
    """How far the confidence interval reaches from the median, as a share of it."""
    median = row["median_speedup"]
    if median <= 0:
        return float("inf")
    return max(median - row["ci_low"], row["ci_high"] - median) / median


def widest_interval(rows):
    """The row whose interval is widest relative to its median, and that width."""
    row = max(rows, key=lambda r: (r["ci_level"] < CONFIDENCE, relative_half_width(r)))
    return row, relative_half_width(row)


def precise_enough(rows, percent):
    """True when every interval is a 95% one lying within +-percent of its median."""
    return all(row["ci_level"] >= CONFIDENCE and relative_half_width(row) <= percent / 100
               for row in rows)
