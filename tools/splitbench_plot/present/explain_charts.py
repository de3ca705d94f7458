"""The pictures of an explain folder beside its speedup chart: the loss as stacked bars per
stage and thread count ("where the speedup went"), and the timelines of single passes, one
bar per worker from its first element to its last."""

from dataclasses import dataclass
from collections.abc import Sequence

from ..analyse.loss import LossRow
from ..results.probe import ProbePass
from ..stages import BY_KEY
from .chart import PAGE_WIDTH, _quote, run_gnuplot

# (column of the loss row, legend, colour), bottom to top
PARTS: tuple[tuple[str, str, str], ...] = (
    ("measured", "measured speedup", "#1f77b4"),
    ("start", "lost to late starts", "#ff7f0e"),
    ("imbalance", "lost to uneven blocks", "#9467bd"),
    ("other", "lost to joining, the tail and the rest", "#8c564b"),
    ("machine", "the machine's share (ideal - limit)", "#bbbbbb"),
)
BAR_WIDTH = PAGE_WIDTH
PANEL_HEIGHT = 300
TIMELINE_WIDTH = PAGE_WIDTH
TIMELINE_ROW = 340
TIMELINE_PANEL = 320  # the narrowest panel of a timeline


def stage_title(stage: str, schedule: str | None) -> str:
    return BY_KEY[stage].title(schedule)


def bar_parts(row: LossRow) -> list[float]:
    """The stacked heights of one row, bottom to top; a part below 0 (a point above its
    limit, a limit above the ideal) is drawn as 0."""
    split = row.split
    values = [row.measured] + ([split.start, split.imbalance, split.other, split.machine]
                               if split else [0.0] * 4)
    return [max(0.0, v) for v in values]


def loss_script(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str,
                footnote: str) -> tuple[str, dict[str, str]]:
    """A gnuplot script of one panel per stage (and schedule), each a stacked bar per thread
    count, and its data files."""
    data = {}
    top = max([1.0] + [sum(bar_parts(r)) for _, rows in groups for r in rows]) * 1.08
    lines = ["set encoding utf8", f"set multiplot layout {len(groups)},1 title {_quote(title)}",
             "set style data histograms", "set style histogram rowstacked",
             "set style fill solid 0.9 border rgb '#555555'", "set boxwidth 0.75",
             "set grid ytics", f"set yrange [0:{top:.3f}]", "set ylabel 'speedup points'",
             "set lmargin at screen 0.08", "set rmargin at screen 0.6",
             "set key at screen 0.99, screen 0.96 right top vertical Left reverse"]
    for index, (name, rows) in enumerate(groups):
        file = f"loss{index}.dat"
        data[file] = "".join(f"{r.threads} " + " ".join(f"{v!r}" for v in bar_parts(r)) + "\n"
                             for r in rows)
        last = index == len(groups) - 1
        lines.append(f"set title {_quote(name)}")
        lines.append("set xlabel 'threads'" if last else "unset xlabel")
        if last:
            lines.append(f"set label 1 {_quote(footnote)} at screen 0.99, character 0.6 "
                         f"right")
        plots = [f"'{file}' using {column + 2}" + (":xtic(1)" if column == 0 else "")
                 + f" lc rgb '{color}' " + (f"title {_quote(legend)}" if index == 0
                                            else "notitle")
                 for column, (_, legend, color) in enumerate(PARTS)]
        lines.append("plot " + ", ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def draw_loss(groups: Sequence[tuple[str, Sequence[LossRow]]], title: str, footnote: str,
              time_limit: float) -> dict[str, bytes]:
    script_text, data = loss_script(groups, title, footnote)
    size = f"{BAR_WIDTH},{PANEL_HEIGHT * len(groups) + 60}"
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
             f"set multiplot layout {len(rows)},{columns} title {_quote(title)}",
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
            lines += [f"set title {_quote(panel.title)}",
                      f"set xrange [0:{panel.scale / 1000 * 1.04:.3f}]",
                      f"set yrange [-0.6:{workers - 0.4}]",
                      "set ytics 1" if workers <= 16 else "set ytics autofreq",
                      f"set arrow 1 from {end!r}, graph 0 to {end!r}, graph 1 nohead dt 2 "
                      f"lw 2 lc rgb '#d62728'"]
            if r == len(rows) - 1 and c == 0:
                lines.append(f"set label 1 {_quote(footnote)} at screen 0.99, character 0.6 "
                             f"right")
            lines.append(f"plot '{file}' using (($2+$3)/2):1:(($3-$2)/2):(0.35) with "
                         f"boxxyerror lc rgb '#1f77b4'")
            lines.append("unset label 1")
        for _ in range(columns - len(row)):
            lines.append("set multiplot next")
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n", data


def draw_timelines(rows: Sequence[Sequence[TimelinePanel]], title: str, footnote: str,
                   time_limit: float) -> dict[str, bytes]:
    script_text, data = timeline_script(rows, title, footnote)
    columns = max(len(row) for row in rows)
    size = f"{max(TIMELINE_WIDTH, TIMELINE_PANEL * columns)},{TIMELINE_ROW * len(rows) + 60}"
    return run_gnuplot(script_text, data, time_limit, size, "timeline")
