"""The figure each page opens with, under its title: the answer a reader came for, in one
line, before the warnings, the charts and the tables that back it."""

from collections.abc import Mapping, Sequence
from html import escape

from ..analyse.loss import LossRow
from ..analyse.summary import SummaryRow
from ..analyse.warning_checks import Disturbance
from ..number_text import figure
from ..stages import BY_KEY

# The loss table's parts, by column, in the words of the page's legend.
LOSS_WORDS = {"start": "late starts", "imbalance": "uneven blocks",
              "other": "the rest of the shortfall", "equal_split": "the equal split",
              "machine": "the machine (ideal - capacity)"}


def best_points(points: Sequence[tuple[str, SummaryRow]]) -> list[tuple[str, SummaryRow]]:
    """Each curve's point of the highest median speedup (the fewer threads on a tie), the
    highest first; a curve is a parallel stage, named as the headline names it."""
    best: dict[str, SummaryRow] = {}
    for name, row in points:
        if BY_KEY[row.stage].parallel:
            held = best.get(name)
            if held is None or ((row.median_speedup, -row.threads)
                                > (held.median_speedup, -held.threads)):
                best[name] = row
    return sorted(best.items(), key=lambda item: -item[1].median_speedup)


def speedup_lines(rows: Sequence[SummaryRow], counted: str = "runs",
                  schedules: Sequence[str | None] = ()) -> list[str]:
    """'7.7× at 8 threads, efficiency 0.96 (std::thread, median of 10 runs)': each curve's
    best point's median speedup and its efficiency (the summary's, against the usable
    CPUs), the highest first. With `schedules`, row i's OpenMP curve is named by
    schedule i."""
    named = [(BY_KEY[row.stage].title(schedules[index] if index < len(schedules) else None),
              row) for index, row in enumerate(rows)]
    best = best_points(named)
    if not best:
        return ["no parallel pass was measured"]
    return [
        f"{figure(row.median_speedup, '.1f')}× at {row.threads} "
        f"thread{'s' if row.threads != 1 else ''}, efficiency "
        f"{figure(row.efficiency, '.2f')} ({name}, median of {row.runs} "
        f"{counted if row.runs != 1 else counted.removesuffix('s')})"
        for name, row in best]


def disturbed_line(disturbed: Mapping[str, Disturbance]) -> list[str]:
    """'4 of its 5 runs were disturbed (busy in 4): read the figures with the warnings', of
    the stage whose runs were disturbed most, where any were; else nothing."""
    worst = max(disturbed.values(), key=lambda d: (d.runs - d.clean) / max(d.runs, 1),
                default=None)
    said = worst.disturbed() if worst is not None else None
    return [f"{said}: read the figures with the warnings"] if said else []


def largest_loss(rows: Sequence[LossRow]) -> tuple[LossRow, str, float] | None:
    """The row and column of the largest part lost, in speedup points; None when nothing
    was lost."""
    found = [(row, column, value) for row in rows if row.split is not None
             for column, value in zip(LOSS_WORDS, row.split.parts())]
    largest = max(found, key=lambda item: item[2], default=None)
    return largest if largest is not None and largest[2] > 0 else None


def largest_loss_line(rows: Sequence[LossRow]) -> str:
    largest = largest_loss(rows)
    if largest is None:
        return "no speedup was lost at any point"
    row, column, value = largest
    where = BY_KEY[row.stage].title(row.schedule)
    return (f"the largest loss: {figure(value, '.2f')} speedup points to {LOSS_WORDS[column]}"
            f", {where} at {row.threads} threads ({figure(row.measured, '.2f')} of an ideal "
            f"{figure(row.ideal, '.3g')})")


def headline_list(lines: Sequence[str]) -> str:
    """The page's headline, first under its title."""
    return ('<ul class="headline">\n' + "".join(f"<li>{escape(line)}</li>\n" for line in lines)
            + "</ul>\n")
