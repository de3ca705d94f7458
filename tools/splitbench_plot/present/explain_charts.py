"""The pictures of an explain folder beside its speedup chart: the loss as bars per stage and
thread count ("where the speedup went"), the measured speedup up from 0 and the losses
hanging down from the ideal, so that no bar stands above its ideal; a gain (a part below 0)
is where the measured bar reaches into the losses, hatched; and the timelines of single
passes, one bar per worker from its first element to its last."""

import math
from dataclasses import dataclass
from collections.abc import Sequence

from ..analyse.loss import LossRow
from ..results.probe import ProbePass
from ..stages import BY_KEY
from .chart import (PAGE_WIDTH, WIDE, Width, at_both_widths, chart_title, heading_lines,
                    quoted, text_lines, title_lines, titled)

# (column of the loss row, legend, colour), in the order bar_parts gives them
PARTS: tuple[tuple[str, str, str], ...] = (
    ("measured", "measured speedup", "#1f77b4"),
    ("start", "lost to late starts", "#ff7f0e"),
    ("imbalance", "lost to uneven blocks", "#9467bd"),
    ("other", "the rest of the shortfall", "#8c564b"),
    ("equal_split", "the equal split's share (capacity - limit)", "#f2c14e"),
    ("machine", "the machine's share (ideal - capacity)", "#bbbbbb"),
)
GAIN = "hatched: a part below 0, a gain, where the measured bar reaches into the losses"
BOX_HALF = 0.375  # half a bar's width, in thread slots
BAR_WIDTH = PAGE_WIDTH
PANEL_HEIGHT = 300
# The loss chart's bands, in pixels: the title and the legend above the panels, the last
# panel's thread counts, label and the footnote below them, and each later panel's title
# and thread counts between two panels. A title's baseline is a line and a half below the
# picture's top edge.
TITLE_LINE = 20
LOSS_TITLE = 40
LOSS_BOTTOM = 80
LOSS_SPACING = 100
LOSS_LEFT = 70  # pixels for the speedup points' tics and label
TIMELINE_WIDTH = PAGE_WIDTH
TIMELINE_ROW = 340
TIMELINE_PANEL = 320  # the narrowest panel of a timeline
NARROW_ROW = 280  # a panel's height in the narrow timeline, one panel a row


def stage_title(stage: str, schedule: str | None) -> str:
    return BY_KEY[stage].title(schedule)


def bar_parts(row: LossRow) -> list[float]:
    """The signed parts of one row in PARTS' order, which sum to its ideal; a row without
    a limit has only its measured speedup."""
    split = row.split
    return [row.measured] + (list(split.parts()) if split else [0.0] * (len(PARTS) - 1))


def bar_spans(parts: Sequence[float], ideal: float) -> list[tuple[float, float]]:
    """(bottom, top) of each part of a bar, in PARTS' order: the measured speedup from 0 up;
    the losses (parts of 0 and above) hanging from the ideal down, the machine's share
    first; the gains (parts below 0) down from the measured bar's top, inside it. The
    losses end where the gains do, so that the overlap is the gains and the bar's top is its
    ideal, or its measured speedup where that is higher."""
    measured = parts[0]
    spans: list[tuple[float, float]] = [(0.0, measured)] + [(0.0, 0.0)] * (len(parts) - 1)
    top = ideal
    for index in reversed(range(1, len(parts))):
        if parts[index] >= 0:
            spans[index] = (top - parts[index], top)
            top -= parts[index]
    under = measured
    for index in range(1, len(parts)):
        if parts[index] < 0:
            spans[index] = (under + parts[index], under)
            under += parts[index]
    return spans


def loss_titles(width: Width) -> list[str]:
    """The loss chart's legend: each part's title and the gains', as lines at the width."""
    return [line for _, legend, _ in PARTS for line in title_lines(legend, width)] + \
        title_lines(GAIN, width)


def loss_top(title: str, width: Width) -> int:
    """Pixels above the first panel: the title's lines and the legend's."""
    return LOSS_TITLE + TITLE_LINE * (len(loss_titles(width)) + title_rows(title, width)) + 50


def title_rows(title: str, width: Width) -> int:
    """The title's lines beyond its first."""
    return len(heading_lines(title, width)) - 1


