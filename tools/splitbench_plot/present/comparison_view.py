"""The views of a comparison: compare.csv, its chart, its page and its table."""

import math
import re
from html import escape
from typing import Any, ClassVar

from ..analyse.comparison_stats import FAMILY_LEVEL, MIN_RUNS, OverallComparison
from ..analyse.compare import Against, Comparison
from ..analyse.max_t import PAIRED_ROUNDS
from ..number_text import figure, percent_change
from ..results.schema import Program
from ..stages import BY_KEY
from . import html_report, tables
from .chart import COLORS, Chart, render
from .manifest import Drawing, Output, picture, text
from .series_view import SeriesView

COLUMNS = ["result", "stage", "threads", "runs", "base_median", "median", "change",
           "change_low", "change_high", "p_value", "p_adjusted", "verdict", "where", "design"]
# The page puts the verdict and the change first, so that they show without scrolling.
PAGE_COLUMNS = ["result", "stage", "threads", "verdict", "change", "change_low",
                "change_high", "where", "runs", "p_value", "p_adjusted", "base_median",
                "median", "design"]
FAIR = ("No warnings: the results come from the same CPU model, number of CPUs and OpenMP "
        "settings and from different programs, and none of them carried a warning of its "
        "own.")


def short_compiler(program: Program) -> str:
    """'GCC 12.2.0' or 'clang 14.0.6' from a binary's .comment strings; the last one names
    the compiler of the program's own code, the first that of the C runtime's."""
    text = (program.compiler or "").split(";")[-1].strip()
    if not text:
        return "compiler unknown"
    match = re.search(r"(GCC|clang)\b.*?(\d+(?:\.\d+)+)\S*$", text)
    return f"{match[1]} {match[2]}" if match else text


def _number(value: float | None, form: str) -> str:
    return "" if value is None or not math.isfinite(value) else figure(value, form)


def design_text(overall: OverallComparison) -> str:
    """'whole runs: all 252 splits' or 'paired rounds: 9999 seeded sign flips and the real
    one'; empty when nothing was tested."""
    if not overall.design:
        return ""
    kind = "sign flips" if overall.design == PAIRED_ROUNDS else "splits"
    if overall.exact:
        return f"{overall.design}: all {overall.arrangements} {kind}"
    return f"{overall.design}: {overall.arrangements - 1} seeded {kind} and the real one"


def lines_of(against: Against) -> list[dict[str, Any]]:
    """The overall line first, then the rows, as the table and compare.csv give them."""
    overall = against.stats.overall
    lines = [{"result": against.name, "stage": "overall", "threads": overall.rows,
              "runs": f"{overall.base_runs}/{overall.other_runs}", "base_median": None,
              "median": None, "change": overall.change, "change_low": overall.change_low,
              "change_high": overall.change_high, "p_value": overall.p_value,
              "p_adjusted": overall.p_adjusted, "verdict": overall.verdict,
              "where": overall.where, "design": design_text(overall)}]
    for row in against.stats.rows:
        lines.append({"result": against.name, "stage": row.stage, "threads": row.threads,
                      "runs": f"{row.base_runs}/{row.other_runs}",
                      "base_median": row.base_median, "median": row.median,
                      "change": row.change, "change_low": row.change_low,
                      "change_high": row.change_high, "p_value": row.p_value,
                      "p_adjusted": row.p_adjusted, "verdict": row.verdict,
                      "where": row.note, "design": ""})
    return lines


def for_reading(line: dict[str, Any]) -> dict[str, str]:
    """A line with changes as signed percentages and p-values cut to 3 digits."""
    shown = {key: tables.cell(value) if value is not None else "" for key, value in
             line.items()}
    for key in ("change", "change_low", "change_high"):
        value = line[key]
        shown[key] = "" if value is None or not math.isfinite(value) else percent_change(value)
    for key in ("p_value", "p_adjusted"):
        shown[key] = _number(line[key], ".3g")
    return shown


def for_file(line: dict[str, Any]) -> list[str]:
    form = {"change": ".4g", "change_low": ".4g", "change_high": ".4g", "p_value": ".4g",
            "p_adjusted": ".4g", "base_median": ".4g", "median": ".4g"}
    return [_number(line[c], form[c]) if c in form else str(line[c]) for c in COLUMNS]


