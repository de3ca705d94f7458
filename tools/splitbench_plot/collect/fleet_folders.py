"""The machines of a fleet: every results folder under a folder, each read through the
validated loader, so that a file copied from any machine is checked as one of this
machine's own would be."""

import os
from pathlib import Path
from collections.abc import Iterable

from .context import os_text
from ..results.machine_folders import MachineFolder, Unreadable
from ..results.results_file import NAME, ResultsError, load


def results_folders(top: Path) -> tuple[list[Path], list[tuple[Path, str]]]:
    """Every folder below `top` that holds a results file, by path, and every folder that
    could not be listed, with the reason; hidden folders (a cluster run's state, a staging
    folder) and links to folders are passed over."""
    found = []
    unlisted = []
    waiting = [top]  # a list, not os.walk, which recurses once per level of folders
    while waiting:
        here = waiting.pop()
        try:
            with os.scandir(here) as entries:
                names = {entry.name: entry.is_dir(follow_symlinks=False) for entry in entries}
        except OSError as error:
            # It may hold a machine's folder: left out, it is named, not passed over.
            unlisted.append((here, f"cannot list it: {error.strerror or error}"))
            continue
        if here != top and names.get(NAME) is False:
            found.append(here)
        waiting += [here / name for name in sorted(names, reverse=True)
                    if names[name] and not name.startswith(".")]
    return found, unlisted


def load_folders(top: Path, folders: Iterable[Path],
                 unlisted: Iterable[tuple[Path, str]] = (),
                 ) -> tuple[list[MachineFolder], list[Unreadable]]:
    """Reads each folder; a folder is named by its path below `top`, with bytes that are not
    UTF-8 written as escapes, since the name is written into the fleet's files. Two folders
    whose names read alike so (a literal `\\xff` beside the byte) are told apart by a
    `#2`, `#3`, ... after the second's. The folders that could not be listed come last."""
    loaded: list[MachineFolder] = []
    unreadable: list[Unreadable] = []
    taken: set[str] = set()

    def name_of(folder: Path) -> str:
        name = os_text(folder.relative_to(top).as_posix())
        number, unique = 1, name
        while unique in taken:
            number += 1
            unique = f"{name}#{number}"
        taken.add(unique)
        return unique

    for folder in folders:
        name = name_of(folder)
        try:
            loaded.append(MachineFolder(name, load(folder)))
        except ResultsError as error:
            unreadable.append(Unreadable(name, os_text(str(error))))
    for folder, reason in unlisted:
        unreadable.append(Unreadable(name_of(folder), os_text(f"{folder}: {reason}")))
    return loaded, unreadable
