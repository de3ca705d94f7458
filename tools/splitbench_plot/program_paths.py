"""Where the programs are: one lookup of a program named by path or found on PATH, and the
defaults beside this command or in the build tree."""

import os
import shutil
import sys
from pathlib import Path

PROBE_NAME = "splitbench-probe"


def resolve_program(name: str) -> str | None:
    """The absolute path of a program given as a path (with a '/') or found on PATH; None
    where there is no such file."""
    found = shutil.which(name) if os.sep not in name else name
    if found is None or not Path(found).is_file():
        return None
    return os.path.abspath(found)


def default_binary() -> str:
    """The program installed beside this command, else the build in the source tree."""
    entry = Path(sys.argv[0]).resolve().parent
    for candidate in (entry / "splitbench", entry.parent / "build" / "driver" / "splitbench"):
        if candidate.is_file():
            return str(candidate)
    return "splitbench"


def default_probe(program: str) -> str | None:
    """splitbench-probe beside the program (or in the probe folder of the build tree the
    program was built in), else the first on PATH."""
    resolved = shutil.which(program) if os.sep not in program else program
    if resolved is not None:
        folder = Path(resolved).resolve().parent
        for candidate in (folder / PROBE_NAME, folder.parent / "probe" / PROBE_NAME):
            if candidate.is_file():
                return str(candidate)
    return shutil.which(PROBE_NAME)
