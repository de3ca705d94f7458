"""Warnings about what the probe saw, beside the series warnings of warning_checks: one small
check per code in CHECKS, each text's first sentence what was seen, as there."""

import statistics
from dataclasses import dataclass
from collections.abc import Callable

from ..results.probe import ProbeRecord
from ..stages import BY_KEY
from ..number_text import figure
from . import loss
from .summary import SummaryRow
from .warning_checks import WarningItem

LATE_MICROS = 1000  # a latest start is late beyond both this
LATE_SHARE = 0.02  # and this share of its pass
UNSTABLE_POINTS = 0.5  # parts that cancel below this many speedup points are noise


@dataclass(frozen=True)
class Findings:
    """What the checks look at: the rounds, the loss table, the capacity per number of
    copies, every point's summary row with its schedule (the std::thread rows once), and
    the OpenMP variables that bound the probe's threads, as NAME=VALUE."""
    probe: ProbeRecord
    loss: list[loss.LossRow]
    capacities: list[SummaryRow]
    points: list[tuple[str, SummaryRow]]
    binding: tuple[str, ...] = ()
    ld_preload: str | None = None  # what the loader preloaded into the probe, if anything


Check = Callable[[Findings], WarningItem | None]


def point_name(stage: str, schedule: str | None, threads: int) -> str:
    kind = BY_KEY[stage]
    return kind.count(threads) + (f" ({schedule})" if kind.team and schedule else "")


def _points(count: int) -> str:
    return f"{count} point" + ("" if count == 1 else "s")


def above_capacity(found: Findings) -> list[tuple[str, SummaryRow, float]]:
    """The points whose whole interval lies above the capacity's at their thread count, each
    with the capacity's median."""
    capacity = {row.threads: row for row in found.capacities}
    return [(schedule, row, capacity[row.threads].median_speedup)
            for schedule, row in found.points
            if row.threads in capacity and row.ci_low > capacity[row.threads].ci_high]


def late_start(found: Findings) -> WarningItem | None:
    late = []
    for (stage, schedule, threads), samples in loss.latest_starts(found.probe.rounds).items():
        start = statistics.median(s for s, _ in samples)
        micros = statistics.median(m for _, m in samples)
        if start > max(LATE_MICROS, LATE_SHARE * micros):
            late.append((start, stage, schedule, threads))
    if not late:
        return None
    start, stage, schedule, threads = max(late)
    return WarningItem("late_start",
                       f"Threads started up to {start / 1000:.3g} ms late at "
                       f"{point_name(stage, schedule, threads)}, the median over the rounds; "
                       f"{_points(len(late))} had a latest start over {LATE_MICROS / 1000:g} ms "
                       f"and {LATE_SHARE:.0%} of their pass. Something delays new threads (a "
                       f"library the loader preloads, a tracer, a crowded machine); the start "
                       f"column gives what it cost. "
                       + (f"LD_PRELOAD was {found.ld_preload}: run without it."
                          if found.ld_preload else
                          "Nothing was preloaded: look for a tracer or other work on the "
                          "machine (the busy and load warnings)."))


def capacity_beaten(found: Findings) -> WarningItem | None:
    above = above_capacity(found)
    if not above:
        return None
    schedule, row, capacity = max(above, key=lambda item: item[1].ci_low - item[2])
    why = (f"{' and '.join(found.binding)} {'are' if len(found.binding) > 1 else 'is'} "
           f"set: the OpenMP runtime bound the probe's first "
           f"thread, and the capacity's copies, started after that, inherited its CPU set, "
           f"while it bound each thread of a team to a place of its own; so the capacity is "
           f"that of fewer CPUs than the team had, not the machine's. Unset it to measure the "
           f"machine" if found.binding else
           "The capacity was measured at another moment than those points, so the limit is "
           "not reliable in this run: the machine changed during the rounds; quiet it and run "
           "more rounds")
    return WarningItem("above_capacity",
                       f"The median speedup of {point_name(row.stage, schedule, row.threads)} "
                       f"is {row.median_speedup:.3g}, above the machine's capacity of "
                       f"{capacity:.3g} at {row.threads}, both intervals apart "
                       f"({_points(len(above))} in all). {why}.")


def unstable_split(found: Findings) -> WarningItem | None:
    unstable = []
    for row in found.loss:
        if row.split is None:
            continue
        parts = (row.split.start, row.split.imbalance, row.split.other)
        gained = -sum(p for p in parts if p < 0)
        lost = sum(p for p in parts if p > 0)
        if min(gained, lost) > max(abs(row.split.shortfall), UNSTABLE_POINTS):
            unstable.append((min(gained, lost), row.split.shortfall, row))
    if not unstable:
        return None
    size, shortfall, row = max(unstable, key=lambda item: item[0])
    return WarningItem("unstable_split",
                       f"The loss split of {point_name(row.stage, row.schedule, row.threads)} "
                       f"has parts of opposite sign of {size:.2f} speedup points each way, more "
                       f"than its shortfall of {figure(shortfall, '.2f')} "
                       f"({_points(len(unstable))} in "
                       f"all). Its parts are not to be read one by "
                       f"one there: the passes lost and gained time in ways that cancel; run "
                       f"more rounds, or read the timelines.")


CHECKS: tuple[Check, ...] = (late_start, capacity_beaten, unstable_split)


def find_warnings(found: Findings) -> list[WarningItem]:
    return [item for check in CHECKS if (item := check(found)) is not None]
