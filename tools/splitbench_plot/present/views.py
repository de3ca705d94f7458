"""Which views a results file has: a series', several programs' with their comparison, or
the probe's rounds."""

from typing import Any

from ..analyse.analysis import analyse
from ..analyse.compare import DEFAULT_THRESHOLD, compare
from ..results.schema import Results
from .explain_view import ExplainView
from .finish import View
from .manifest import Output
from .programs_view import ProgramsView
from .series_view import SeriesView


def view_of(results: Results, threshold: float | None = None,
            fail_on_slower: bool = False) -> View:
    """The view of a results file; of several programs, their comparison at `threshold`,
    else the one recorded, else the default."""
    if results.probe is not None:
        return ExplainView(results)
    if len(results.programs) == 1:
        return SeriesView(results, analyse(results))
    names = results.program_names()
    recorded = results.options.threshold if results.options is not None else None
    return ProgramsView(results, compare(names, [results.of_program(index) for index in
                                                 range(len(names))],
                                         threshold or recorded or DEFAULT_THRESHOLD),
                        fail_on_slower)


def outputs_of(results: Results) -> tuple[Output[Any], ...]:
    """The files of the view that view_of gives, known before any analysis."""
    if results.probe is not None:
        return ExplainView.outputs
    return SeriesView.outputs if len(results.programs) == 1 else ProgramsView.outputs
