"""results.json: everything one series measured, the machine's context with it.

Every view the tool draws (CSV files, table, chart, page, comparison) is made from this
object, whether the runs just ended or the file was saved long ago on another machine.
"""

import json
import math
from dataclasses import asdict
from pathlib import Path

from . import model, summary, warnings_found

SCHEMA = 1
NAME = "results.json"


class ResultsError(Exception):
    """A results file that cannot be read."""


def run_entry(series, index, report, noise):
    reason = report.invalid_reason
    entry = {"series": series, "index": index, "valid": reason is None,
             "passes": [asdict(p) for p in report.passes], "noise": noise}
    if reason is not None:
        entry["reason"] = reason
    return entry


def derive(results):
    """Fills in what follows from the context and the runs: summary, warnings and model."""
    effective = results["context"]["effective_cpus"]
    rows = summary.summarize(results["runs"], effective)
    results["summary"] = rows
    results["warnings"] = warnings_found.find_warnings(results, rows)
    results["model"] = model.fit(rows, effective)
    return results


def series_without_valid_runs(results):
    valid = {run["series"] for run in results["runs"] if run["valid"]}
    return [s for index, s in enumerate(results["series"]) if index not in valid]


def _json_number(value):
    """JSON has no infinities: a speedup of a pass that took no time is stored as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _clean(value):
    if isinstance(value, dict):
        return {key: _clean(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_clean(item) for item in value]
    return _json_number(value)


def to_text(results):
    return json.dumps(_clean(results), indent=2, ensure_ascii=False, allow_nan=False) + "\n"


def load(directory):
    """Reads DIR/results.json and derives its views' figures again; raises ResultsError
    with a message a user can act on."""
    path = Path(directory) / NAME
    if not Path(directory).is_dir():
        what = "not a folder" if Path(directory).exists() else "no such folder"
        raise ResultsError(f"{directory}: {what} (give the folder that holds {NAME})")
    try:
        results = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise ResultsError(f"{path}: no results file here (write one with a series "
                           f"of runs, -o {directory})") from None
    except (OSError, UnicodeDecodeError) as error:
        raise ResultsError(f"{path}: cannot read it: {error}") from None
    except json.JSONDecodeError as error:
        raise ResultsError(f"{path}: not valid JSON: {error}") from None
    schema = results.get("schema") if isinstance(results, dict) else None
    if schema != SCHEMA:
        raise ResultsError(f"{path}: results of schema {schema!r}; this tool reads "
                           f"schema {SCHEMA}")
    try:
        for run in results["runs"]:
            for p in run["passes"]:
                if p["speedup"] is None:  # stored so because JSON has no infinity
                    p["speedup"] = math.nan
        return derive(results)
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as error:
        raise ResultsError(f"{path}: schema {SCHEMA}, but incomplete or malformed "
                           f"({type(error).__name__}: {error})") from None
