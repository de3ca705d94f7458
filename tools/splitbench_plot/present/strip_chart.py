"""The strip chart of a series: every valid run's speedup at each point, beside the median
curve, so that a point of two clusters or one slow run shows, as min-max bars cannot."""

from ..results.schema import Results
from ..stages import BY_KEY, PARALLEL
from .chart import (CHAR_PX, NARROW_PLOT, PAGE_HEIGHT, WIDE, Width, at_both_widths,
                    below_key, bottom_margin, chart_title, footnote_labels, footnote_lines,
                    title_lines, titled)

SPREAD = 0.3  # how far the runs of one point spread sideways, in threads


def strip_points(results: Results) -> dict[str, list[tuple[float, float]]]:
    """Each parallel stage's runs as (x, speedup): a point's runs spread evenly over
    SPREAD round its thread count (and its stage's shift), in the order they ran."""
    found: dict[str, dict[int, list[float]]] = {key: {} for key in PARALLEL}
    for run in results.valid_runs():
        for one in run.passes:
            if one.stage in found and one.speedup is not None:
                found[one.stage].setdefault(one.threads, []).append(one.speedup)
    points: dict[str, list[tuple[float, float]]] = {}
    for key, by_threads in found.items():
        for threads, speedups in sorted(by_threads.items()):
            count = len(speedups)
            for index, speedup in enumerate(speedups):
                offset = (index / (count - 1) - 0.5) * SPREAD if count > 1 else 0.0
                points.setdefault(key, []).append(
                    (threads + BY_KEY[key].shift + offset, speedup))
    return points


def strip_titles(points: dict[str, list[tuple[float, float]]]) -> list[str]:
    return [f"{BY_KEY[key].display}: each run" + (
        f", drawn at threads + {BY_KEY[key].shift:g}" if BY_KEY[key].shift else "")
        for key in points]


def strip_script(points: dict[str, list[tuple[float, float]]], title: str,
                 footnote: list[str], width: Width = WIDE) -> tuple[str, dict[str, str]]:
    largest = max([2.0] + [x for pairs in points.values() for x, _ in pairs])
    notes = footnote_lines(footnote, width.footnote_chars)
    titles = strip_titles(points)
    key = sum(len(title_lines(one, width)) for one in titles)
    lines = ["set encoding utf8", f"set title {chart_title(title, width)}",
             'set xlabel "threads"', 'set ylabel "speedup over the sequential pass"',
             f"set xrange [0.5:{round(largest) + 0.5}]", "set yrange [0:*]",
             "set xtics 1" if largest <= 16 else "set xtics autofreq", "set grid",
             below_key(key, 1.15 * len(notes), width),
             f"set bmargin {bottom_margin(len(notes), key)}", *footnote_labels(notes)]
    data, plots = {}, []
    for (key_name, pairs), title_text in zip(points.items(), titles):
        stage = BY_KEY[key_name]
        name = f"runs_{key_name}.dat"
        data[name] = "".join(f"{x!r} {y!r}\n" for x, y in pairs)
        plots += titled(f'"{name}" using 1:2 with points pt {stage.point_type} ps 1.1 '
                        f'lc rgb "{stage.color}"', title_text, width)
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n", data


def strip_size(points: dict[str, list[tuple[float, float]]], footnote: list[str],
               width: Width) -> str:
    """Taller by the legend's lines, as the speedup chart is, whose plot it matches."""
    notes = len(footnote_lines(footnote, width.footnote_chars))
    key = sum(len(title_lines(one, width)) for one in strip_titles(points))
    if not width.narrow:
        return f"{width.pixels},{PAGE_HEIGHT + round(CHAR_PX * 1.25 * key) + 19}"
    return f"{width.pixels},{NARROW_PLOT + 60 + round(CHAR_PX * bottom_margin(notes, key))}"


def draw_strip(results: Results, title: str, footnote: list[str],
               time_limit: float) -> dict[str, bytes]:
    """The runs' strip chart at both widths, drawn as the speedup chart is."""
    points = strip_points(results)

    def draw(width: Width) -> tuple[str, dict[str, str], str]:
        script_text, data = strip_script(points, title, footnote, width)
        return script_text, data, strip_size(points, footnote, width)
    return at_both_widths(draw, time_limit, "strip chart")
