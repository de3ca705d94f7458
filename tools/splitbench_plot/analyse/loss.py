"""Where the speedup went: per stage and thread count, the ideal, the machine's limit and the
measured speedup, and the shortfall of the measured one from the limit split into late
starts, uneven blocks and the rest, in speedup points."""

import statistics
from dataclasses import dataclass
from collections.abc import Iterable, Sequence

from ..results.probe import ProbePass, ProbeRecord, ProbeRound
from ..stages import BY_KEY

# (stage, schedule, threads): ("threads", None, 4), ("openmp", "static", 4), ...
PointKey = tuple[str, str | None, int]


@dataclass(frozen=True)
class PassShares:
    """Parts of one pass's time, each as a share of the whole pass."""
    start: float  # until the last worker began its first element
    imbalance: float  # the slowest worker's block beyond the mean block
    other: float  # the rest beyond the mean block: joining, the tail, what was neither


@dataclass(frozen=True)
class LossSplit:
    """The shortfall of one point from the machine's limit, in speedup points: start,
    imbalance and other sum to shortfall = limit - measured; machine = ideal - limit."""
    limit: float
    machine: float
    shortfall: float
    start: float
    imbalance: float
    other: float


@dataclass(frozen=True)
class LossRow:
    """One point of the loss table; every figure in speedup points."""
    stage: str
    schedule: str | None
    threads: int
    rounds: int
    ideal: float
    measured: float
    split: LossSplit | None  # None when the rounds measured no limit at this thread count


def pass_shares(p: ProbePass) -> PassShares | None:
    """The shares of one pass's time that went to late starts, to the slowest block's excess
    over the mean block, and to the rest; None for a pass of 0 us."""
    spans = [w for w in p.workers if w is not None]
    if p.micros == 0 or not spans:
        return None
    blocks = [w.last - w.first for w in spans]
    mean_block = sum(blocks) / len(blocks)
    start = max(w.first for w in spans)
    imbalance = max(blocks) - mean_block
    other = p.micros - mean_block - start - imbalance
    return PassShares(start / p.micros, imbalance / p.micros, other / p.micros)


def _measured_passes(rounds: Iterable[ProbeRound]) -> dict[PointKey, list[ProbePass]]:
    """The passes of the program's parallel stages, by point."""
    by_point: dict[PointKey, list[ProbePass]] = {}
    for r in rounds:
        for p in r.passes:
            stage = p.probe_kind.stage
            if stage is not None and stage.parallel and p.speedup is not None:
                by_point.setdefault((stage.key, p.schedule, p.threads), []).append(p)
    return by_point


def limit_samples(rounds: Iterable[ProbeRound]) -> dict[int, list[float]]:
    """Every round's limit speedup, by the number of copies, in the order the rounds ran."""
    samples: dict[int, list[float]] = {}
    for r in rounds:
        for p in r.passes:
            if p.probe_kind.copies and p.speedup is not None:
                samples.setdefault(p.threads, []).append(p.speedup)
    return samples


def measured_samples(rounds: Iterable[ProbeRound]) -> dict[PointKey, list[float]]:
    """Every round's speedup of each std::thread and OpenMP point, in the order they ran."""
    return {key: [p.speedup for p in passes if p.speedup is not None]
            for key, passes in _measured_passes(rounds).items()}


def split_shortfall(shortfall: float, shares: Sequence[PassShares]) -> tuple[float, float, float]:
    """(start, imbalance, other) in speedup points: the median of each share over the passes,
    scaled so that the three sum to `shortfall`. When the medians sum to 0, the whole
    shortfall is `other`, as it is without any pass."""
    if not shares:
        return 0.0, 0.0, shortfall
    medians = [statistics.median(getattr(s, part) for s in shares)
               for part in ("start", "imbalance", "other")]
    total = sum(medians)
    if total == 0:
        return 0.0, 0.0, shortfall
    start, imbalance = (m * shortfall / total for m in medians[:2])
    return start, imbalance, shortfall - start - imbalance


def _stage_order(schedules: Sequence[str], key: PointKey) -> tuple[int, int, int]:
    stage, schedule, threads = key
    rank = schedules.index(schedule) if schedule in schedules else len(schedules)
    return (BY_KEY[stage].order, rank, threads)


def loss_table(probe: ProbeRecord, effective_cpus: float) -> list[LossRow]:
    """One row per std::thread and OpenMP point the rounds measured: the std::thread points
    by thread count, then the OpenMP points per schedule (in the settings' order) by team."""
    limits = {t: statistics.median(s) for t, s in limit_samples(probe.rounds).items()}
    rows = []
    by_point = _measured_passes(probe.rounds)
    for key in sorted(by_point, key=lambda k: _stage_order(probe.schedules, k)):
        stage, schedule, threads = key
        passes = by_point[key]
        measured = statistics.median(p.speedup for p in passes if p.speedup is not None)
        ideal = float(min(threads, effective_cpus))
        limit = limits.get(threads)
        split = None
        if limit is not None:
            shortfall = limit - measured
            shares = [s for s in map(pass_shares, passes) if s is not None]
            start, imbalance, other = split_shortfall(shortfall, shares)
            split = LossSplit(limit, ideal - limit, shortfall, start, imbalance, other)
        rows.append(LossRow(stage, schedule, threads, len(passes), ideal, measured, split))
    return rows