def loss_script(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str,
                footnote: str, width: Width = WIDE) -> tuple[str, dict[str, str]]:
    """A gnuplot script of one panel per stage (and schedule), each a bar per thread count,
    and its data files: per part a line per bar of slot, thread count, bottom, top; the
    gains apart, hatched."""
    data = {}
    spans = [[bar_spans(bar_parts(r), r.ideal) for r in rows] for _, rows in groups]
    top = max([1.0] + [s[1] for bars in spans for bar in bars for s in bar]) * 1.08
    bottom = min([0.0] + [s[0] for bars in spans for bar in bars for s in bar]) * 1.08
    height = loss_height(len(groups), title, footnote, width)
    panels_top = 1 - loss_top(title, width) / height
    panels_bottom = loss_bottom(footnote, width) / height
    heading = heading_lines(title, width)
    lines = ["set encoding utf8",
             f"set label 2 {text_lines(heading)} at screen 0.5, screen "
             f"{1 - LOSS_TITLE / height:.4f} center",
             f"set multiplot layout {len(groups)},1 margins screen "
             f"{LOSS_LEFT / width.pixels:.4f}, 0.97, {panels_bottom:.4f}, {panels_top:.4f} "
             f"spacing screen 0, {LOSS_SPACING / height:.4f}",
             "set style fill solid 0.9 border rgb '#555555'",
             "set grid ytics", f"set yrange [{bottom:.3f}:{top:.3f}]",
             "set ylabel 'speedup points'", "set xzeroaxis lt -1 lw 1.5",
             # the legend in the band between the title and the first panel's
             (f"set key at screen 0.02, screen "
              f"{1 - (LOSS_TITLE + TITLE_LINE * (title_rows(title, width) + 0.6)) / height:.4f} "
              f"left top vertical Left reverse" if width.narrow else
              f"set key at screen 0.5, screen {1 - (LOSS_TITLE + 10) / height:.4f} center top "
              f"vertical Left reverse")]
    for index, ((name, rows), bars) in enumerate(zip(groups, spans)):
        last = index == len(groups) - 1
        lines.append(f"set title {quoted(name)}")
        lines.append("set xlabel 'threads'" if last else "unset xlabel")
        tics = ", ".join(f"'{r.threads}' {slot}" for slot, r in enumerate(rows))
        lines += [f"set xrange [-0.6:{len(rows) - 0.4}]", f"set xtics ({tics})"]
        if last:
            lines.append(f"set label 1 {chart_title(footnote, width)} at screen 0.99, "
                         f"character {0.8 + 1.15 * title_rows(footnote, width):.2f} right")
        plots = []
        gains = []
        for column, (_, legend, color) in enumerate(PARTS):
            file = f"loss{index}_{column}.dat"
            parts = [bar_parts(r)[column] for r in rows]
            data[file] = "".join(f"{slot} {r.threads} {bar[column][0]!r} {bar[column][1]!r}\n"
                                 for slot, (r, bar, value) in enumerate(zip(rows, bars, parts))
                                 if value >= 0) or "0 0 0 0\n"
            box = (f"'{file}' using 1:(($3+$4)/2):({BOX_HALF}):(($4-$3)/2) with boxxyerror "
                   f"lc rgb '{color}'")
            plots += titled(box, legend, width) if index == 0 else [f"{box} notitle"]
            gained = "".join(f"{slot} {r.threads} {bar[column][0]!r} {bar[column][1]!r}\n"
                             for slot, (r, bar, value) in enumerate(zip(rows, bars, parts))
                             if value < 0)
            if gained:
                data[f"gain{index}_{column}.dat"] = gained
                gains.append(f"'gain{index}_{column}.dat' using 1:(($3+$4)/2):({BOX_HALF}):"
                             f"(($4-$3)/2) with boxxyerror fs transparent pattern 4 border "
                             f"rgb '#000000' lc rgb '#000000' notitle")
        if index == 0:
            plots += titled("keyentry with boxxyerror fs transparent pattern 4 border rgb "
                            "'#000000' lc rgb '#000000'", GAIN, width)
        lines += ["plot " + ", ".join(plots + gains), "unset label 2"]
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def loss_bottom(footnote: str, width: Width) -> int:
    """Pixels under the last panel: its thread counts and label, the footnote's lines."""
    return LOSS_BOTTOM + TITLE_LINE * title_rows(footnote, width)


