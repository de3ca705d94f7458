"""The figure each page opens with, under its title: the answer a reader came for, in one
line, before the warnings, the charts and the tables that back it."""

from collections.abc import Sequence
from html import escape

from ..analyse.loss import LossRow
from ..analyse.summary import SummaryRow
from ..number_text import figure
from ..stages import BY_KEY

# The loss table's parts, by column, in the words of the page's legend.
LOSS_WORDS = {"start": "late starts", "imbalance": "uneven blocks",
              "other": "the rest of the shortfall", "equal_split": "the equal split",
              "machine": "the machine (ideal - capacity)"}


def best_points(rows: Sequence[SummaryRow]) -> list[SummaryRow]:
    """Each parallel stage's point of the highest median speedup (the fewer threads on a
    tie), the highest first."""
    best: dict[str, SummaryRow] = {}
    for row in rows:
        if BY_KEY[row.stage].parallel:
            held = best.get(row.stage)
            if held is None or ((row.median_speedup, -row.threads)
                                > (held.median_speedup, -held.threads)):
                best[row.stage] = row
    return sorted(best.values(), key=lambda row: -row.median_speedup)


def speedup_lines(rows: Sequence[SummaryRow], counted: str = "runs") -> list[str]:
    """'7.7× at 8 threads, efficiency 0.96 (std::thread, median of 10 runs)': each stage's
    best point's median speedup and its efficiency, the speedup per thread, the highest
    first."""
    best = best_points(rows)
    if not best:
        return ["no parallel pass was measured"]
    return [
        f"{figure(row.median_speedup, '.1f')}× at {row.threads} "
        f"thread{'s' if row.threads != 1 else ''}, efficiency "
        f"{figure(row.median_speedup / row.threads, '.2f')} "
        f"({BY_KEY[row.stage].display}, median of {row.runs} {counted})" for row in best]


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
