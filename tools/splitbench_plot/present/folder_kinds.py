"""The kinds of result a folder may hold and the tool's own files of each, so that a folder
holds one result: finishing one kind removes the files an earlier run of another kind left
(only these names), and never the measured figures of another kind.

A view's module cannot be read from here (the views import the finishing step, which
reads this), so the names are listed; the tests hold them to the views' outputs.
"""

from collections.abc import Iterable

MEASURED = "results.json"
_PAGE_AND_FIGURES = ("index.html", MEASURED, "summary.csv", "speedup.png", "speedup.svg")
KINDS: dict[str, tuple[str, ...]] = {
    "series": (*_PAGE_AND_FIGURES, "runs.csv", "runs.png", "runs.svg"),
    "programs": (*_PAGE_AND_FIGURES, "runs.csv", "compare.csv"),
    "explain": (*_PAGE_AND_FIGURES, "loss.csv", "workers.csv", "loss.png", "loss.svg",
                "timeline.png", "timeline.svg"),
    "comparison": ("compare.html", "compare.csv", "compare.png", "compare.svg"),
}
# A fleet's files sit beside the machines' folders, in a folder of any kind or none: a
# fleet removes nothing, and nothing removes it.


def other_kinds(own: Iterable[str]) -> list[str]:
    """The tool's files of the other kinds of result, to remove when finishing the kind
    whose files are `own`; none for a fleet."""
    mine = set(own)
    if not any(mine == set(names) for names in KINDS.values()):
        return []
    every = {name for names in KINDS.values() for name in names}
    return sorted(every - mine - {MEASURED})
