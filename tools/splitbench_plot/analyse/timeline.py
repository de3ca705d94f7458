"""The round a timeline shows: for one point, the pass of median time over the rounds."""

from collections.abc import Sequence

from ..results.probe import ProbePass, ProbeRound


def median_pass(rounds: Sequence[ProbeRound], kind: str, threads: int,
                schedule: str | None = None) -> ProbePass | None:
    """The pass of this kind, thread count and schedule whose time is the median over the
    rounds (the lower of the two middle ones for an even count); None when no round has it."""
    passes = []
    for r in rounds:
        try:
            passes.append(r.find(kind, threads, schedule))
        except KeyError:
            continue
    if not passes:
        return None
    return sorted(passes, key=lambda p: p.micros)[(len(passes) - 1) // 2]
