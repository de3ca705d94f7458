"""The views of one folder of several programs measured in alternating rounds: the
results and their tables, and the comparison of each program with the first."""

from functools import cached_property
from html import escape
from pathlib import Path

from ..analyse.compare import Comparison
from ..results.results_file import NAME as RESULTS_NAME
from ..results.results_file import to_text
from ..results.schema import Results
from . import html_report, tables
from .comparison_view import ComparisonView, comparison_csv_text, comparison_json_text
from .manifest import ChartOutput, Drawing, Output, text
from .options_list import options_section
from .records import runs_text


class ProgramsView(ComparisonView):
    page_name = "index.html"

    def __init__(self, results: Results, comparison: Comparison,
                 fail_on_slower: bool = False) -> None:
        super().__init__(comparison, fail_on_slower)
        self.results = results

    @property
    def title(self) -> str:
        return "splitbench, programs in alternating rounds: " + " vs ".join(
            self.comparison.names)

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return f"--from {directory}"

    def table(self) -> str:
        parts = ["\n".join(self.headlines()) + "\n"]
        for one in self.comparison.inputs:
            parts.append(f"{one.name}:\n\n" + tables.report_text(one.results, one.analysis))
        return "\n".join(parts) + "\n" + self.changes_table()

    def page(self, drawing: Drawing) -> bytes:
        body = self.body(drawing)
        for one in self.comparison.inputs:
            body += (f"<h2>Summary of {escape(one.name)}</h2>\n"
                     + html_report.table(tables.TABLE_COLUMNS, one.analysis.summary,
                                         ("stage",)))
            body += (f"<h3>Scaling model of {escape(one.name)}</h3>\n<ul>\n"
                     + "".join(f"<li>{escape(line)}</li>\n"
                               for line in tables.model_lines(one.results, one.analysis))
                     + "</ul>\n")
        options = options_section(self.results.options, len(self.results.programs))
        return html_report.page(self.title, body + options
                                + html_report.links(drawing.present, self.page_name))

    @cached_property
    def files(self) -> tuple[str, str, str]:
        """results.json, and runs.csv and summary.csv with a column naming the program: made
        once for the three files."""
        summary = [[one.name, *row] for one in self.comparison.inputs
                   for row in tables.summary_rows(one.analysis)]
        derived = {"summary": {one.name: one.analysis.summary for one in self.comparison.inputs},
                   "warnings": {one.name: one.analysis.warnings
                                for one in self.comparison.inputs},
                   "model": {one.name: one.analysis.model for one in self.comparison.inputs}}
        return (to_text(self.results, derived), runs_text(self.results),
                tables.csv_text(["program", *tables.PROGRAM_SUMMARY_COLUMNS], summary,
                                line_end="\n"))


PROGRAMS_CHARTS: tuple[ChartOutput[ProgramsView], ...] = (
    ChartOutput("speedup", "every program's curves", "every program's curves as SVG",
                ProgramsView.speedup_pictures, "Speedup"),
)
PROGRAMS_OUTPUTS: tuple[Output[ProgramsView], ...] = (
    Output("index.html", "this page", "page", ProgramsView.page),
    Output(RESULTS_NAME, "every program's runs, with the machine's context; every other "
           "file is drawn from it", "data", text(lambda view: view.files[0])),
    Output("runs.csv", "every pass of every valid run, by program", "data",
           text(lambda view: view.files[1])),
    Output("summary.csv", "runs, median, min, max and efficiency per program, stage and "
           "thread count", "data", text(lambda view: view.files[2])),
    Output("compare.csv", "every line of the comparison with the first program", "data",
           text(comparison_csv_text)),
    Output("compare.json", "every line of the comparison with the first program unrounded, "
           "with the warnings", "data", text(comparison_json_text)),
    *(output for chart in PROGRAMS_CHARTS for output in chart.files),
)
ProgramsView.outputs = PROGRAMS_OUTPUTS
ProgramsView.charts = PROGRAMS_CHARTS
