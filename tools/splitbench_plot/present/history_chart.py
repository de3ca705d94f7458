"""The history chart: one panel per answer, each result's median of every line across the
history, relative to that line's median over the history, the pooled line bold with the
interval of its median in each result;
changes found as red dashed lines before the first result of their new level, context
changes as grey dotted ones, outlier sessions ringed."""

from ..analyse.history import ANSWERS, POOLED, SCALING, SPEED, History, Line
from .chart import COLORS, PAGE_WIDTH, TIME_LIMIT, quoted, run_gnuplot

PANEL_HEIGHT = 360
Y_LABELS = {SPEED: "pass time, % of the line's median",
            SCALING: "speedup, % of the line's median"}


def _relative(history: History, line: Line) -> list[tuple[int, float, float, float]]:
    medians = sorted(entry.levels[line].median for entry in history.entries)
    middle = medians[len(medians) // 2]
    return [(index, 100 * entry.levels[line].median / middle,
             100 * entry.levels[line].low / middle, 100 * entry.levels[line].high / middle)
            for index, entry in enumerate(history.entries, start=1)]


def script(history: History, names: dict[Line, str]) -> str:
    n = len(history.entries)
    lines = ["set encoding utf8", f"set multiplot layout {len(ANSWERS)},1 title "
             f"{quoted(f'splitbench history: {n} results, oldest first')}",
             f"set xrange [0.5:{n + 0.5}]", "set grid", "set xtics out nomirror",
             "set key at screen 0.72, graph 1 left top vertical Left reverse box opaque",
             # Both panels share their x axis: the same margins, whatever their legends.
             "set lmargin at screen 0.07", "set rmargin at screen 0.70"]
    for answer in ANSWERS:
        # The pooled lines of the passes from a count up are in the files, not drawn.
        shown = [line for line in history.lines
                 if line.answer == answer and line.from_threads is None]
        lines += [f"set title {quoted(answer)}", f"set ylabel {quoted(Y_LABELS[answer])}",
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
    size = f"{PAGE_WIDTH + 200},{PANEL_HEIGHT * len(ANSWERS) + 40}"
    return run_gnuplot(script(history, names), data, time_limit, size, "history chart")
