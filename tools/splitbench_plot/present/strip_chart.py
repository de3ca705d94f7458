"""The strip chart of a series: every valid run's speedup at each point, beside the median
curve, so that a point of two clusters or one slow run shows, as min-max bars cannot."""

from ..results.schema import Results
from ..stages import BY_KEY, PARALLEL
from .chart import SIZE, quoted, footnote_lines, run_gnuplot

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


def strip_script(points: dict[str, list[tuple[float, float]]], title: str,
                 footnote: list[str]) -> tuple[str, dict[str, str]]:
    largest = max([2.0] + [x for pairs in points.values() for x, _ in pairs])
    notes = footnote_lines(footnote)
    lines = ["set encoding utf8", f"set title {quoted(title)}",
             'set xlabel "threads"', 'set ylabel "speedup over the sequential pass"',
             f"set xrange [0.5:{round(largest) + 0.5}]", "set yrange [0:*]",
             "set xtics 1" if largest <= 16 else "set xtics autofreq", "set grid",
             "set key top left box opaque", f"set bmargin {3.5 + 1.15 * len(notes)}"]
    for number, line in enumerate(notes):
        height = 1.15 * (len(notes) - 1 - number) + 0.6
        lines.append(f"set label {number + 1} {quoted(line)} at character 1, "
                     f"character {height:.2f}")
    data, plots = {}, []
    for key, pairs in points.items():
        stage = BY_KEY[key]
        name = f"runs_{key}.dat"
        data[name] = "".join(f"{x!r} {y!r}\n" for x, y in pairs)
        title_text = f"{stage.display}: each run" + (
            f", drawn at threads + {stage.shift:g}" if stage.shift else "")
        plots.append(f'"{name}" using 1:2 with points pt {stage.point_type} ps 1.1 '
                     f'lc rgb "{stage.color}" title {quoted(title_text)}')
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines) + "\n", data


def draw_strip(results: Results, title: str, footnote: list[str],
               time_limit: float) -> dict[str, bytes]:
    """{'png': ..., 'svg': ...} of the runs' strip chart, drawn as the speedup chart is."""
    script_text, data = strip_script(strip_points(results), title, footnote)
    return run_gnuplot(script_text, data, time_limit, SIZE, "strip chart")
