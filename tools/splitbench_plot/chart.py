"""Speedup charts drawn with gnuplot, as PNG and SVG.

The data and the script live in a temporary folder of their own; only the two pictures
are handed back, to be put into the results folder with the other files.
"""

import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import warnings_found
from .tables import STAGE_NAMES

PACKAGE = "gnuplot-nox"
SIZE = "900,600"
COLORS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2",
          "#17becf")


class ChartError(Exception):
    """gnuplot is missing or failed."""


@dataclass
class Curve:
    title: str
    points: list  # (threads, median, low, high)
    color: str
    point_type: int = 7
    shift: float = 0.0  # moves the points right, so that curves of the same x do not hide
    lines: bool = True
    stage: str = ""


@dataclass
class Chart:
    title: str
    footnote: list
    ideal_limit: float
    curves: list = field(default_factory=list)
    fits: list = field(default_factory=list)  # (title, color, serial fraction, contention)


def _quote(text):
    """A gnuplot string that stands for `text` alone. Only single quotes keep gnuplot from
    running `backquoted` text as a command, and the only escape inside them is ''."""
    text = "".join(c if c.isprintable() else " " for c in str(text))
    return "'" + text.replace("'", "''") + "'"


def stage_curves(results, name=""):
    """The std::thread and OpenMP curves of one results file, min-max bars round medians."""
    rows = results["summary"]
    omp_series = len(results["series"]) > 1
    prefix = f"{name}: " if name else ""
    curves = []
    for index, (stage, title, point_type, shift) in enumerate((
            ("threads", STAGE_NAMES["threads"], 7, 0.0),
            ("openmp", "OpenMP team" if omp_series else "OpenMP pass", 9, 0.12))):
        points = [(r["threads"], r["median_speedup"], r["min_speedup"], r["max_speedup"])
                  for r in rows if r["stage"] == stage]
        if points:
            curves.append(Curve(f"{prefix}{title} (median, min-max)", points,
                                COLORS[index], point_type, shift,
                                lines=len(points) > 1, stage=stage))
    return curves


def series_chart(results):
    context = results["context"]
    runs = [run for run in results["runs"] if run["valid"]]
    teams = sorted({p["threads"] for run in runs for p in run["passes"] if p["stage"] == "openmp"})
    run_text = (f"{len(runs)} runs, {len(runs) // len(results['series'])} per OpenMP team"
                if len(results["series"]) > 1 else f"{len(runs)} runs")
    footnote = [f"{run_text}, {context['effective_cpus']:g} usable CPUs, OpenMP "
                f"team{'s' if len(teams) > 1 else ''} {warnings_found.ranges(teams)}, {context['started'][:10]}",
                f"program: {context['program']['compiler'] or 'compiler unknown'}"]
    footnote += [warnings_found.short_text(w) for w in results["warnings"]]
    chart = Chart(f"splitbench speedup on {context['cpu_model'] or 'an unknown CPU'}", footnote,
                  context["effective_cpus"], stage_curves(results))
    for curve in chart.curves:
        fitted = results["model"].get(curve.stage)
        if fitted:
            chart.fits.append((f"{STAGE_NAMES[curve.stage]} model: serial "
                               f"{fitted['serial_fraction']:.2%}, contention "
                               f"{fitted['contention']:.2g}", curve.color,
                               fitted["serial_fraction"], fitted["contention"]))
    return chart


def _script(chart, data_names):
    largest = max([8] + [p[0] for curve in chart.curves for p in curve.points])
    right = 2 * largest if chart.fits else largest
    ideal = f"{chart.ideal_limit:g}"
    bottom = 3.5 + 1.2 * len(chart.footnote)
    lines = [f"set title {_quote(chart.title)}"]
    for number, line in enumerate(chart.footnote):
        height = 0.022 * (len(chart.footnote) - 1 - number) + 0.018
        lines.append(f'set label {number + 1} {_quote(line)} at screen 0.01, '
                     f'screen {height:.3f} font ",8"')
    lines += [
        f"set bmargin {bottom}",
        'set xlabel "threads"',
        'set ylabel "speedup over the sequential pass"',
        f"set xrange [0.5:{right + 0.5}]",
        "set yrange [0:*]",
        "set xtics 1" if right <= 16 else "set xtics autofreq",
        "set grid",
        "set key bottom right box opaque",
        "set samples 400",
        f"ideal(t) = t < {ideal} ? t : {ideal}",
        "usl(n, s, k) = n / (1 + s * (n - 1) + k * n * (n - 1))",
    ]
    ideal_title = _quote(f"ideal: min(t, {ideal})")
    plots = [f'ideal(x) with lines dt 2 lc rgb "#888888" title {ideal_title}']
    for curve, data in zip(chart.curves, data_names):
        x = f"($1+{curve.shift})" if curve.shift else "1"
        style = (f"yerrorlines pt {curve.point_type}" if curve.lines
                 else f"yerrorbars pt {curve.point_type} ps 1.8")
        plots.append(f'"{data}" using {x}:2:3:4 with {style} lc rgb "{curve.color}" '
                     f'title {_quote(curve.title)}')
    for title, color, sigma, kappa in chart.fits:
        plots.append(f'[1:{right}] usl(x, {sigma!r}, {kappa!r}) with lines dt 4 lw 2 '
                     f'lc rgb "{color}" title {_quote(title)}')
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n"


def render(chart):
    """Draws the chart; returns {'png': bytes, 'svg': bytes}. Raises ChartError."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise ChartError(f"gnuplot not found: install Debian's {PACKAGE} to draw the chart")
    with tempfile.TemporaryDirectory(prefix="splitbench-plot-") as work:
        work = Path(work)
        names = []
        for index, curve in enumerate(chart.curves):
            name = f"curve{index}.dat"
            (work / name).write_text("".join(f"{x} {m!r} {lo!r} {hi!r}\n"
                                             for x, m, lo, hi in curve.points))
            names.append(name)
        (work / "chart.gp").write_text(_script(chart, names))
        pictures = {}
        for kind, terminal in (("png", f"pngcairo noenhanced size {SIZE} font ',10'"),
                               ("svg", f"svg noenhanced size {SIZE} dynamic font ',10'")):
            result = subprocess.run(
                [gnuplot, "-e", f"set terminal {terminal}; set output 'chart.{kind}'",
                 "chart.gp"], cwd=work, capture_output=True, text=True, check=False,
                stdin=subprocess.DEVNULL)
            output = work / f"chart.{kind}"
            if result.returncode != 0 or not output.is_file() or output.stat().st_size == 0:
                detail = (result.stderr.strip().splitlines() or ["no message"])[-1][:200]
                raise ChartError(f"gnuplot failed to draw the {kind.upper()} chart "
                                 f"({detail}); reinstall Debian's {PACKAGE}")
            pictures[kind] = output.read_bytes()
    return pictures
