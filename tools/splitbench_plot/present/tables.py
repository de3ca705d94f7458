"""The results as text: runs.csv, summary.csv and the Markdown tables printed for a person."""

import csv
import io
import re
from typing import Any
from collections.abc import Iterable, Sequence

from ..analyse.analysis import Analysis
from ..analyse.model import MIN_POINTS, MIN_RUNS, describe
from ..analyse.warning_checks import ranges
from ..results.schema import Results
from ..number_text import figure
from ..stages import BY_KEY

RUN_COLUMNS = ["run", "stage", "threads", "micros", "ns_per_element", "speedup"]
SUMMARY_COLUMNS = ["stage", "threads", "runs", "median_speedup", "min_speedup", "max_speedup",
                   "efficiency"]
TABLE_COLUMNS = SUMMARY_COLUMNS + ["ci_low", "ci_high", "ci_level"]


def cell(value: Any) -> str:
    return figure(value, ".4g") if isinstance(value, float) else str(value)


# A number as the files write it: a spreadsheet reads it as a number, whatever its sign.
_NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?", re.ASCII)
# What a spreadsheet takes a text cell to begin a formula with.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def inert(value: Any) -> Any:
    """A text cell as a spreadsheet shows it and never runs it: a text from outside (a
    folder's name, a label, a CPU model) that begins as a formula does gets a leading
    `'`; a number, such as -3.5, stays a number."""
    if isinstance(value, str) and value.startswith(_FORMULA_STARTS) \
            and not _NUMBER.fullmatch(value):
        return "'" + value
    return value


def csv_text(header: Sequence[str], rows: Iterable[Sequence[Any]],
             line_end: str = "\r\n") -> str:
    """Every CSV file the tool writes: its text cells made inert."""
    buffer = io.StringIO(newline="")
    writer = csv.writer(buffer, lineterminator=line_end)
    writer.writerow(header)
    writer.writerows([inert(value) for value in row] for row in rows)
    return buffer.getvalue()


# summary.csv: the summary with the confidence interval of each median, as the tables show;
# a program's also with the median pass time and its interval, the sequential pass first.
SUMMARY_FILE_COLUMNS = TABLE_COLUMNS
TIME_COLUMNS = ["median_ns", "ns_ci_low", "ns_ci_high"]
PROGRAM_SUMMARY_COLUMNS = TABLE_COLUMNS + TIME_COLUMNS
TEAM = "OMP_NUM_THREADS"


def run_columns(results: Results) -> list[str]:
    """runs.csv's columns: with a series per OpenMP team, the run's team follows `run`."""
    teams = any(TEAM in one.environment for one in results.series)
    return RUN_COLUMNS[:1] + ["team"] + RUN_COLUMNS[1:] if teams else RUN_COLUMNS


def run_rows(results: Results, columns: Sequence[str]) -> list[list[Any]]:
    """Every pass of every valid run under `columns` (run_columns); `run` counts the runs
    in the order they ran."""
    rows: list[list[Any]] = []
    for number, run in enumerate(results.runs, start=1):
        if run.valid:
            team = ([results.series[run.series].environment.get(TEAM, "")]
                    if "team" in columns else [])
            rows += [[number, *team, p.stage, p.threads, p.micros, p.ns_per_element,
                      "" if p.speedup is None else figure(p.speedup, ".6g")] for p in run.passes]
    return rows


def runs_csv(results: Results) -> str:
    columns = run_columns(results)
    return csv_text(columns, run_rows(results, columns))


def summary_rows(analysis: Analysis) -> list[list[Any]]:
    """summary.csv's rows, one per pass time: the sequential pass's with its time alone
    (its speedup is 1 by definition), then each parallel point's speedups and time."""
    times = {(one.stage, one.threads): one for one in analysis.times}
    rows: list[list[Any]] = []
    for one in analysis.times:
        if BY_KEY[one.stage].parallel:
            continue
        rows.append([one.stage, one.threads, one.runs] + [""] * 4
                    + ["", "", cell(one.ns_ci_level)]
                    + [cell(getattr(one, c)) for c in TIME_COLUMNS])
    for row in analysis.summary:
        time = times.get(row.point)
        rows.append([cell(getattr(row, c)) for c in SUMMARY_FILE_COLUMNS]
                    + [cell(getattr(time, c)) if time else "" for c in TIME_COLUMNS])
    return rows


def summary_csv(analysis: Analysis) -> str:
    return csv_text(PROGRAM_SUMMARY_COLUMNS, summary_rows(analysis))


def markdown(columns: Sequence[str], rows: Iterable[Any]) -> str:
    """A Markdown table of records or mappings, one column per name."""
    def value(row: Any, column: str) -> Any:
        return row[column] if isinstance(row, dict) else getattr(row, column)
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    lines += ["| " + " | ".join(_markdown_cell(cell(value(row, c))) for c in columns) + " |"
              for row in rows]
    return "\n".join(lines)


def _markdown_cell(text: str) -> str:
    """A cell that stays one cell: a name from a folder or a results file may hold | or a
    line break."""
    return " ".join(text.split("\n")).replace("|", "\\|")


def model_lines(results: Results, analysis: Analysis) -> list[str]:
    """The scaling model in words: each fit, why a stage has none, and what it leaves out."""
    effective = results.effective_cpus
    model = analysis.model
    lines = [describe(BY_KEY[stage].display, fitted) for stage, fitted in model.fits.items()]
    lines += [f"{BY_KEY[stage].display}: no model: {why}"
              for stage, why in model.not_fitted.items()]
    for stage, threads in model.left_out.items():
        counts = (f"thread counts {ranges(threads)} are" if len(threads) > 1
                  else f"thread count {threads[0]} is")
        lines.append(f"{BY_KEY[stage].display}: {counts} above the {effective:g} usable CPUs "
                     f"and left out of the fit")
    if not lines:
        lines.append(f"No scaling model: it needs {MIN_POINTS} thread counts at or below the "
                     f"{effective:g} usable CPUs, each with {MIN_RUNS} runs")
    return lines


def report_text(results: Results, analysis: Analysis) -> str:
    """The summary table, then the model and how the series stopped."""
    text = markdown(TABLE_COLUMNS, analysis.summary) + "\n\n"
    text += "".join(f"Model: {line}\n" for line in model_lines(results, analysis))
    if results.stopped:
        text += f"Stopped: {results.stopped}\n"
    return text