class ComparisonView:
    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    page_name = "compare.html"

    def __init__(self, comparison: Comparison, fail_on_slower: bool) -> None:
        self.comparison = comparison
        self.fail_on_slower = fail_on_slower

    @property
    def title(self) -> str:
        return "splitbench comparison: " + " vs ".join(self.comparison.names)

    def lines(self) -> list[dict[str, Any]]:
        return [line for against in self.comparison.against for line in lines_of(against)]

    def chart(self) -> Chart:
        names = self.comparison.names
        curves = []
        for index, one in enumerate(self.comparison.inputs):
            context = one.results.context
            label = (f"{one.name} ({context.cpu_model or 'unknown CPU'}, "
                     f"{context.usable_cpus} CPUs, {short_compiler(one.results.programs[0])})")
            for curve in SeriesView(one.results, one.analysis).curves(name=label):
                curve.shift = 0.08 * index
                curve.color = COLORS[(2 * index + BY_KEY[curve.stage].team) % len(COLORS)]
                curves.append(curve)
        return Chart("splitbench: " + " vs ".join(names),
                     [f"base {names[0]}; bars min-max over the runs"],
                     self.comparison.inputs[0].results.context.effective_cpus, curves)

    def draw(self, seconds: float) -> dict[str, bytes]:
        """The pictures of the chart: {'png': ..., 'svg': ...}."""
        return render(self.chart(), seconds)

    def table(self) -> str:
        return tables.markdown(COLUMNS, [for_reading(line) for line in self.lines()]) + "\n"

    def input_warnings(self) -> list[str]:
        """Each input's own warnings, by code and first sentence."""
        return [f"{one.name}: {w.first_sentence()}" for one in self.comparison.inputs
                for w in one.analysis.warnings]

    def warning_lines(self) -> list[str]:
        return ([f"{w.code}: {w.text}" for w in self.comparison.warnings]
                + self.input_warnings())

    def notes(self) -> list[str]:
        notes = [line for against in self.comparison.against for line in against.missing]
        if self.comparison.compared_nothing:
            notes.append("the results share no stage and thread count: nothing to compare")
        elif self.comparison.decided_nothing:
            notes.append(f"nothing is decided: {self.comparison.against[0].stats.overall.note}"
                         f" (-n)")
        else:
            notes += [f"{a.name}: {a.stats.overall.note} (-n)" if a.stats.rows
                      else f"{a.name}: shares no stage and thread count with the base"
                      for a in self.comparison.undecided]
        return notes

    def status(self) -> int:
        if not self.fail_on_slower:
            return 0
        if self.comparison.slower:
            return 3
        # A guard that compared or decided nothing for some OTHER has not passed.
        return 1 if self.comparison.undecided else 0

    def explanation(self) -> str:
        threshold = self.comparison.threshold
        return (f"<p>Base: <code>{escape(self.comparison.names[0])}</code>. Each result's "
                f"first line is overall, the curve: its change is the geometric mean over "
                f"the rows of their changes, each row weighted by the inverse square of its "
                f"spread, with a 95% bootstrap interval. The rows, each a standardized rank "
                f"test, and one pooled line, their sum, are one "
                f"family, tested against one permutation distribution: whole runs split "
                f"again between the sides, or, for programs run in the same rounds of one "
                f"folder, the programs swapped within rounds (the design column says which "
                f"and how many arrangements). The adjusted p-values are step-down maxT over "
                f"that family, so that identical programs give any verdict at most "
                f"{FAMILY_LEVEL:g} of the time. A line is <strong>faster</strong> or "
                f"<strong>slower</strong> when its adjusted p-value is below "
                f"{FAMILY_LEVEL:g} and its change reaches {threshold:g}%; the overall line "
                f"is slower when the pooled line or any row is, <strong>mixed</strong> when "
                f"rows go both ways, and says where. A row's interval is a bootstrap of "
                f"its ratio of medians (of its rounds' ratios when paired). Nothing is "
                f"decided with fewer than {MIN_RUNS} runs a side.</p>\n")

    def warnings_html(self) -> str:
        comparison = self.comparison
        own = [(one.name, w) for one in comparison.inputs for w in one.analysis.warnings]
        if not comparison.warnings and not own:
            return f'<p class="ok">{escape(FAIR)}</p>\n'
        items = "".join(f"<li><strong>{escape(w.code)}</strong>: {escape(w.text)}</li>\n"
                        for w in comparison.warnings)
        items += "".join(f"<li><strong>{escape(name)}: {escape(w.code)}</strong>: "
                         f"{escape(w.first_sentence(len(w.text)).split(': ', 1)[1])}</li>\n"
                         for name, w in own)
        count = len(comparison.warnings) + len(own)
        return (f'<section class="warnings"><h2>Warnings ({count})</h2>\n'
                f"<ul>\n{items}</ul></section>\n")

    def body(self, drawing: Drawing) -> str:
        comparison = self.comparison
        svg = drawing.pictures.get("svg") if drawing.pictures else None
        body = f"<h1>{escape(self.title)}</h1>\n" + self.explanation()
        body += self.warnings_html()
        body += "<h2>Speedup</h2>\n" + html_report.inline_svg(svg)
        body += "<h2>Changes against the base</h2>\n"
        body += html_report.table(
            PAGE_COLUMNS, [for_reading(line) for line in self.lines()],
            ("result", "stage", "verdict", "where", "design"), wrapped=("where", "design"),
            row_class=lambda row: " ".join(
                part for part in (row["verdict"] if row["verdict"] in ("faster", "slower")
                                  else "", "overall" if row["stage"] == "overall" else "")
                if part))
        missing = [line for against in comparison.against for line in against.missing]
        if missing:
            body += "<ul>\n" + "".join(f"<li>{escape(line)}</li>\n" for line in missing) + \
                "</ul>\n"
        first = comparison.inputs[0].results.context
        if all(one.results.context == first for one in comparison.inputs[1:]):
            # Programs measured in one series share their machine: it is shown once.
            body += "<h2>Machine</h2>\n" + html_report.context_list(
                first, [one.results.programs[0] for one in comparison.inputs])
            return body
        for one in comparison.inputs:
            body += (f"<h2>Machine of {escape(one.name)}</h2>\n"
                     + html_report.context_list(one.results.context, one.results.programs))
        return body

    def page(self, drawing: Drawing) -> bytes:
        return html_report.page(self.title, self.body(drawing)
                                + html_report.links(drawing.present, self.page_name))


def comparison_csv(view: "ComparisonView") -> str:
    return tables.csv_text(COLUMNS, [for_file(line) for line in view.lines()])


COMPARISON_OUTPUTS: tuple[Output[ComparisonView], ...] = (
    Output("compare.html", "this page", "page", ComparisonView.page),
    Output("compare.csv", "every line of the comparison", "data", text(comparison_csv)),
    Output("compare.png", "the curves of every result", "chart", picture("png")),
    Output("compare.svg", "the curves of every result as SVG", "chart", picture("svg")),
)
ComparisonView.outputs = COMPARISON_OUTPUTS
