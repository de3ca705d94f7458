"""Speedup charts drawn with gnuplot, as PNG and SVG.

gnuplot runs in a private temporary folder of its own, bounded in time, with a UTF-8
script whatever the locale; only the two pictures are handed back, to be put into the
results folder with the other files.
"""

import os
import shutil
import tempfile
import textwrap
from dataclasses import dataclass, field
from pathlib import Path

from ..processes import BoundError, run_bounded

PACKAGE = "gnuplot-nox"
# Charts are drawn at the width the page shows them, its column at a desktop width, so
# that their text is as large as the page's small text.
PAGE_WIDTH = 960
PAGE_HEIGHT = 640
SIZE = f"{PAGE_WIDTH},{PAGE_HEIGHT}"
FONT = ",12"
FOOTNOTE_CHARS = 115  # a footnote line of the chart's font fits its width
FOOTNOTE_SENTENCE = 2 * FOOTNOTE_CHARS  # a warning's first sentence, on two lines at most
TIME_LIMIT = 60.0  # seconds for each picture
OUTPUT_LIMIT = 1 << 20
COLORS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2",
          "#17becf")


class ChartError(Exception):
    """gnuplot is missing, failed or hung."""


@dataclass
class Curve:
    title: str
    points: list[tuple[int, float, float, float]]  # (threads, median, low, high)
    color: str
    point_type: int = 7
    shift: float = 0.0  # moves the points right, so that curves of the same x do not hide
    lines: bool = True
    stage: str = ""
    style: str = "errorbars"  # "line": the medians alone; "band": filled from low to high
    width: float = 1.0
    dash: int = 1  # gnuplot's dash type: 1 solid, 2 dashed, 3 dotted


@dataclass
class FitCurve:
    title: str
    color: str
    serial_fraction: float
    contention: float
    largest_threads: int  # drawn from 1 to here: over the measured counts only


@dataclass(frozen=True)
class Reference:
    """A dashed grey line drawn under the curves: its legend and its height at x, written
    in gnuplot's terms of x."""
    title: str
    height: str


def ideal_line(cpus: float) -> Reference:
    """The ideal speedup on `cpus` CPUs: t threads, up to one per CPU."""
    return Reference(f"ideal: min(t, {cpus:g})", f"x < {cpus:g} ? x : {cpus:g}")


SPEEDUP_LABEL = "speedup over the sequential pass"


@dataclass
class Chart:
    title: str
    footnote: list[str]
    reference: Reference | None
    curves: list[Curve] = field(default_factory=list)
    fits: list[FitCurve] = field(default_factory=list)
    key: str = "bottom right"  # where gnuplot puts the legend, or BELOW
    y_label: str = SPEEDUP_LABEL


# The legend under the plot, one entry a line above the footnote, the picture taller by
# its lines: long titles (a comparison's) neither cover the lowest points nor are cut.
BELOW = "below"
KEY_LINE = 1.25  # characters: gnuplot's spacing of a legend's entries
KEY_LINE_PX = 19  # at the chart's font


def key_lines(chart: Chart) -> int:
    """The legend's entries under the plot: the ideal line's, each titled curve's and each
    fit's; none when the legend is inside the plot."""
    if chart.key != BELOW:
        return 0
    return ((chart.reference is not None) + sum(1 for curve in chart.curves if curve.title)
            + len(chart.fits))


def size_of(chart: Chart) -> str:
    return f"{PAGE_WIDTH},{PAGE_HEIGHT + KEY_LINE_PX * key_lines(chart)}"


def quoted(text: str) -> str:
    """A gnuplot string that stands for `text` alone. Only single quotes keep gnuplot from
    running `backquoted` text as a command, and the only escape inside them is ''."""
    text = "".join(c if c.isprintable() else " " for c in str(text))
    return "'" + text.replace("'", "''") + "'"


def footnote_lines(footnote: list[str], width: int = FOOTNOTE_CHARS) -> list[str]:
    """The footnote's items wrapped to the chart's width, an item's later lines indented."""
    return [line for item in footnote
            for line in textwrap.wrap(item, width, subsequent_indent="  ",
                                      break_on_hyphens=False) or [""]]


def shifted_title(curve: Curve) -> str:
    """A curve's legend, saying where its points are drawn when they are moved aside."""
    if not curve.shift or not curve.title:
        return curve.title
    sign = "+" if curve.shift > 0 else "-"
    return f"{curve.title}, drawn at threads {sign} {abs(curve.shift):g}"


