"""Speedup charts drawn with gnuplot, as PNG and SVG.

gnuplot runs in a private temporary folder of its own, bounded in time, with a UTF-8
script whatever the locale; only the two pictures are handed back, to be put into the
results folder with the other files.
"""

import os
import shutil
import tempfile
import textwrap
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path

from ..processes import BoundError, run_bounded
from .manifest import NARROW_KIND

PACKAGE = "gnuplot-nox"
# Charts are drawn at the width the page shows them, its column at a desktop width, so
# that their text is as large as the page's small text; and again at a phone's column
# (390 px less the page's margins), which the page shows there instead.
PAGE_WIDTH = 960
PAGE_HEIGHT = 640
SIZE = f"{PAGE_WIDTH},{PAGE_HEIGHT}"
FONT = ",12"
FOOTNOTE_CHARS = 115  # a footnote line of the chart's font fits its width
FOOTNOTE_SENTENCE = 2 * FOOTNOTE_CHARS  # a warning's first sentence, on two lines at most


@dataclass(frozen=True)
class Width:
    """A width a chart is drawn at, and how many characters of its font fit a footnote's
    line and a legend's entry there (beside its sample)."""
    pixels: int
    footnote_chars: int
    key_chars: int

    @property
    def narrow(self) -> bool:
        return self.pixels < PAGE_WIDTH


WIDE = Width(PAGE_WIDTH, FOOTNOTE_CHARS, 120)
NARROW = Width(350, 42, 34)
NARROW_PLOT = 300  # the narrow drawing's plot area, in pixels high
CHAR_PX = 15.2  # a character's height at the chart's font, as gnuplot counts margins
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
    y_label: str = SPEEDUP_LABEL


# The legend is under the plot, one entry a line above the footnote, the picture taller by
# its lines, so that it covers no point; a title too long for the width goes on over lines
# of its own.
KEY_LINE = 1.25  # characters: gnuplot's spacing of a legend's entries
KEY_LINE_PX = 19  # at the chart's font


def title_lines(title: str, width: Width) -> list[str]:
    """A legend's title as the lines it takes at this width, the later ones indented."""
    return textwrap.wrap(title, width.key_chars, subsequent_indent="  ",
                         break_on_hyphens=False) or [title]


def titled(plot: str, title: str, width: Width) -> list[str]:
    """A plot element with its legend title, and an entry without a sample for each further
    line of a title too long for the width."""
    first, *more = title_lines(title, width)
    return [f"{plot} title {quoted(first)}"] + [
        f"keyentry with lines lc rgb 'white' title {quoted(line)}" for line in more]


def key_titles(chart: Chart) -> list[str]:
    """The legend's titles, in the order of the plot: the ideal line's, each titled curve's
    and each fit's."""
    return ([chart.reference.title] if chart.reference is not None else []) + [
        shifted_title(curve) for curve in chart.curves if curve.title] + [
        fit.title for fit in chart.fits]


def key_lines(chart: Chart, width: Width = WIDE) -> int:
    """The lines of the legend under the plot."""
    return sum(len(title_lines(title, width)) for title in key_titles(chart))


def below_key(lines: int, under: float, width: Width) -> str:
    """gnuplot's legend of `lines` lines under the plot, above `under` characters of
    footnote; at the narrow width from the picture's left edge, for room."""
    left = "character 1" if width.narrow else "graph 0"
    return (f"set key at {left}, character {under + 0.6:.2f} left bottom Left reverse "
            f"vertical maxcols 1 box" if lines else "set key off")


def bottom_margin(footnote: int, lines: int) -> float:
    """The characters under the plot: the x axis and its label, the legend, the footnote."""
    legend = KEY_LINE * lines
    return 3.5 + 1.15 * footnote + (legend + 1.0 if legend else 0.0)


def size_of(chart: Chart, width: Width = WIDE) -> str:
    lines = key_lines(chart, width)
    if not width.narrow:
        return f"{PAGE_WIDTH},{PAGE_HEIGHT + KEY_LINE_PX * lines}"
    below = bottom_margin(len(footnote_lines(chart.footnote, width.footnote_chars)), lines)
    return f"{width.pixels},{NARROW_PLOT + 60 + round(CHAR_PX * below)}"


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


def footnote_labels(footnote: list[str]) -> list[str]:
    """The footnote's lines as labels from the picture's bottom left corner up."""
    return [f"set label {number + 1} {quoted(line)} at character 1, "
            f"character {1.15 * (len(footnote) - 1 - number) + 0.6:.2f}"
            for number, line in enumerate(footnote)]


def text_lines(lines: Sequence[str]) -> str:
    """A gnuplot string of several lines: each line quoted alone, joined by gnuplot's own
    line break."""
    return '."\\n".'.join(map(quoted, lines))


def heading_lines(title: str, width: Width) -> list[str]:
    """A chart's title, or a footnote set as one label, as the lines the width needs."""
    return textwrap.wrap(title, width.footnote_chars) or [title]


def chart_title(title: str, width: Width) -> str:
    """The title, on as many lines as the width needs."""
    return text_lines(heading_lines(title, width))


