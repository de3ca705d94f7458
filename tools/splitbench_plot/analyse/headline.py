"""One line per OTHER that says both answers: 'o0: 1.13x slower (1.10x … 1.16x) in every
pass; scaling: no change', 'six: speed: slower from 7 threads up: 1.18x … 1.33x; scales
worse from 7 threads up: -15.0% … -25.0%'. A change is sized where it is: a factor with
its interval where the verdict covers every row of its answer (or rests on the pooled line
alone), else the span of the rows it names."""

from collections.abc import Sequence

from ..number_text import figure
from .comparison_stats import SPEED, Answer, Comparison, RowComparison, place_of

WORSE = {"slower": "worse", "faster": "better"}


def _factor(change: float, direction: str) -> float:
    """A change of a pass time in percent as 'so many times slower (or faster)'."""
    ratio = 1 + change / 100
    return ratio if direction == "slower" else 1 / ratio


def _times(value: float) -> str:
    return f"{value:.2f}×"


def _speed_span(rows: Sequence[RowComparison], direction: str) -> str:
    factors = sorted(_factor(row.change, direction) for row in rows)
    if len(factors) == 1 or _times(factors[0]) == _times(factors[-1]):
        return _times(factors[0])
    return f"{_times(factors[0])} … {_times(factors[-1])}"


def _scaling_span(rows: Sequence[RowComparison]) -> str:
    changes = sorted((row.change for row in rows), key=abs)
    first, last = figure(changes[0], "+.1f") + "%", figure(changes[-1], "+.1f") + "%"
    return first if first == last else f"{first} … {last}"


def _tested(answer: Answer) -> tuple[list[RowComparison], list[tuple[str, int]]]:
    rows = [row for row in answer.rows if row.verdict != "too few runs"]
    return rows, [(row.stage, row.threads) for row in rows]


def _whole(answer: Answer, direction: str) -> str:
    """The change over the rows the verdict covers, as a factor or a percentage, with its
    interval where it was worked out."""
    overall = answer.overall
    low, high = overall.change_low, overall.change_high
    if overall.kind == SPEED:
        text = f"{_times(_factor(overall.change, direction))} {direction}"
        if low is not None and high is not None:
            bounds = sorted((_factor(low, direction), _factor(high, direction)))
            text += f" ({_times(bounds[0])} … {_times(bounds[1])})"
        return text
    text = figure(overall.change, "+.1f") + "%"
    if low is not None and high is not None:
        text += f" ({figure(low, '+.1f')}% … {figure(high, '+.1f')}%)"
    return text


def _one_way(answer: Answer, direction: str) -> str:
    rows, tested = _tested(answer)
    named = [row for row in rows if row.verdict == direction]
    speed = answer.overall.kind == SPEED
    if not named or answer.overall.every:
        place = place_of(named, tested) if named else (
            "over the passes" if speed else "over the curve")
        return (f"{_whole(answer, direction)} {place}" if speed
                else f"scales {WORSE[direction]} {place}: {_whole(answer, direction)}")
    span = _speed_span(named, direction) if speed else _scaling_span(named)
    place = place_of(named, tested)
    return (f"speed: {direction} {place}: {span}" if speed
            else f"scales {WORSE[direction]} {place}: {span}")


def answer_text(answer: Answer) -> str:
    """One answer in words: 'speed: no change', 'scales worse from 6 threads up: …'."""
    kind = answer.overall.kind
    verdict = answer.overall.verdict
    if not answer.rows:
        return f"{kind}: nothing to compare"
    if verdict == "too few runs":
        return f"{kind}: too few runs to decide"
    if verdict == "no change":
        undecided = answer.overall.undecided
        if undecided:
            return (f"{kind}: no change found, but {undecided} of "
                    f"{answer.overall.rows} rows could not have been found changed alone "
                    f"(too few runs)")
        return f"{kind}: no change"
    if verdict != "mixed":
        return _one_way(answer, verdict)
    rows, tested = _tested(answer)
    parts = []
    for direction in ("slower", "faster"):
        named = [row for row in rows if row.verdict == direction]
        if not named:
            continue
        word = direction if kind == SPEED else WORSE[direction]
        span = _speed_span(named, direction) if kind == SPEED else _scaling_span(named)
        parts.append(f"{word} {place_of(named, tested)}: {span}")
    return f"{kind}: mixed: " + "; ".join(parts)


def headline(name: str, stats: Comparison, apart: bool) -> str:
    """Both answers for one OTHER, speed first, in one line."""
    who = f"{name}, measured apart" if apart else name
    return f"{who}: " + "; ".join(answer_text(answer) for answer in stats.answers)
