"""The machines of a fleet: every results folder under a folder, each read through the
validated loader, so that a file copied from any machine is checked as one of this
machine's own would be."""

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, List

from ..analyse.analysis import Analysis, analyse
from ..analyse.explain import schedule_results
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
    waiting = [top]  # a list, not os.walk, which recurses once per level of folders
    while waiting:
        here = waiting.pop()
        try:
            with os.scandir(here) as entries:
                names = {entry.name: entry.is_dir(follow_symlinks=False) for entry in entries}
        except OSError:
            continue  # as os.walk does: a folder that cannot be listed holds nothing
        if here != top and names.get(NAME) is False:
            found.append(here)
        waiting += [here / name for name in sorted(names, reverse=True)
                    if names[name] and not name.startswith(".")]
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
        if results.probe is not None and results.probe.schedules:
            # The probe's rounds as the program's curves, so that --explain folders of
            # every node are judged as series are.
            results = schedule_results(results, results.probe.schedules[0])
        analysis = analyse(results)
        loaded.append(Loaded(machine_from_results(name, results, analysis), results,
                             analysis))
    return loaded, unreadable
