"""The view of a history: its changes first, newest first, one line each; the chart of every
line across the results; the outlier sessions and the context changes; history.csv,
changes.csv and changes.json."""

import json
import math
from html import escape
from pathlib import Path
from typing import Any, ClassVar

from ..analyse.change_points import CLIP, NEW_LEVEL
from ..analyse.history import ANSWERS, SPEED, Change, History
from ..number_text import figure, percent_change
from . import html_report, tables
from .history_chart import render
from .headline_figures import headline_list
from .manifest import ChartOutput, Drawing, Output, json_safe, text

HISTORY_COLUMNS = ["index", "result", "label", "started", "answer", "line", "runs", "median",
                   "ci_low", "ci_high", "outlier"]
CHANGE_COLUMNS = ["answer", "line", "at", "index", "before", "after", "change_pct",
                  "change_low_pct", "change_high_pct", "p_value", "p_adjusted", "verdict",
                  "causes"]
PAGE_COLUMNS = ["index", "at", "answer", "line", "change", "interval", "p_adjusted",
                "verdict", "causes"]
UNITS = {SPEED: "ns per element", "scaling": "speedup"}


def _size(change: Change) -> str:
    """A speed change as a factor with its interval, `1.10× slower (1.08× … 1.13×)`; a
    scaling change in percent, `scales worse: -5.2% (-6.1% … -4.3%)`."""
    if change.line.answer == SPEED:
        factors = sorted(_factor(value, change.verdict)
                         for value in (change.change_pct, change.ci_low, change.ci_high))
        return (f"{_factor(change.change_pct, change.verdict):.2f}× {change.verdict} "
                f"({factors[0]:.2f}× … {factors[2]:.2f}×)")
    worse = "worse" if change.verdict == "slower" else "better"
    return (f"scales {worse}: {figure(change.change_pct, '+.1f')}% "
            f"({figure(change.ci_low, '+.1f')}% … {figure(change.ci_high, '+.1f')}%)")


def _factor(change_pct: float, verdict: str) -> float:
    ratio = 1 + change_pct / 100
    return ratio if verdict == "slower" else 1 / ratio


def _answer(change: Change | None, moved: int, answer: str) -> str:
    """One answer at one place: `speed: 1.10× slower (1.08× … 1.13×) in every pass`."""
    if change is None:
        return f"{answer}: no change"
    where = (f"in {change.line.name}" if change.line.point is None
             else f"at {change.line.name}" + (f" (and {moved - 1} more line"
                                              f"{'s' if moved > 2 else ''})"
                                              if moved > 1 else ""))
    return f"{answer}: {_size(change)} {where}"


def headline(history: History, place: int) -> str:
    """One place's change on both answers, with the context changes there: `s14 (result
    14): speed: 1.10× slower (1.08× … 1.13×) in every pass; scaling: no change; no context
    change recorded there`."""
    said = []
    causes: list[str] = []
    name = history.entries[place - 1].name
    for answer in ANSWERS:
        here = [c for c in history.changes if c.index == place and c.line.answer == answer]
        pooled = [c for c in here if c.line.pooled]
        ordered = pooled or sorted(here, key=lambda c: -abs(c.change_pct))
        shown = ordered[0] if ordered else None
        said.append(_answer(shown, len(here), answer))
        causes = causes or (shown.causes if shown is not None else [])
    return (f"{name} (result {place}): " + "; ".join(said)
            + (f"; context changed: {'; '.join(causes)}" if causes
               else "; no context change recorded there"))


def _figure(value: float) -> float | None:
    return value if math.isfinite(value) else None


