"""The history chart: one panel per answer, each result's median of every line across the
history, relative to that line's median over the history, the pooled line bold with the
interval of its median in each result;
changes found as red dashed lines before the first result of their new level, context
changes as grey dotted ones, outlier sessions ringed."""

from ..analyse.history import ANSWERS, POOLED, SCALING, SPEED, History, Line
from .chart import (COLORS, PAGE_WIDTH, TIME_LIMIT, WIDE, Width, at_both_widths, quoted,
                    text_lines)

PANEL_HEIGHT = 360
NARROW_PANEL = 320  # a narrow panel's plot and axes, its legend under it
KEY_ROW = 19  # pixels a line of the narrow legend
Y_LABELS = {SPEED: "pass time, % of the line's median",
            SCALING: "speedup, % of the line's median"}
NARROW_LABELS = {SPEED: "pass time, % of median", SCALING: "speedup, % of median"}


def _relative(history: History, line: Line) -> list[tuple[int, float, float, float]]:
    medians = sorted(entry.levels[line].median for entry in history.entries)
    middle = medians[len(medians) // 2]
    return [(index, 100 * entry.levels[line].median / middle,
             100 * entry.levels[line].low / middle, 100 * entry.levels[line].high / middle)
            for index, entry in enumerate(history.entries, start=1)]


def shown_lines(history: History, answer: str) -> list[Line]:
    """The lines a panel draws: the pooled lines of the passes from a count up are in the
    files, not drawn."""
    return [line for line in history.lines
            if line.answer == answer and line.from_threads is None]


def key_rows(history: History, answer: str) -> int:
    """The narrow legend's lines under a panel: an entry a line, the outliers' too."""
    return len(shown_lines(history, answer)) + bool(history.outliers)


def script(history: History, names: dict[Line, str], width: Width = WIDE) -> str:
    n = len(history.entries)
    title = f"splitbench history: {n} results, oldest first"
    lines = ["set encoding utf8", f"set multiplot layout {len(ANSWERS)},1 title "
             f"{text_lines(['', title])}",
             f"set xrange [0.5:{n + 0.5}]", "set grid", "set xtics out nomirror"]
    if width.narrow:
        # Under each panel, outside the plot.
        lines += ["set key below left Left reverse vertical maxcols 1 box",
                  "set lmargin 10",
                  "set rmargin at screen 0.96"]
    else:
        lines += ["set key at screen 0.72, graph 1 left top vertical Left reverse box",
                  # Both panels share their x axis: the same margins, whatever their legends.
                  "set lmargin at screen 0.07", "set rmargin at screen 0.70"]
    for answer in ANSWERS:
        shown = shown_lines(history, answer)
        label = (NARROW_LABELS if width.narrow else Y_LABELS)[answer]
        lines += [f"set title {quoted(answer)}", f"set ylabel {quoted(label)}",
                  # Narrow, the legend stands where the label would: the title says the order.
                  "unset xlabel" if width.narrow else
                  f"set xlabel {quoted('result (1 = oldest)')}", "unset arrow"]
        for place, _ in history.context_changes:
            lines.append(f"set arrow from {place - 0.5}, graph 0 to {place - 0.5}, graph 1 "
                         f"nohead dt 3 lc rgb '#888888'")
        for place in history.places:
            if any(c.index == place and c.line.answer == answer for c in history.changes):
                lines.append(f"set arrow from {place - 0.5}, graph 0 to {place - 0.5}, graph 1 "
                             f"nohead dt 2 lw 2 lc rgb '#d62728'")
        plots = []
        for number, line in enumerate(shown):
            data = names[line]
            if line.pooled:
                plots.append(f"'{data}' using 1:2:3:4 with yerrorlines pt 7 lw 2 lc rgb "
                             f"'#000000' title {quoted(POOLED[answer])}")
            else:
                color = COLORS[number % len(COLORS)]
                plots.append(f"'{data}' using 1:2 with lines lw 1 lc rgb '{color}' "
                             f"title {quoted(line.name)}")
        pooled = next(line for line in shown if line.pooled)
        if history.outliers:
            plots.append(f"'{names[pooled]}.outliers' using 1:2 with points pt 6 ps 3 lc rgb "
                         f"'#d62728' title 'outlier session'")
        lines.append("plot " + ", \\\n     ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def render(history: History, time_limit: float = TIME_LIMIT) -> dict[str, bytes]:
    """Draws the chart; returns {'png': ..., 'svg': ...}. Raises ChartError."""
    names = {line: f"line{index}.dat" for index, line in enumerate(history.lines)}
    data = {names[line]: "".join(f"{x} {m!r} {lo!r} {hi!r}\n"
                                 for x, m, lo, hi in _relative(history, line))
            for line in history.lines}
    for line in history.lines:
        if line.pooled:
            points = _relative(history, line)
            data[f"{names[line]}.outliers"] = "".join(
                f"{x} {m!r}\n" for (x, m, _, _), entry in zip(points, history.entries)
                if entry.outlier) or "nan nan\n"

    def draw(width: Width) -> tuple[str, dict[str, str], str]:
        if width.narrow:
            height = sum(NARROW_PANEL + KEY_ROW * key_rows(history, answer)
                         for answer in ANSWERS) + 60
            return script(history, names, width), data, f"{width.pixels},{height}"
        size = f"{PAGE_WIDTH + 200},{PANEL_HEIGHT * len(ANSWERS) + 60}"
        return script(history, names, width), data, size
    return at_both_widths(draw, time_limit, "history chart")
