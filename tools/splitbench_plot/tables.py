"""The results as text: runs.csv, summary.csv and the Markdown tables printed for a person."""

import csv
import io

from . import model
from .warnings_found import ranges

RUN_COLUMNS = ["run", "stage", "threads", "micros", "ns_per_element", "speedup"]
SUMMARY_COLUMNS = ["stage", "threads", "runs", "median_speedup", "min_speedup", "max_speedup",
                   "efficiency"]
TABLE_COLUMNS = SUMMARY_COLUMNS + ["ci_low", "ci_high", "ci_level"]
STAGE_NAMES = {"threads": "std::thread", "openmp": "OpenMP"}


def cell(value):
    return f"{value:.4g}" if isinstance(value, float) else str(value)


def csv_text(header, rows):
    buffer = io.StringIO(newline="")
    writer = csv.writer(buffer)
    writer.writerow(header)
    writer.writerows(rows)
    return buffer.getvalue()


def runs_csv(results):
    """Every pass of every valid run; `run` counts the runs in the order they ran."""
    rows = []
    for number, run in enumerate(results["runs"], start=1):
        if run["valid"]:
            rows += [[number, p["stage"], p["threads"], p["micros"], p["ns_per_element"],
                      f"{p['speedup']:.6g}"] for p in run["passes"]]
    return csv_text(RUN_COLUMNS, rows)


def summary_csv(rows):
    return csv_text(SUMMARY_COLUMNS, [[cell(row[c]) for c in SUMMARY_COLUMNS] for row in rows])


def markdown(columns, rows):
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    lines += ["| " + " | ".join(cell(row[c]) for c in columns) + " |" for row in rows]
    return "\n".join(lines)


def model_lines(results):
    """The scaling model in words, and which thread counts it leaves out."""
    lines = []
    effective = results["context"]["effective_cpus"]
    for stage, fitted in results["model"].items():
        lines.append(model.describe(STAGE_NAMES.get(stage, stage), fitted))
    for stage, threads in model.left_out(results["summary"], effective).items():
        counts = (f"thread counts {ranges(threads)} are" if len(threads) > 1
                  else f"thread count {threads[0]} is")
        lines.append(f"{STAGE_NAMES.get(stage, stage)}: {counts} above the {effective:g} "
                     f"usable CPUs and left out of the fit")
    if not results["model"]:
        lines.append(f"No scaling model: it needs {model.MIN_POINTS} thread counts or more at or "
                     f"below the {effective:g} usable CPUs")
    return lines


def report_text(results):
    """The summary table, then the model and how the series stopped."""
    text = markdown(TABLE_COLUMNS, results["summary"]) + "\n\n"
    text += "".join(f"Model: {line}\n" for line in model_lines(results))
    if results.get("stopped"):
        text += f"Stopped: {results['stopped']}\n"
    return text
