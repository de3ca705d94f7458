"""compare.csv and compare.json: every line of a comparison as a program reads it, each
count in a column of its own and each percentage named so. Both files hold the same lines
with the same columns; compare.json keeps the figures unrounded and adds the headline of
each result, the inputs' warnings and the rows one side lacks. A text that is empty, such
as a row's `design`, is an empty cell in compare.csv and null in compare.json."""

import json
import math
from typing import Any

from ..analyse.compare import Against, Comparison
from ..analyse.comparison_stats import MIN_RUNS, Answer
from ..number_text import figure
from . import tables
from .manifest import json_safe

FILE_COLUMNS = ["result", "kind", "stage", "threads", "base_runs", "runs", "base_median",
                "median", "change_pct", "change_low_pct", "change_high_pct", "p_value",
                "p_adjusted", "verdict", "where", "design", "arrangements", "exact"]
APART = ", measured apart"  # after the design of inputs measured at other times


def _figure(value: float | None) -> float | None:
    return None if value is None or not math.isfinite(value) else value


def answer_lines(against: Against, answer: Answer) -> list[dict[str, Any]]:
    """An answer's overall line first, then its rows. On the overall line `threads` is the
    number of rows it is tested over; `design`, `arrangements` and `exact` say how its
    permutation test was counted, and are empty on the rows and on a line that was not
    tested. For speed, the medians are pass times in ns per element and a positive change
    is slower; for scaling, speedups, and a negative change is."""
    overall = answer.overall
    tested = bool(overall.design)
    design = overall.design + (APART if tested and against.apart else "")
    lines: list[dict[str, Any]] = [{
        "result": against.name, "kind": overall.kind, "stage": "overall",
        "threads": overall.rows, "base_runs": overall.base_runs, "runs": overall.other_runs,
        "base_median": None, "median": None, "change_pct": _figure(overall.change),
        "change_low_pct": _figure(overall.change_low),
        "change_high_pct": _figure(overall.change_high),
        "p_value": _figure(overall.p_value), "p_adjusted": _figure(overall.p_adjusted),
        "verdict": overall.verdict, "where": overall.where, "design": design,
        "arrangements": overall.arrangements if tested else None,
        "exact": overall.exact if tested else None}]
    for row in answer.rows:
        lines.append({
            "result": against.name, "kind": row.kind, "stage": row.stage,
            "threads": row.threads, "base_runs": row.base_runs, "runs": row.other_runs,
            "base_median": _figure(row.base_median), "median": _figure(row.median),
            "change_pct": _figure(row.change), "change_low_pct": _figure(row.change_low),
            "change_high_pct": _figure(row.change_high), "p_value": _figure(row.p_value),
            "p_adjusted": _figure(row.p_adjusted), "verdict": row.verdict, "where": row.note,
            "design": "", "arrangements": None, "exact": None})
    return lines


def file_lines(against: Against) -> list[dict[str, Any]]:
    """Every answer's lines, speed first."""
    return [line for answer in against.stats.answers for line in answer_lines(against, answer)]


def comparison_lines(comparison: Comparison) -> list[dict[str, Any]]:
    return [line for against in comparison.against for line in file_lines(against)]


def csv_cell(value: Any) -> str:
    """A figure to 4 significant digits, a yes or no, or nothing for a figure not known."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return figure(value, ".4g")
    return str(value)


def comparison_csv(comparison: Comparison) -> str:
    return tables.csv_text(FILE_COLUMNS, [[csv_cell(line[c]) for c in FILE_COLUMNS]
                                          for line in comparison_lines(comparison)])


def json_line(line: dict[str, Any]) -> dict[str, Any]:
    return {column: None if value == "" else value for column, value in line.items()}


def comparison_json(comparison: Comparison) -> str:
    own = [{"result": one.name, "code": w.code, "text": w.text}
           for one in comparison.inputs for w in one.analysis.warnings]
    document = {
        "base": comparison.names[0],
        "headlines": [{"result": against.name, "text": against.headline}
                      for against in comparison.against],
        "threshold_pct": comparison.threshold,
        "family_level": comparison.level,
        "min_runs": MIN_RUNS,
        "lines": [json_line(line) for line in comparison_lines(comparison)],
        "not_compared": [line for against in comparison.against for line in against.missing],
        "warnings": [{"result": None, "code": w.code, "text": w.text}
                     for w in comparison.warnings] + own,
    }
    return json_safe(json.dumps(document, indent=2, ensure_ascii=False, allow_nan=False)) + "\n"
