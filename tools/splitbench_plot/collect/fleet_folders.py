"""The machines of a fleet: every results folder under a folder, each read through the
validated loader, so that a file copied from any machine is checked as one of this
machine's own would be."""

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, List

from ..analyse.analysis import Analysis, analyse
from ..analyse.fleet import Machine, machine_from_results
from .context import os_text
from ..results.results_file import NAME, ResultsError, load
from ..results.schema import Results


@dataclass
class Loaded:
    """One machine's folder that could be read: its record, results and analysis."""

    machine: Machine
    results: Results
    analysis: Analysis


@dataclass
class Unreadable:
    """A machine's folder that could not be read, and the loader's reason."""

    folder: str
    reason: str


def results_folders(top: Path) -> List[Path]:
    """Every folder below `top` that holds a results file, by path; hidden folders (a
    cluster run's state, a staging folder) and links to folders are passed over."""
    found = []
    for here, folders, files in os.walk(top):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        if Path(here) != top and NAME in files:
            found.append(Path(here))
    return found


def load_machines(top: Path, folders: Iterable[Path]) -> tuple[List[Loaded], List[Unreadable]]:
    """Reads each folder; a folder is named by its path below `top`, with bytes that are not
    UTF-8 written as escapes, since the name is written into the fleet's files."""
    loaded, unreadable = [], []
    for folder in folders:
        name = os_text(folder.relative_to(top).as_posix())
        try:
            results = load(folder)
        except ResultsError as error:
            unreadable.append(Unreadable(name, os_text(str(error))))
            continue
        analysis = analyse(results)
        loaded.append(Loaded(machine_from_results(name, results, analysis), results,
                             analysis))
    return loaded, unreadable
