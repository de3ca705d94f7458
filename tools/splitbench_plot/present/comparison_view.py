"""The views of a comparison: compare.csv, its chart, its page and its table."""

import re
from html import escape
from typing import Dict, List, Tuple

from ..analyse.analysis import analyse
from ..analyse.compare import Comparison, Row
from ..results.schema import Context
from . import html_report, tables
from .chart import COLORS, Chart
from .manifest import Drawing, Output, picture
from .series_view import SeriesView

COLUMNS = ["result", "stage", "threads", "base_median", "median", "change", "p_value",
           "verdict"]
FAIR = ("No warnings: the results come from the same CPU model, number of CPUs and OpenMP "
        "settings, and from different programs.")


def short_compiler(context: Context) -> str:
    """'GCC 12.2.0' or 'clang 14.0.6' from a binary's .comment strings; the last one names
    the compiler of the program's own code, the first that of the C runtime's."""
    text = (context.program.compiler or "").split(";")[-1].strip()
    if not text:
        return "compiler unknown"
    match = re.search(r"(GCC|clang)\b.*?(\d+(?:\.\d+)+)\S*$", text)
    return f"{match[1]} {match[2]}" if match else text


def for_reading(row: Row) -> Dict[str, object]:
    """A row with the change as a signed percentage and the p-value cut to 3 digits."""
    return {"result": row.result, "stage": row.stage, "threads": row.threads,
            "base_median": row.base_median, "median": row.median,
            "change": f"{row.change:+.2f}%",
            "p_value": "" if row.p_value is None else f"{row.p_value:.3g}",
            "verdict": row.verdict}


def compare_csv(rows: List[Row]) -> str:
    return tables.csv_text(COLUMNS, [
        [row.result, row.stage, row.threads, tables.cell(row.base_median),
         tables.cell(row.median), f"{row.change:.4g}",
         "" if row.p_value is None else tables.cell(row.p_value), row.verdict]
        for row in rows])


class ComparisonView:
    outputs: Tuple[Output, ...] = ()  # filled in below, once the writers exist

    def __init__(self, comparison: Comparison, fail_on_slower: bool) -> None:
        self.comparison = comparison
        self.fail_on_slower = fail_on_slower

    @property
    def title(self) -> str:
        return "splitbench comparison: " + " vs ".join(self.comparison.names)

    def chart(self) -> Chart:
        names, loaded = self.comparison.names, self.comparison.inputs
        curves = []
        for index, (name, results) in enumerate(zip(names, loaded)):
            context = results.context
            label = (f"{name} ({context.cpu_model or 'unknown CPU'}, "
                     f"{context.usable_cpus} CPUs, {short_compiler(context)})")
            for curve in SeriesView(results, analyse(results)).curves(name=label):
                curve.shift = 0.08 * index
                curve.color = COLORS[(2 * index + (curve.stage == "openmp")) % len(COLORS)]
                curves.append(curve)
        return Chart("splitbench: " + " vs ".join(names),
                     [f"base {names[0]}; bars min-max over the runs"],
                     loaded[0].context.effective_cpus, curves)

    def table(self) -> str:
        return tables.markdown(COLUMNS, [for_reading(r) for r in self.comparison.rows]) + "\n"

    def warning_lines(self) -> List[str]:
        return [w.text for w in self.comparison.warnings]

    def notes(self) -> List[str]:
        if not self.comparison.rows:
            return ["the results share no stage and thread count: nothing to compare"]
        return []

    def status(self) -> int:
        if not self.fail_on_slower:
            return 0
        if not self.comparison.rows:
            return 1  # a guard that compared nothing has not passed
        return 3 if any(r.verdict == "slower" for r in self.comparison.rows) else 0

    def page(self, drawing: Drawing) -> bytes:
        comparison = self.comparison
        svg = drawing.pictures.get("svg") if drawing.pictures else None
        body = f"<h1>{escape(self.title)}</h1>\n"
        body += (f"<p>Base: <code>{escape(comparison.names[0])}</code>. A verdict needs "
                 f"p &lt; 0.05 (two-sided Mann–Whitney U test on the per-run speedups) and a "
                 f"change of at least {comparison.threshold:g}%.</p>\n")
        body += html_report.warnings_section(comparison.warnings, FAIR)
        body += "<h2>Speedup</h2>\n" + html_report.inline_svg(svg)
        body += "<h2>Changes against the base</h2>\n"
        body += html_report.table(
            COLUMNS, [for_reading(r) for r in comparison.rows], ("result", "stage", "verdict"),
            row_class=lambda row: str(row["verdict"])
            if row["verdict"] in ("faster", "slower") else "")
        for name, results in zip(comparison.names, comparison.inputs):
            body += (f"<h2>Machine of {escape(name)}</h2>\n"
                     + html_report.context_list(results.context))
        body += html_report.links(drawing.present, "compare.html")
        return html_report.page(self.title, body)


ComparisonView.outputs = (
    Output("compare.html", "this page", "page", lambda drawing: drawing.view.page(drawing)),
    Output("compare.csv", "every row of the comparison", "data",
           lambda drawing: compare_csv(drawing.view.comparison.rows).encode("utf-8")),
    Output("compare.png", "the curves of every result", "chart", picture("png")),
    Output("compare.svg", "the curves of every result as SVG", "chart", picture("svg")),
)
