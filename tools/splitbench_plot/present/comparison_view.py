"""The views of a comparison: its files (comparison_files), its chart, its page and its
table."""

import math
import re
from html import escape
from pathlib import Path
from typing import Any, ClassVar

from ..analyse.comparison_stats import FAMILY_LEVEL, KINDS, MIN_RUNS, SCALING, SPEED
from ..analyse.compare import Comparison
from ..analyse.headline import answer_text
from ..console import one_line
from ..analyse.max_t import PAIRED_ROUNDS
from ..number_text import figure, percent_change
from ..results.schema import Program
from ..stages import BY_KEY
from . import html_report, tables
from .chart import COLORS, Chart, ideal_line, render
from .comparison_files import comparison_csv, comparison_json, comparison_lines
from .headline_figures import headline_list
from .manifest import ChartOutput, Drawing, Output, text
from .series_view import SeriesView

# The printed table's columns; the files' are comparison_files.FILE_COLUMNS.
COLUMNS = ["result", "kind", "stage", "threads", "runs", "base_median", "median", "change",
           "change_low", "change_high", "p_value", "p_adjusted", "verdict", "where", "design"]
# The page puts the verdict and the change first, so that they show without scrolling, in
# one table per answer.
ANSWER_HEADINGS = {
    SPEED: "Speed: pass times against the base (ns per element; + is slower)",
    SCALING: "Scaling: speedups against the base (- scales worse)"}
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


def design_text(line: dict[str, Any]) -> str:
    """'whole runs: all 252 splits' or 'paired rounds: 9999 seeded sign flips and the real
    one' from a line of the files; empty when nothing was tested."""
    if not line["design"]:
        return ""
    kind = "sign flips" if line["design"] == PAIRED_ROUNDS else "splits"
    if line["exact"]:
        return f"{line['design']}: all {line['arrangements']} {kind}"
    return f"{line['design']}: {line['arrangements'] - 1} seeded {kind} and the real one"


def reading_line(line: dict[str, Any]) -> dict[str, Any]:
    """A line of the files under the table's columns: the runs as base/other, the changes
    (in percent) under their short names, the design in words."""
    return {"result": line["result"], "kind": line["kind"], "stage": line["stage"],
            "threads": line["threads"],
            "runs": f"{line['base_runs']}/{line['runs']}", "base_median": line["base_median"],
            "median": line["median"], "change": line["change_pct"],
            "change_low": line["change_low_pct"], "change_high": line["change_high_pct"],
            "p_value": line["p_value"], "p_adjusted": line["p_adjusted"],
            "verdict": line["verdict"], "where": line["where"], "design": design_text(line)}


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


def undecided_reasons(stats: Any) -> list[str]:
    """Why each answer that a guard cannot pass on was not decided."""
    reasons = []
    for answer in stats.answers:
        kind = answer.overall.kind
        if answer.decided:
            continue
        if not answer.rows:
            reasons.append(f"shares no {'parallel ' if kind == SCALING else ''}stage and "
                           f"thread count with the base: nothing to compare on {kind}")
        elif answer.overall.verdict == "too few runs":
            reasons.append(f"{answer.overall.note} (-n)")
        else:
            reasons.append(f"{kind}: {answer.overall.undecided} of {answer.overall.rows} rows "
                           f"could not have been found changed alone beside the others; run "
                           f"more rounds (-n)")
    return reasons


