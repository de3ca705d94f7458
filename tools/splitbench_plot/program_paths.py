"""Where the programs are: one lookup of a program named by path or found on PATH, and the
defaults beside this command or in the build tree."""

import os
import shutil
import stat
import sys
from pathlib import Path

from .own_folder import user_text

PROBE_NAME = "splitbench-probe"


def resolve_program(name: str) -> str | None:
    """The absolute path of a program given as a path (with a '/') or found on PATH; None
    where there is no such file."""
    found = shutil.which(name) if os.sep not in name else name
    if found is None or not Path(found).is_file():
        return None
    return os.path.abspath(found)


def _others_may_change(status: os.stat_result) -> str | None:
    """Why a user other than this one and root may change a file or folder, or None."""
    if status.st_uid not in (os.geteuid(), 0):
        return f"belongs to another user ({user_text(status.st_uid)})"
    mode = stat.S_IMODE(status.st_mode)
    if not mode & (stat.S_IWGRP | stat.S_IWOTH):
        return None
    if stat.S_ISDIR(status.st_mode) and mode & stat.S_ISVTX:
        # Others may add to a sticky folder, but not rename or remove what is not theirs,
        # and what lies below it on the way is checked to be this user's or root's.
        return None
    return f"may be written by others (mode {mode:04o})"


def changeable_by_others(path: str) -> str | None:
    """Why someone other than this user and root could change what runs at `path`: the
    real file, after every link, or a folder on the way to it, belongs to another user
    or others may write it; None where no one else can. The program is then to be run by
    its real path, which no one else can turn elsewhere."""
    real = os.path.realpath(path)
    try:
        status = os.stat(real)
        why = _others_may_change(status)
        if why is not None:
            return f"{real} {why}" if real != path else why
        folder = os.path.dirname(real)
        while True:
            why = _others_may_change(os.lstat(folder))
            if why is not None:
                return f"its folder {folder} {why}"
            if folder == os.path.dirname(folder):
                return None
            folder = os.path.dirname(folder)
    except OSError as error:
        return f"cannot be checked: {error.strerror}"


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
