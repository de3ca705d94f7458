"""The kinds of result a folder may hold and the tool's own files of each, so that a folder
holds one result: finishing one kind removes the files an earlier run of another kind left
(only these names), and never the measured figures of another kind. Each kind's files are
its view's own outputs.
"""

import os
from collections.abc import Iterable
from pathlib import Path

from ..results.results_file import ResultsError, load
from ..results.schema import Results

MEASURED = "results.json"
# A fleet's files sit beside the machines' folders, in a folder of any kind or none: a
# fleet removes nothing, and nothing removes it.


def kinds() -> dict[str, tuple[str, ...]]:
    """The files of each kind of result, by its view."""
    # Imported here, not above: the views import the finishing step, which reads this.
    from .comparison_view import ComparisonView
    from .explain_view import ExplainView
    from .history_view import HistoryView
    from .programs_view import ProgramsView
    from .series_view import SeriesView
    views = {"series": SeriesView.outputs, "programs": ProgramsView.outputs,
             "explain": ExplainView.outputs, "comparison": ComparisonView.outputs,
             "history": HistoryView.outputs}
    return {kind: tuple(output.name for output in outputs) for kind, outputs in views.items()}


def other_kinds(own: Iterable[str]) -> list[str]:
    """The tool's files of the other kinds of result, to remove when finishing the kind
    whose files are `own`; none for a fleet."""
    mine, known = set(own), kinds()
    if not any(mine == set(names) for names in known.values()):
        return []
    every = {name for names in known.values() for name in names}
    return sorted(every - mine - {MEASURED})


def _identity(status: os.stat_result) -> tuple[int, int, int, int]:
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def holds_other_results(directory: Path, results: Results | None = None,
                        source: os.stat_result | None = None) -> bool:
    """True when `directory` holds measured results that writing into it would replace:
    any results.json, or with `results`, one that holds other results than those (the
    file they were read from, as `source` found it, holds them)."""
    path = Path(directory) / MEASURED
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return False
    if results is None:
        return True
    if source is not None and _identity(status) == _identity(source):
        return False
    try:
        return load(Path(directory)) != results
    except ResultsError:
        return True
