"""The pictures of an explain folder beside its speedup chart: the loss as stacked bars per
stage and thread count ("where the speedup went"), losses stacked up from 0 and gains (parts
below 0) down from it, so that every bar's parts sum to its ideal; and the timelines of
single passes, one bar per worker from its first element to its last."""

import math
from dataclasses import dataclass
from collections.abc import Sequence

from ..analyse.loss import LossRow
from ..results.probe import ProbePass
from ..stages import BY_KEY
from .chart import PAGE_WIDTH, quoted, run_gnuplot

# (column of the loss row, legend, colour), in the order bar_parts gives them
PARTS: tuple[tuple[str, str, str], ...] = (
    ("measured", "measured speedup", "#1f77b4"),
    ("start", "lost to late starts", "#ff7f0e"),
    ("imbalance", "lost to uneven blocks", "#9467bd"),
    ("other", "the rest (below 0: gained over equal blocks)", "#8c564b"),
    ("equal_split", "the equal split's share (capacity - limit)", "#f2c14e"),
    ("machine", "the machine's share (ideal - capacity)", "#bbbbbb"),
)
BOX_HALF = 0.375  # half a bar's width, in thread slots
BAR_WIDTH = PAGE_WIDTH
PANEL_HEIGHT = 300
# The loss chart's bands, in pixels: the title and the legend above the panels, the last
# panel's thread counts, label and the footnote below them, and each later panel's title
# and thread counts between two panels.
LOSS_TITLE = 30
LOSS_TOP = LOSS_TITLE + 20 * len(PARTS) + 40  # a legend line a part
LOSS_BOTTOM = 80
LOSS_SPACING = 100
TIMELINE_WIDTH = PAGE_WIDTH
TIMELINE_ROW = 340
TIMELINE_PANEL = 320  # the narrowest panel of a timeline


def stage_title(stage: str, schedule: str | None) -> str:
    return BY_KEY[stage].title(schedule)


def bar_parts(row: LossRow) -> list[float]:
    """The signed parts of one row in PARTS' order, which sum to its ideal; a row without
    a limit has only its measured speedup."""
    split = row.split
    return [row.measured] + (list(split.parts()) if split else [0.0] * (len(PARTS) - 1))


def stacked(parts: Sequence[float]) -> list[tuple[float, float]]:
    """(bottom, top) of each part: those of 0 and above stacked up from 0 in turn, those
    below 0 down from it, so that the bar's top less its depth below 0 is the parts' sum."""
    up = down = 0.0
    spans = []
    for value in parts:
        if value >= 0:
            spans.append((up, up + value))
            up += value
        else:
            spans.append((down + value, down))
            down += value
    return spans


