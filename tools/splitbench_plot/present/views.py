"""Which views a results file has: a series', several programs' with their comparison, or
the probe's rounds."""

from ..analyse.analysis import analyse
from ..analyse.compare import DEFAULT_THRESHOLD, compare
from ..results.schema import Results
from .explain_view import ExplainView
from .finish import View
from .programs_view import ProgramsView
from .series_view import SeriesView


def view_of(results: Results, threshold: float = DEFAULT_THRESHOLD) -> View:
    if results.probe is not None:
        return ExplainView(results)
    if len(results.programs) == 1:
        return SeriesView(results, analyse(results))
    names = results.program_names()
    return ProgramsView(results, compare(names, [results.of_program(index) for index in
                                                 range(len(names))], threshold))
