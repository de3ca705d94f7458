"""The kinds of result a folder may hold and the tool's own files of each, so that a folder
holds one result: finishing one kind removes the files an earlier run of another kind left
(only these names), and never the measured figures of another kind. Each kind's files are
its view's own outputs.
"""

from collections.abc import Iterable

MEASURED = "results.json"
# A fleet's files sit beside the machines' folders, in a folder of any kind or none: a
# fleet removes nothing, and nothing removes it.


def kinds() -> dict[str, tuple[str, ...]]:
    """The files of each kind of result, by its view."""
    # Imported here, not above: the views import the finishing step, which reads this.
    from .comparison_view import ComparisonView
    from .explain_view import ExplainView
    from .programs_view import ProgramsView
    from .series_view import SeriesView
    views = {"series": SeriesView.outputs, "programs": ProgramsView.outputs,
             "explain": ExplainView.outputs, "comparison": ComparisonView.outputs}
    return {kind: tuple(output.name for output in outputs) for kind, outputs in views.items()}


def other_kinds(own: Iterable[str]) -> list[str]:
    """The tool's files of the other kinds of result, to remove when finishing the kind
    whose files are `own`; none for a fleet."""
    mine, known = set(own), kinds()
    if not any(mine == set(names) for names in known.values()):
        return []
    every = {name for names in known.values() for name in names}
    return sorted(every - mine - {MEASURED})