def loss_height(panels: int, title: str, footnote: str, width: Width = WIDE) -> int:
    """The loss chart's height for this many panels, each PANEL_HEIGHT with its bands."""
    return PANEL_HEIGHT * panels + loss_top(title, width) + loss_bottom(footnote, width)


def draw_loss(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str, footnote: str,
              time_limit: float) -> dict[str, bytes]:
    def draw(width: Width) -> tuple[str, dict[str, str], str]:
        script_text, data = loss_script(groups, title, footnote, width)
        height = loss_height(len(groups), title, footnote, width)
        return script_text, data, f"{width.pixels},{height}"
    return at_both_widths(draw, time_limit, "loss chart")


@dataclass
class TimelinePanel:
    title: str
    one: ProbePass  # the pass of median time over the rounds
    scale: int  # the panel's x range in microseconds, the same along a row


def timeline_script(rows: Sequence[Sequence[TimelinePanel]], title: str,
                    footnote: str, width: Width = WIDE) -> tuple[str, dict[str, str]]:
    """One row per thread count, one panel per stage: a bar per worker (0 at the bottom)
    from its first element to its last, in milliseconds from the pass's start; the dashed
    line is the pass's end, the join of the last worker included. Narrow, every panel is a
    row of its own. The title's empty first line keeps it off the picture's top edge."""
    if width.narrow:
        rows = [[panel] for row in rows for panel in row]
    columns = max(len(row) for row in rows)
    data = {}
    heading = text_lines(["", *heading_lines(title, width)])
    lines = ["set encoding utf8",
             f"set multiplot layout {len(rows)},{columns} title {heading}",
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
            if r == len(rows) - 1:  # room for the footnote's lines below the axis label
                lines.append(f"set bmargin {5.5 + 1.15 * title_rows(footnote, width):.2f}")
            lines += [f"set title {two_lines(panel.title)}",
                      f"set xrange [0:{panel.scale / 1000 * 1.04:.3f}]",
                      f"set xtics {tic_step(panel.scale / 1000):g}",
                      f"set yrange [-0.6:{workers - 0.4}]",
                      f"set ytics {worker_step(workers, width)}",
                      f"set arrow 1 from {end!r}, graph 0 to {end!r}, graph 1 nohead dt 2 "
                      f"lw 2 lc rgb '#d62728'"]
            if r == len(rows) - 1 and c == 0:
                lines.append(f"set label 1 {chart_title(footnote, width)} at screen 0.99, "
                             f"character {0.6 + 1.15 * title_rows(footnote, width):.2f} right")
            lines.append(f"plot '{file}' using (($2+$3)/2):1:(($3-$2)/2):(0.35) with "
                         f"boxxyerror lc rgb '#1f77b4'")
            lines.append("unset label 1")
        for _ in range(columns - len(row)):
            lines.append("set multiplot next")
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def worker_step(workers: int, width: Width) -> str:
    """Every worker numbered where the numbers stay apart: on a narrow panel up to 8 of
    them, on a wide one up to 16, and every second or fifth beyond."""
    most = 8 if width.narrow else 16
    return "1" if workers <= most else "2" if workers <= 2 * most else "5"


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


def timeline_size(rows: Sequence[Sequence[TimelinePanel]], title: str, footnote: str,
                  width: Width) -> str:
    if width.narrow:
        panels = sum(len(row) for row in rows)
        extra = TITLE_LINE * (title_rows(title, width) + title_rows(footnote, width))
        return f"{width.pixels},{NARROW_ROW * panels + 80 + extra}"
    columns = max(len(row) for row in rows)
    return f"{max(TIMELINE_WIDTH, TIMELINE_PANEL * columns)},{TIMELINE_ROW * len(rows) + 80}"


def draw_timelines(rows: Sequence[Sequence[TimelinePanel]], title: str, footnote: str,
                   time_limit: float) -> dict[str, bytes]:
    def draw(width: Width) -> tuple[str, dict[str, str], str]:
        script_text, data = timeline_script(rows, title, footnote, width)
        return script_text, data, timeline_size(rows, title, footnote, width)
    return at_both_widths(draw, time_limit, "timeline")
