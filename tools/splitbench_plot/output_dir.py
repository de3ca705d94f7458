"""The results folder: checked before the first run, replaced file by file at the end.

Every file is first written under a temporary name in the folder itself and renamed over the
old one only when all of them are ready, so that a failed or interrupted series never leaves
a mix of old and new files.
"""

import os
import signal
import tempfile
from pathlib import Path

from .runner import STOP_SIGNALS


class OutputError(Exception):
    """A results folder that cannot be made or written."""


def prepare(directory):
    """Makes sure `directory` is a folder the tool can write; returns the folders it made."""
    directory = Path(directory)
    made = []
    missing = directory
    while not missing.exists() and missing != missing.parent:
        made.append(missing)
        missing = missing.parent
    try:
        for folder in reversed(made):
            folder.mkdir()
        if not directory.is_dir():
            raise OutputError(f"{directory}: exists and is not a folder (-o)")
        descriptor, probe = tempfile.mkstemp(prefix=".splitbench-probe-", dir=directory)
        os.close(descriptor)
        os.unlink(probe)
    except OSError as error:
        remove_made(made)
        reason = error.strerror or str(error)
        raise OutputError(f"{directory}: cannot write results there (-o): {reason}") from None
    except OutputError:
        remove_made(made)
        raise
    return made


def remove_made(made):
    """Removes the folders that prepare() made, if they are still empty."""
    for folder in made:
        try:
            folder.rmdir()
        except OSError:
            pass


class Staged:
    """Files written under temporary names, to be renamed into place together."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.files = {}

    def path(self, name):
        """A temporary path for `name`, for a writer of its own (gnuplot)."""
        if name not in self.files:
            descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=self.directory)
            os.close(descriptor)
            self.files[name] = Path(temporary)
        return self.files[name]

    def write(self, name, text):
        self.path(name).write_text(text, encoding="utf-8")

    def discard(self):
        for temporary in self.files.values():
            try:
                temporary.unlink()
            except FileNotFoundError:
                pass
        self.files = {}

    def commit(self, stale=()):
        """Renames every file into place and removes the `stale` names, with the stop
        signals held back until all of it is done."""
        umask = os.umask(0)
        os.umask(umask)
        old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            for name, temporary in self.files.items():
                temporary.chmod(0o666 & ~umask)
                os.replace(temporary, self.directory / name)
            for name in stale:
                if name not in self.files:
                    try:
                        (self.directory / name).unlink()
                    except FileNotFoundError:
                        pass
            self.files = {}
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
