"""Where the speedup went: per stage and thread count, the ideal, the machine's capacity, the
equal-block limit and the measured speedup, in speedup points:

    ideal = measured + start + imbalance + other + equal split + machine

The machine's share (ideal - capacity) is what no split recovers; the equal split's share
(capacity - limit) is what a better split than t equal blocks recovers on this machine; the
shortfall (limit - measured) is split into start and imbalance, each from the pass's own
times, and the rest, other, which is below 0 where a schedule beat equal blocks.

Each pass's time T is cut in a fixed order. s, the latest worker's start, and i, the slowest
worker's busy time beyond the mean busy time b (beyond what the equal-block copies of its
round lose the same way), each at most what is left of T - b after the parts before it; a
part is the speedup that removing its time gains, T1/(T - s) - T1/T for the start and
T1/(T - s - i) - T1/(T - s) for the imbalance, T1 the round's baseline. So both are at least
0 and together at most T1/b - T1/T, the speedup that every wait of the pass is worth."""

import statistics
from dataclasses import dataclass
from collections.abc import Iterable, Sequence

from ..results.probe import ProbePass, ProbeRecord, ProbeRound, WorkerSpan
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
class PassParts:
    """One pass's start and imbalance in speedup points, as the module's formula has them."""
    start: float
    imbalance: float


@dataclass(frozen=True)
class LossSplit:
    """The parts of one point's distance from the ideal, in speedup points: start, imbalance
    and other sum to shortfall = limit - measured; equal_split = capacity - limit and
    machine = ideal - capacity. Without a measured capacity (rounds of an older probe) the
    capacity is None, equal_split 0 and machine = ideal - limit."""
    limit: float
    capacity: float | None
    equal_split: float
    machine: float
    shortfall: float
    start: float
    imbalance: float
    other: float

    def parts(self) -> tuple[float, ...]:
        """Every part beside the measured speedup, in the identity's order."""
        return (self.start, self.imbalance, self.other, self.equal_split, self.machine)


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


def _spans(p: ProbePass) -> list[WorkerSpan]:
    return [w for w in p.workers if w is not None]


def pass_shares(p: ProbePass) -> PassShares | None:
    """The shares of one pass's time that went to late starts, to the slowest block's excess
    over the mean block, and to the rest; None for a pass of 0 us."""
    spans = _spans(p)
    if p.micros == 0 or not spans:
        return None
    blocks = [w.last - w.first for w in spans]
    mean_block = sum(blocks) / len(blocks)
    start = max(w.first for w in spans)
    imbalance = max(blocks) - mean_block
    other = p.micros - mean_block - start - imbalance
    return PassShares(start / p.micros, imbalance / p.micros, other / p.micros)


def spread_of(p: ProbePass) -> float:
    """The slowest worker's busy time over the mean busy time; 1 when they are all 0."""
    blocks = [w.last - w.first for w in _spans(p)]
    mean_block = sum(blocks) / len(blocks) if blocks else 0.0
    return max(blocks) / mean_block if mean_block > 0 else 1.0


def pass_parts(p: ProbePass, baseline_micros: int, spread: float = 1.0) -> PassParts | None:
    """The start and imbalance of one pass in speedup points, `spread` the slowest over the
    mean busy time of the equal-block copies at its thread count (1 when none ran); None for
    a pass or a mean busy time of 0 us."""
    spans = _spans(p)
    total = float(p.micros)
    if total == 0 or not spans:
        return None
    blocks = [w.last - w.first for w in spans]
    mean_block = sum(blocks) / len(blocks)
    if mean_block <= 0:
        return None
    waits = max(0.0, total - mean_block)
    start = min(float(max(w.first for w in spans)), waits)
    imbalance = min(max(0.0, max(blocks) - spread * mean_block), waits - start)
    t1 = float(baseline_micros)
    return PassParts(t1 / (total - start) - t1 / total,
                     t1 / (total - start - imbalance) - t1 / (total - start))