class HistoryView:
    outputs: ClassVar[tuple[Output[Any], ...]] = ()  # filled in below, once the writers exist
    charts: ClassVar[tuple[ChartOutput[Any], ...]] = ()

    def __init__(self, history: History, fail_on_slower: bool = False) -> None:
        self.history = history
        self.fail_on_slower = fail_on_slower

    @property
    def title(self) -> str:
        entries = self.history.entries
        return (f"splitbench history: {len(entries)} results, {entries[0].name} to "
                f"{entries[-1].name}")

    def headlines(self) -> list[str]:
        """Each place's change on both answers, newest place first."""
        count = len(self.history.entries)
        if self.history.too_short:
            return [f"too short to call a change: {count} results, where a history needs "
                    f"{2 * NEW_LEVEL} or more ({NEW_LEVEL} a level)"]
        places = [headline(self.history, place) for place in reversed(self.history.places)]
        return places or [f"no change of level in {count} results, on speed or on scaling"]

    def speed_pictures(self, seconds: float) -> dict[str, bytes]:
        return render(self.history, seconds)

    def change_lines(self) -> list[dict[str, Any]]:
        return [{"answer": c.line.answer, "line": c.line.key, "at": c.at, "index": c.index,
                 "before": c.before, "after": c.after, "change_pct": _figure(c.change_pct),
                 "change_low_pct": _figure(c.ci_low), "change_high_pct": _figure(c.ci_high),
                 "p_value": c.p_value, "p_adjusted": c.p_adjusted, "verdict": c.verdict,
                 "causes": "; ".join(c.causes)}
                for c in sorted(self.history.changes, key=lambda c: -c.index)]

    def history_rows(self) -> list[list[Any]]:
        rows = []
        for index, entry in enumerate(self.history.entries, start=1):
            label = entry.results.programs[0].label
            for line in self.history.lines:
                level = entry.levels[line]
                rows.append([index, entry.name, label, entry.results.context.started,
                             line.answer, line.key, level.runs, level.median, level.low,
                             level.high, "yes" if entry.outlier else ""])
        return rows

    def history_csv(self) -> str:
        return tables.csv_text(HISTORY_COLUMNS, self.history_rows())

    def changes_csv(self) -> str:
        return tables.csv_text(CHANGE_COLUMNS, [[line[c] for c in CHANGE_COLUMNS]
                                                for line in self.change_lines()])

    def changes_json(self) -> str:
        history = self.history
        document = {
            "results": [entry.name for entry in history.entries],
            "changes": self.change_lines(),
            "headlines": self.headlines(),
            "outlier_sessions": [{"index": index, "result": entry.name}
                                 for index, entry in enumerate(history.entries, start=1)
                                 if entry.outlier],
            "context_changes": [{"index": place, "result": history.entries[place - 1].name,
                                 "changed": found} for place, found in history.context_changes],
            "new_level": NEW_LEVEL, "level": history.level}
        return json_safe(json.dumps(document, indent=2, allow_nan=False)) + "\n"

    def table(self) -> str:
        text = "\n".join(self.headlines()) + "\n"
        if self.history.outliers:
            text += "outlier sessions: " + ", ".join(e.name for e in self.history.outliers) + "\n"
        return text

    def warning_lines(self) -> list[str]:
        return []

    def notes(self) -> list[str]:
        if not self.fail_on_slower:
            return []
        slower = [c for c in (self.history.latest(a) for a in ANSWERS)
                  if c is not None and c.verdict == "slower"]
        return [f"--fail-on-slower: {c.at} (result {c.index}): {_answer(c, 1, c.line.answer)}"
                f", slower since that result" for c in slower]

    def again(self, directory: Path) -> str:
        """What draws this folder's files again."""
        return "the same --history"

    def status(self) -> int:
        """With --fail-on-slower: 3 when the latest level of either answer is slower, 1
        when the history is too short to tell."""
        if not self.fail_on_slower:
            return 0
        if self.history.too_short:
            return 1
        return 3 if self.notes() else 0

    def page(self, drawing: Drawing) -> bytes:
        history = self.history
        body = f"<h1>{escape(self.title)}</h1>\n" + headline_list(self.headlines())
        body += html_report.chart_section(HISTORY_CHART, drawing)
        rows = [{"index": c.index, "at": c.at, "answer": c.line.answer, "line": c.line.name,
                 "change": percent_change(c.change_pct),
                 "interval": f"{percent_change(c.ci_low)} … {percent_change(c.ci_high)}",
                 "p_adjusted": figure(c.p_adjusted, ".3g"), "verdict": c.verdict,
                 "causes": "; ".join(c.causes)}
                for c in sorted(history.changes, key=lambda c: -c.index)]
        if rows:
            body += "<h2>Every line that moved</h2>\n" + html_report.table(
                PAGE_COLUMNS, rows, ("at", "answer", "line", "verdict", "causes"),
                row_class=lambda row: "slower" if row["verdict"] == "slower" else "",
                first=("index", "line", "change", "verdict"), wrapped=("causes",))
        body += "<h2>Outlier sessions</h2>\n"
        body += ("<ul>\n" + "".join(f"<li>{escape(e.name)}</li>\n" for e in history.outliers)
                 + "</ul>\n" if history.outliers else "<p>None.</p>\n")
        body += "<h2>Context changes</h2>\n"
        body += ("<ul>\n" + "".join(
            f"<li>result {place} ({escape(history.entries[place - 1].name)}): "
            f"{escape('; '.join(found))}</li>\n" for place, found in history.context_changes)
                 + "</ul>\n" if history.context_changes else "<p>None recorded.</p>\n")
        body += self.method()
        body += html_report.links(drawing.present, "index.html")
        return html_report.page(self.title, body)

    def method(self) -> str:
        level = self.history.level
        return (
            f"<h2>Method</h2>\n<p>Each result is one session, and a change is judged against "
            f"how much the sessions scatter about their levels, from consecutive results' "
            f"differences. The lines: speed, each pass's median time ({UNITS[SPEED]}) and "
            f"their geometric mean; scaling, each parallel point's median speedup, theirs, and "
            f"that of the std::thread passes from each count up; all on a log scale. A "
            f"change is the place, window and line where the mean of the results after a "
            f"place differs most from the mean of those before it, called when that largest "
            f"value is rarer than {level:g} among random orders of the results (a "
            f"permutation test of the maximum over every line, place and window: with no "
            f"change, a history gets one in at most {level:.0%} of histories). Changes are "
            f"found one at a time, each between those found before, and each is placed "
            f"again on its line between its neighbours. A new level needs {NEW_LEVEL} "
            f"results before it is called: fewer cannot be told from one or two sessions "
            f"off their neighbours, which are listed as outlier sessions. The search holds "
            f"every result within {CLIP:g} robust spreads of its line's median; the sizes "
            f"leave the outlier sessions out. At each change, the lines that moved are those "
            f"whose levels differ by Welch's t-test, Holm-adjusted over the lines; the "
            f"interval is Welch's 95% interval of the change of the levels' geometric means. "
            f"Causes are what the recorded context changed at that place, since the last "
            f"result before it that is not an outlier session.</p>\n")


HISTORY_CHART: ChartOutput[HistoryView] = ChartOutput(
    "history", "every line's median across the history, changes marked",
    "the same chart as SVG", HistoryView.speed_pictures, "Every line across the history")
HISTORY_OUTPUTS: tuple[Output[HistoryView], ...] = (
    Output("index.html", "this page", "page", HistoryView.page),
    Output("history.csv", "one line per result and line: its median and interval", "data",
           text(HistoryView.history_csv)),
    Output("changes.csv", "one line per line that moved at a change", "data",
           text(HistoryView.changes_csv)),
    Output("changes.json", "the changes unrounded, the headlines, the outlier sessions and "
           "the context changes", "data", text(HistoryView.changes_json)),
    *HISTORY_CHART.files,
)
HistoryView.outputs = HISTORY_OUTPUTS
HistoryView.charts = (HISTORY_CHART,)
