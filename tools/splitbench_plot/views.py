"""Writes a series' files from its results object: the same for fresh runs and for --from."""

from . import chart, html_report, results_file, tables
from .output_dir import Staged

CHART_FILES = ("speedup.png", "speedup.svg")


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
        chart_error, svg = None, None
        try:
            pictures = chart.render(chart.series_chart(results))
        except chart.ChartError as error:
            chart_error = error
        else:
            staged.path("speedup.png").write_bytes(pictures["png"])
            staged.path("speedup.svg").write_bytes(pictures["svg"])
            svg = pictures["svg"].decode("utf-8", "replace")
        staged.write("index.html", html_report.series_page(results, svg))
        staged.commit(stale=CHART_FILES)
    finally:
        staged.discard()
    return chart_error
