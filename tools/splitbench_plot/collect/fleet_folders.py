"""The machines of a fleet: every results folder under a folder, each read through the
validated loader, so that a file copied from any machine is checked as one of this
machine's own would be."""

import os
from pathlib import Path
from collections.abc import Iterable

from .context import os_text
from ..results.machine_folders import MachineFolder, Unreadable
from ..results.results_file import NAME, ResultsError, load


def results_folders(top: Path) -> list[Path]:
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


def load_folders(top: Path,
                 folders: Iterable[Path]) -> tuple[list[MachineFolder], list[Unreadable]]:
    """Reads each folder; a folder is named by its path below `top`, with bytes that are not
    UTF-8 written as escapes, since the name is written into the fleet's files."""
    loaded, unreadable = [], []
    for folder in folders:
        name = os_text(folder.relative_to(top).as_posix())
        try:
            loaded.append(MachineFolder(name, load(folder)))
        except ResultsError as error:
            unreadable.append(Unreadable(name, os_text(str(error))))
    return loaded, unreadable