def _measured_passes(rounds: Iterable[ProbeRound]) -> dict[PointKey, list[tuple[ProbeRound,
                                                                                ProbePass]]]:
    """The passes of the program's parallel stages, by point, each with its round."""
    by_point: dict[PointKey, list[tuple[ProbeRound, ProbePass]]] = {}
    for r in rounds:
        for p in r.passes:
            stage = p.probe_kind.stage
            if stage is not None and stage.parallel and p.speedup is not None:
                by_point.setdefault((stage.key, p.schedule, p.threads), []).append((r, p))
    return by_point


def _copies_passes(rounds: Iterable[ProbeRound]) -> Iterable[tuple[ProbeRound, ProbePass]]:
    for r in rounds:
        for p in r.passes:
            if p.probe_kind.copies:
                yield r, p


def limit_samples(rounds: Iterable[ProbeRound]) -> dict[int, list[float]]:
    """Every round's limit speedup, by the number of copies, in the order the rounds ran."""
    samples: dict[int, list[float]] = {}
    for _, p in _copies_passes(rounds):
        if p.speedup is not None:
            samples.setdefault(p.threads, []).append(p.speedup)
    return samples


def capacity_samples(rounds: Iterable[ProbeRound]) -> dict[int, list[float]]:
    """Every round's capacity, by the number of copies, in the order the rounds ran."""
    samples: dict[int, list[float]] = {}
    for _, p in _copies_passes(rounds):
        if p.capacity is not None:
            samples.setdefault(p.threads, []).append(p.capacity)
    return samples


def latest_starts(rounds: Iterable[ProbeRound]) -> dict[PointKey, list[tuple[int, int]]]:
    """Per point, every round's (latest worker's first offset, pass time) in microseconds."""
    return {key: [(max(w.first for w in _spans(p)), p.micros) for _, p in passes if _spans(p)]
            for key, passes in _measured_passes(rounds).items()}


def split_shortfall(shortfall: float, parts: Sequence[PassParts]) -> tuple[float, float, float]:
    """(start, imbalance, other) in speedup points: the median start and imbalance over the
    passes, and the rest of `shortfall`, so that the three sum to it. Without a pass the
    whole shortfall is `other`."""
    if not parts:
        return 0.0, 0.0, shortfall
    start = statistics.median(p.start for p in parts)
    imbalance = statistics.median(p.imbalance for p in parts)
    return start, imbalance, shortfall - start - imbalance


def _stage_order(schedules: Sequence[str], key: PointKey) -> tuple[int, int, int]:
    stage, schedule, threads = key
    rank = schedules.index(schedule) if schedule in schedules else len(schedules)
    return (BY_KEY[stage].order, rank, threads)


def _round_spread(one: ProbeRound, threads: int) -> float:
    for p in one.passes:
        if p.probe_kind.copies and p.threads == threads:
            return spread_of(p)
    return 1.0


def loss_table(probe: ProbeRecord, effective_cpus: float) -> list[LossRow]:
    """One row per std::thread and OpenMP point the rounds measured: the std::thread points
    by thread count, then the OpenMP points per schedule (in the settings' order) by team."""
    limits = {t: statistics.median(s) for t, s in limit_samples(probe.rounds).items()}
    capacities = {t: statistics.median(s) for t, s in capacity_samples(probe.rounds).items()}
    rows = []
    by_point = _measured_passes(probe.rounds)
    for key in sorted(by_point, key=lambda k: _stage_order(probe.schedules, k)):
        stage, schedule, threads = key
        passes = by_point[key]
        measured = statistics.median(p.speedup for _, p in passes if p.speedup is not None)
        ideal = float(min(threads, effective_cpus))
        limit = limits.get(threads)
        split = None
        if limit is not None:
            capacity = capacities.get(threads)
            reached = limit if capacity is None else capacity
            shortfall = limit - measured
            parts = [one for one in (pass_parts(p, r.baseline.micros, _round_spread(r, threads))
                                     for r, p in passes) if one is not None]
            start, imbalance, other = split_shortfall(shortfall, parts)
            split = LossSplit(limit, capacity, reached - limit, ideal - reached, shortfall,
                              start, imbalance, other)
        rows.append(LossRow(stage, schedule, threads, len(passes), ideal, measured, split))
    return rows