def script(chart: Chart, data_names: list[str]) -> str:
    largest = max([2] + [p[0] for curve in chart.curves for p in curve.points])
    footnote = footnote_lines(chart.footnote)
    under = 1.15 * len(footnote)
    legend = KEY_LINE * key_lines(chart)
    bottom = 3.5 + under + (legend + 1.0 if legend else 0.0)
    lines = ["set encoding utf8", f"set title {quoted(chart.title)}"]
    for number, line in enumerate(footnote):
        height = 1.15 * (len(footnote) - 1 - number) + 0.6
        lines.append(f'set label {number + 1} {quoted(line)} at character 1, '
                     f'character {height:.2f}')
    lines += [
        f"set bmargin {bottom}",
        'set xlabel "threads"',
        f"set ylabel {quoted(chart.y_label)}",
        f"set xrange [0.5:{largest + 0.5}]",
        "set yrange [0:*]",
        "set xtics 1" if largest <= 16 else "set xtics autofreq",
        "set grid",
        (f"set key at graph 0, character {under + 0.6:.2f} left bottom Left reverse "
         f"vertical maxcols 1 box opaque" if legend else f"set key {chart.key} box opaque"),
        "set samples 400",
        "usl(n, s, k) = n / (1 + s * (n - 1) + k * n * (n - 1))",
    ]
    plots = []
    if chart.reference is not None:
        plots.append(f'{chart.reference.height} with lines dt 2 lc rgb "#888888" title '
                     f'{quoted(chart.reference.title)}')
    for curve, data in zip(chart.curves, data_names):
        x = f"($1+{curve.shift})" if curve.shift else "1"
        title = f"title {quoted(shifted_title(curve))}" if curve.title else "notitle"
        if curve.style == "band":
            plots.append(f'"{data}" using {x}:3:4 with filledcurves fs transparent solid 0.3 '
                         f'noborder lc rgb "{curve.color}" {title}')
            continue
        if curve.style == "line":
            style = (f"linespoints pt {curve.point_type} ps 0.6" if curve.lines
                     else f"points pt {curve.point_type}")
            using = f"{x}:2"
        else:
            style = (f"yerrorlines pt {curve.point_type}" if curve.lines
                     else f"yerrorbars pt {curve.point_type} ps 1.8")
            using = f"{x}:2:3:4"
        plots.append(f'"{data}" using {using} with {style} lw {curve.width:g} '
                     f'dt {curve.dash} lc rgb "{curve.color}" {title}')
    for fit in chart.fits:
        plots.append(f"[1:{fit.largest_threads}] usl(x, {fit.serial_fraction!r}, "
                     f"{fit.contention!r}) with lines dt 4 lw 2 lc rgb \"{fit.color}\" "
                     f"title {quoted(fit.title)}")
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"


def run_gnuplot(script_text: str, data: dict[str, str], time_limit: float = TIME_LIMIT,
                size: str = SIZE, what: str = "chart") -> dict[str, bytes]:
    """Runs a gnuplot script over its data files (name -> text) in a private folder; returns
    {'png': bytes, 'svg': bytes}. Raises ChartError."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise ChartError(f"gnuplot not found: install Debian's {PACKAGE} to draw the {what}")
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    environment.pop("DISPLAY", None)
    try:
        return _draw(script_text, data, gnuplot, environment, time_limit, size, what)
    except OSError as error:  # its private folder: no room, no descriptor left
        raise ChartError(f"cannot draw the {what}: {error.strerror or error}") from None


def _draw(script_text: str, data: dict[str, str], gnuplot: str, environment: dict[str, str],
          time_limit: float, size: str, what: str) -> dict[str, bytes]:
    with tempfile.TemporaryDirectory(prefix="splitbench-plot-") as private:
        work = Path(private)
        for name, text in data.items():
            (work / name).write_text(text, encoding="utf-8")
        (work / "chart.gp").write_text(script_text, encoding="utf-8")
        pictures = {}
        for kind, terminal in (("png", f"pngcairo noenhanced size {size} font '{FONT}'"),
                               ("svg", f"svg noenhanced size {size} dynamic font '{FONT}'")):
            argv = [gnuplot, "-e", f"set terminal {terminal}; set output 'chart.{kind}'",
                    "chart.gp"]
            try:
                done = run_bounded(argv, environment, time_limit, OUTPUT_LIMIT, cwd=work)
            except BoundError as error:
                raise ChartError(
                    f"gnuplot did not draw the {kind.upper()} {what} within {time_limit:g} s; "
                    f"killed it" if error.timed_out else f"gnuplot {error}") from None
            except OSError as error:
                raise ChartError(f"cannot start gnuplot: {error.strerror}") from None
            output = work / f"chart.{kind}"
            if os.WIFSIGNALED(done.status):  # SIGXFSZ under ulimit -f, say: not a bad install
                raise ChartError(f"gnuplot {done.describe_status()} while drawing the "
                                 f"{kind.upper()} {what}")
            if done.status != 0 or not output.is_file() or output.stat().st_size == 0:
                lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
                detail = (lines or ["no message"])[-1][:200]
                raise ChartError(f"gnuplot failed to draw the {kind.upper()} {what} "
                                 f"({detail}); reinstall Debian's {PACKAGE}")
            pictures[kind] = output.read_bytes()
    return pictures


def render(chart: Chart, time_limit: float = TIME_LIMIT) -> dict[str, bytes]:
    """Draws the chart; returns {'png': bytes, 'svg': bytes}. Raises ChartError."""
    data = {f"curve{index}.dat": "".join(f"{x} {m!r} {lo!r} {hi!r}\n"
                                         for x, m, lo, hi in curve.points)
            for index, curve in enumerate(chart.curves)}
    return run_gnuplot(script(chart, list(data)), data, time_limit, size_of(chart))