def key_item(plot: str, curve: Curve, width: Width) -> list[str]:
    return titled(plot, shifted_title(curve), width) if curve.title else [f"{plot} notitle"]


def script(chart: Chart, data_names: list[str], width: Width = WIDE) -> str:
    largest = max([2] + [p[0] for curve in chart.curves for p in curve.points])
    footnote = footnote_lines(chart.footnote, width.footnote_chars)
    under = 1.15 * len(footnote)
    key = key_lines(chart, width)
    lines = ["set encoding utf8", f"set title {chart_title(chart.title, width)}",
             *footnote_labels(footnote)]
    lines += [
        f"set bmargin {bottom_margin(len(footnote), key)}",
        'set xlabel "threads"',
        f"set ylabel {quoted(chart.y_label)}",
        f"set xrange [0.5:{largest + 0.5}]",
        "set yrange [0:*]",
        "set xtics 1" if largest <= 16 else "set xtics autofreq",
        "set grid",
        below_key(key, under, width),
        "set samples 400",
        "usl(n, s, k) = n / (1 + s * (n - 1) + k * n * (n - 1))",
    ]
    plots = []
    if chart.reference is not None:
        plots += titled(f'{chart.reference.height} with lines dt 2 lc rgb "#888888"',
                        chart.reference.title, width)
    for curve, data in zip(chart.curves, data_names):
        x = f"($1+{curve.shift})" if curve.shift else "1"
        if curve.style == "band":
            plots += key_item(f'"{data}" using {x}:3:4 with filledcurves fs transparent '
                              f'solid 0.3 noborder lc rgb "{curve.color}"', curve, width)
            continue
        if curve.style == "line":
            style = (f"linespoints pt {curve.point_type} ps 0.6" if curve.lines
                     else f"points pt {curve.point_type}")
            using = f"{x}:2"
        else:
            style = (f"yerrorlines pt {curve.point_type}" if curve.lines
                     else f"yerrorbars pt {curve.point_type} ps 1.8")
            using = f"{x}:2:3:4"
        plots += key_item(f'"{data}" using {using} with {style} lw {curve.width:g} '
                          f'dt {curve.dash} lc rgb "{curve.color}"', curve, width)
    for fit in chart.fits:
        plots += titled(f"[1:{fit.largest_threads}] usl(x, {fit.serial_fraction!r}, "
                        f"{fit.contention!r}) with lines dt 4 lw 2 lc rgb \"{fit.color}\"",
                        fit.title, width)
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"


def run_gnuplot(script_text: str, data: dict[str, str], time_limit: float = TIME_LIMIT,
                size: str = SIZE, what: str = "chart",
                kinds: Sequence[str] = ("png", "svg")) -> dict[str, bytes]:
    """Runs a gnuplot script over its data files (name -> text) in a private folder; returns
    {'png': bytes, 'svg': bytes}, or those of `kinds`. Raises ChartError."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise ChartError(f"gnuplot not found: install Debian's {PACKAGE} to draw the {what}")
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    environment.pop("DISPLAY", None)
    try:
        return _draw(script_text, data, gnuplot, environment, time_limit, size, what, kinds)
    except OSError as error:  # its private folder: no room, no descriptor left
        raise ChartError(f"cannot draw the {what}: {error.strerror or error}") from None


def _draw(script_text: str, data: dict[str, str], gnuplot: str, environment: dict[str, str],
          time_limit: float, size: str, what: str, kinds: Sequence[str]) -> dict[str, bytes]:
    with tempfile.TemporaryDirectory(prefix="splitbench-plot-") as private:
        work = Path(private)
        for name, text in data.items():
            (work / name).write_text(text, encoding="utf-8")
        (work / "chart.gp").write_text(script_text, encoding="utf-8")
        pictures = {}
        terminals = {"png": f"pngcairo noenhanced size {size} font '{FONT}'",
                     "svg": f"svg noenhanced size {size} dynamic font '{FONT}'"}
        for kind in kinds:
            terminal = terminals[kind]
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


Drawn = tuple[str, dict[str, str], str]  # a script, its data files and the picture's size


def at_both_widths(draw: Callable[[Width], Drawn], time_limit: float,
                   what: str) -> dict[str, bytes]:
    """The PNG and SVG drawn at the page's width, and the SVG drawn again narrow for a
    phone's screen, under NARROW_KIND. Raises ChartError."""
    script_text, data, size = draw(WIDE)
    pictures = run_gnuplot(script_text, data, time_limit, size, what)
    script_text, data, size = draw(NARROW)
    pictures[NARROW_KIND] = run_gnuplot(script_text, data, time_limit, size, what,
                                        ("svg",))["svg"]
    return pictures


def render(chart: Chart, time_limit: float = TIME_LIMIT) -> dict[str, bytes]:
    """Draws the chart at both widths; returns {'png': ..., 'svg': ..., NARROW_KIND: ...}.
    Raises ChartError."""
    data = {f"curve{index}.dat": "".join(f"{x} {m!r} {lo!r} {hi!r}\n"
                                         for x, m, lo, hi in curve.points)
            for index, curve in enumerate(chart.curves)}
    return at_both_widths(lambda width: (script(chart, list(data), width), data,
                                         size_of(chart, width)), time_limit, "chart")