class ComparisonView:
    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    charts: ClassVar[tuple[ChartOutput[Any], ...]] = ()
    page_name = "compare.html"

    def __init__(self, comparison: Comparison, fail_on_slower: bool) -> None:
        self.comparison = comparison
        self.fail_on_slower = fail_on_slower

    @property
    def title(self) -> str:
        return "splitbench comparison: " + " vs ".join(self.comparison.names)

    def lines(self) -> list[dict[str, Any]]:
        """The lines of the files under the table's columns."""
        return [reading_line(line) for line in comparison_lines(self.comparison)]

    def chart(self) -> Chart:
        """Every input's curves, named by the input alone in the legend under the plot; its
        machine and compiler are in the footnote, whose lines wrap, however long they are."""
        names = self.comparison.names
        curves = []
        machines = []
        for index, one in enumerate(self.comparison.inputs):
            context = one.results.context
            given = (f" (--cpus {one.results.programs[0].cpus})" if one.results.cpus_given
                     else "")
            machines.append(f"{one.name}: {context.cpu_model or 'unknown CPU'}, "
                            f"{one.results.effective_cpus:g} CPUs{given}, "
                            f"{short_compiler(one.results.programs[0])}")
            for curve in SeriesView(one.results, one.analysis).curves(name=one.name):
                curve.shift = 0.08 * index
                curve.color = COLORS[(2 * index + BY_KEY[curve.stage].team) % len(COLORS)]
                curves.append(curve)
        return Chart("splitbench: " + " vs ".join(names),
                     [f"base {names[0]}; bars min-max over the runs"] + machines,
                     ideal_line(max(one.results.effective_cpus for one in self.comparison.inputs)),
                     curves)

    def speedup_pictures(self, seconds: float) -> dict[str, bytes]:
        return render(self.chart(), seconds)

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return "the same --compare"

    def headlines(self) -> list[str]:
        """Each OTHER's two answers in one line, as the terminal and the page begin."""
        return [against.headline for against in self.comparison.against]

    def changes_table(self) -> str:
        return tables.markdown(COLUMNS, [for_reading(line) for line in self.lines()]) + "\n"

    def table(self) -> str:
        return "\n".join(map(one_line, self.headlines())) + "\n\n" + self.changes_table()

    def input_warnings(self) -> list[str]:
        """Each input's own warnings, by code and whole first sentence."""
        return [f"{one.name}: {w.first_sentence(len(w.text))}" for one in self.comparison.inputs
                for w in one.analysis.warnings]

    def warning_lines(self) -> list[str]:
        return ([f"{w.code}: {w.text}" for w in self.comparison.warnings]
                + self.input_warnings())

    def notes(self) -> list[str]:
        notes = [line for against in self.comparison.against for line in against.missing]
        if self.fail_on_slower:
            notes += [f"--fail-on-slower: {a.name}: " + "; ".join(
                answer_text(answer) for answer in a.stats.answers if answer.slower)
                for a in self.comparison.against if a.stats.slower]
        if self.comparison.compared_nothing:
            notes.append("the results share no stage and thread count: nothing to compare")
        elif self.comparison.decided_nothing:
            # The note says that nothing was decided, and why.
            notes.append(f"{self.comparison.against[0].stats.overall.note} (-n)")
        else:
            notes += [f"{a.name}: {why}" for a in self.comparison.undecided
                      for why in undecided_reasons(a.stats)]
        return notes

    def status(self) -> int:
        if not self.fail_on_slower:
            return 0
        if self.comparison.slower:
            return 3
        # A guard that compared or decided nothing for some OTHER has not passed.
        return 1 if self.comparison.undecided else 0

    def explanation(self) -> str:
        threshold, level = self.comparison.threshold, self.comparison.level
        others = len(self.comparison.against)
        shared = (f" (the level is shared among the {others} results compared with the base: "
                  f"{level:.3g} each)" if others > 1 else "")
        return (f"<h2>Method</h2>\n<p>Base: <code>{escape(self.comparison.names[0])}</code>. "
                f"Two answers for each result. <strong>Speed</strong>: the pass times (the "
                f"sequential pass and every parallel pass, in ns per element; a positive "
                f"change is slower). <strong>Scaling</strong>: the speedups of the parallel "
                f"passes (a negative change scales worse). Each answer's first line is "
                f"overall: its change is the geometric mean of the changes of the rows its "
                f"verdict names (of all its rows when it names none), each row counting "
                f"once, with a 95% bootstrap interval. Every row of both answers, each a "
                f"standardized rank test, and one pooled line per answer, the sum of its "
                f"rows, are one family, tested against one permutation distribution: whole "
                f"runs split again between the sides, or, for programs run in the same rounds "
                f"of one folder, the programs swapped within rounds (the design column says "
                f"which and how many arrangements). The adjusted p-values are step-down maxT "
                f"over that family, so that identical programs give any verdict, on either "
                f"answer, at most {FAMILY_LEVEL:g} of the time{shared}. A line is "
                f"<strong>faster</strong> or <strong>slower</strong> when its adjusted "
                f"p-value is below {level:.3g} and its change reaches {threshold:g}% either "
                f"way (as a ratio: {1 + threshold / 100:.3g}× or 1/{1 + threshold / 100:.3g}); an "
                f"overall line is slower when its pooled line or any of its rows is, "
                f"<strong>mixed</strong> when rows go both ways, and says where. A row's "
                f"interval is a bootstrap of its ratio of medians (of its rounds' ratios when "
                f"paired). Nothing is decided with fewer than {MIN_RUNS} runs a side. Results "
                f"<strong>measured apart</strong> (other folders, other times) differ by as "
                f"much as the machine's sessions do, which the test cannot see: on a shared "
                f"machine such a verdict can be the session's; programs measured in "
                f"alternating rounds of one folder (<code>--bin</code>) are the guard.</p>\n")

    def headline_html(self) -> str:
        return headline_list(self.headlines())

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
        body = f"<h1>{escape(self.title)}</h1>\n" + self.headline_html()
        for kind in KINDS:
            shown = [for_reading(line) for line in self.lines() if line["kind"] == kind]
            if not shown:
                continue
            body += f"<h2>{ANSWER_HEADINGS[kind]}</h2>\n"
            body += html_report.table(
                PAGE_COLUMNS, shown, ("result", "stage", "verdict", "where", "design"),
                wrapped=("where", "design"), names=("result", "verdict"),
                row_class=lambda row: " ".join(
                    part for part in (row["verdict"] if row["verdict"] in ("faster", "slower")
                                      else "", "overall" if row["stage"] == "overall" else "")
                    if part))
        missing = [line for against in comparison.against for line in against.missing]
        if missing:
            body += "<ul>\n" + "".join(f"<li>{escape(line)}</li>\n" for line in missing) + \
                "</ul>\n"
        body += self.warnings_html()
        body += "".join(html_report.chart_section(chart, drawing) for chart in self.charts)
        body += self.explanation()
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


def comparison_csv_text(view: "ComparisonView") -> str:
    return comparison_csv(view.comparison)


def comparison_json_text(view: "ComparisonView") -> str:
    return comparison_json(view.comparison)


COMPARISON_CHARTS: tuple[ChartOutput[ComparisonView], ...] = (
    ChartOutput("compare", "the curves of every result", "the curves of every result as SVG",
                ComparisonView.speedup_pictures, "Speedup"),
)
COMPARISON_OUTPUTS: tuple[Output[ComparisonView], ...] = (
    Output("compare.html", "this page", "page", ComparisonView.page),
    Output("compare.csv", "every line of the comparison", "data", text(comparison_csv_text)),
    Output("compare.json", "every line of the comparison unrounded, with the warnings",
           "data", text(comparison_json_text)),
    *(output for chart in COMPARISON_CHARTS for output in chart.files),
)
ComparisonView.outputs = COMPARISON_OUTPUTS
ComparisonView.charts = COMPARISON_CHARTS