def loss_script(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str,
                footnote: str) -> tuple[str, dict[str, str]]:
    """A gnuplot script of one panel per stage (and schedule), each a stacked bar per thread
    count, and its data files: per part a line per bar of slot, thread count, bottom, top."""
    data = {}
    spans = [[stacked(bar_parts(r)) for r in rows] for _, rows in groups]
    top = max([1.0] + [s[1] for bars in spans for bar in bars for s in bar]) * 1.08
    bottom = min([0.0] + [s[0] for bars in spans for bar in bars for s in bar]) * 1.08
    height = loss_height(len(groups))
    panels_top = 1 - LOSS_TOP / height
    panels_bottom = LOSS_BOTTOM / height
    lines = ["set encoding utf8",
             f"set multiplot layout {len(groups)},1 title {quoted(title)} margins screen "
             f"0.08, 0.97, {panels_bottom:.4f}, {panels_top:.4f} spacing screen 0, "
             f"{LOSS_SPACING / height:.4f}",
             "set style fill solid 0.9 border rgb '#555555'",
             "set grid ytics", f"set yrange [{bottom:.3f}:{top:.3f}]",
             "set ylabel 'speedup points'", "set xzeroaxis lt -1 lw 1.5",
             # the legend in the band between the title and the first panel's
             f"set key at screen 0.5, screen {1 - LOSS_TITLE / height:.4f} center top "
             f"vertical Left reverse"]
    for index, ((name, rows), bars) in enumerate(zip(groups, spans)):
        last = index == len(groups) - 1
        lines.append(f"set title {quoted(name)}")
        lines.append("set xlabel 'threads'" if last else "unset xlabel")
        tics = ", ".join(f"'{r.threads}' {slot}" for slot, r in enumerate(rows))
        lines += [f"set xrange [-0.6:{len(rows) - 0.4}]", f"set xtics ({tics})"]
        if last:
            lines.append(f"set label 1 {quoted(footnote)} at screen 0.99, character 0.8 "
                         f"right")
        plots = []
        for column, (_, legend, color) in enumerate(PARTS):
            file = f"loss{index}_{column}.dat"
            data[file] = "".join(f"{slot} {r.threads} {bar[column][0]!r} {bar[column][1]!r}\n"
                                 for slot, (r, bar) in enumerate(zip(rows, bars))) or "0 0 0 0\n"
            plots.append(f"'{file}' using 1:(($3+$4)/2):({BOX_HALF}):(($4-$3)/2) with "
                         f"boxxyerror lc rgb '{color}' "
                         + (f"title {quoted(legend)}" if index == 0 else "notitle"))
        lines.append("plot " + ", ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def loss_height(panels: int) -> int:
    """The loss chart's height for this many panels, each PANEL_HEIGHT with its bands."""
    return PANEL_HEIGHT * panels + LOSS_TOP + LOSS_BOTTOM


def draw_loss(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str, footnote: str,
              time_limit: float) -> dict[str, bytes]:
    script_text, data = loss_script(groups, title, footnote)
    size = f"{BAR_WIDTH},{loss_height(len(groups))}"
    return run_gnuplot(script_text, data, time_limit, size, "loss chart")


@dataclass
class TimelinePanel:
    title: str
    one: ProbePass  # the pass of median time over the rounds
    scale: int  # the panel's x range in microseconds, the same along a row


def timeline_script(rows: Sequence[Sequence[TimelinePanel]], title: str,
                    footnote: str) -> tuple[str, dict[str, str]]:
    """One row per thread count, one panel per stage: a bar per worker (0 at the bottom)
    from its first element to its last, in milliseconds from the pass's start; the dashed
    line is the pass's end, the join of the last worker included."""
    columns = max(len(row) for row in rows)
    data = {}
    lines = ["set encoding utf8",
             f"set multiplot layout {len(rows)},{columns} title {quoted(title)}",
             "set style fill solid 0.85 border rgb '#333333'", "set grid xtics",
             "set xlabel 'ms from the start of the pass'", "set ylabel 'worker'",
             "set key off", "set bmargin 4"]
    for r, row in enumerate(rows):
        for c, panel in enumerate(row):
            file = f"timeline{r}_{c}.dat"
            spans = [(n, w) for n, w in enumerate(panel.one.workers) if w is not None]
            data[file] = "".join(f"{n} {w.first / 1000!r} {w.last / 1000!r}\n"
                                 for n, w in spans) or "0 0 0\n"
            workers = len(panel.one.workers)
            end = panel.one.micros / 1000
            if r == len(rows) - 1:
                lines.append("set bmargin 5.5")  # room for the footnote below the label
            lines += [f"set title {two_lines(panel.title)}",
                      f"set xrange [0:{panel.scale / 1000 * 1.04:.3f}]",
                      f"set xtics {tic_step(panel.scale / 1000):g}",
                      f"set yrange [-0.6:{workers - 0.4}]",
                      "set ytics 1" if workers <= 16 else "set ytics autofreq",
                      f"set arrow 1 from {end!r}, graph 0 to {end!r}, graph 1 nohead dt 2 "
                      f"lw 2 lc rgb '#d62728'"]
            if r == len(rows) - 1 and c == 0:
                lines.append(f"set label 1 {quoted(footnote)} at screen 0.99, character 0.6 "
                             f"right")
            lines.append(f"plot '{file}' using (($2+$3)/2):1:(($3-$2)/2):(0.35) with "
                         f"boxxyerror lc rgb '#1f77b4'")
            lines.append("unset label 1")
        for _ in range(columns - len(row)):
            lines.append("set multiplot next")
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def two_lines(title: str) -> str:
    """'OpenMP dynamic,8192, team of 8: 118.6 ms' as a gnuplot title of two lines, the pass
    over its time, so that it fits a narrow panel. The line break is gnuplot's own escape,
    joined to the two texts, each quoted alone."""
    name, _, time = title.rpartition(": ")
    return f'{quoted(name)}."\\n".{quoted(time)}' if name else quoted(title)


def tic_step(span: float, most: int = 5) -> float:
    """The step of 1, 2 or 5 times a power of ten that puts at most `most` tics on a span
    from 0, so that their numbers stay apart on a narrow panel."""
    power = 10.0 ** math.floor(math.log10(max(span, 1e-9) / most))
    return next(power * m for m in (1, 2, 5, 10) if span / (power * m) <= most)


def draw_timelines(rows: Sequence[Sequence[TimelinePanel]], title: str, footnote: str,
                   time_limit: float) -> dict[str, bytes]:
    script_text, data = timeline_script(rows, title, footnote)
    columns = max(len(row) for row in rows)
    size = f"{max(TIMELINE_WIDTH, TIMELINE_PANEL * columns)},{TIMELINE_ROW * len(rows) + 60}"
    return run_gnuplot(script_text, data, time_limit, size, "timeline")
