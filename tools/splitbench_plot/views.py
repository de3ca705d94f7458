"""Writes the files of a series or a comparison: the same for fresh runs and for --from."""

from . import chart, html_report, results_file, tables
from .output_dir import Staged

CHART_FILES = ("speedup.png", "speedup.svg")
COMPARISON_FILES = ("compare.csv", "compare.png", "compare.svg", "compare.html")


def _stage_chart(staged, drawing, stem):
    """Renders `drawing` as stem.png and stem.svg; returns (SVG text, None) or
    (None, ChartError)."""
    try:
        pictures = chart.render(drawing)
    except chart.ChartError as error:
        return None, error
    staged.path(f"{stem}.png").write_bytes(pictures["png"])
    staged.path(f"{stem}.svg").write_bytes(pictures["svg"])
    return pictures["svg"].decode("utf-8", "replace"), None


def write_series(results, directory):
    """Writes results.json, the CSV files, the chart and the page into `directory`.

    Returns the ChartError when the chart could not be drawn; every other file is written
    then, and no chart of an earlier series is left beside them.
    """
    staged = Staged(directory)
    try:
        staged.write(results_file.NAME, results_file.to_text(results))
        staged.write("runs.csv", tables.runs_csv(results))
        staged.write("summary.csv", tables.summary_csv(results["summary"]))
        svg, chart_error = _stage_chart(staged, chart.series_chart(results), "speedup")
        staged.write("index.html", html_report.series_page(results, svg))
        staged.commit(stale=CHART_FILES)
    finally:
        staged.discard()
    return chart_error


def write_comparison(comparison, csv_text, drawing, directory):
    """Writes compare.csv, the chart and the page; returns the ChartError, as above."""
    staged = Staged(directory)
    try:
        staged.write("compare.csv", csv_text)
        svg, chart_error = _stage_chart(staged, drawing, "compare")
        staged.write("compare.html", html_report.compare_page(comparison, svg))
        staged.commit(stale=COMPARISON_FILES)
    finally:
        staged.discard()
    return chart_error
