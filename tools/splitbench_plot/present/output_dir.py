"""The results folder: checked before the first run, replaced file by file at the end.

Files are written into a private staging folder (mode 0700) inside the results folder,
through the descriptor each was created with, and renamed into place only when all of them
are ready. Nobody else can reach into the staging folder, so in a folder that other users
may write (a shared results folder), no link they plant can turn a write or a change of
mode onto a file of theirs choosing: a rename replaces a planted link itself.

The results folder itself is made by the tool where it is missing; one that exists is
opened without following a link at its own name and must be a folder of this user's own.
Its descriptor is kept from the check to the last rename, so that a folder swapped in
under the same name afterwards is never written.
"""

import contextlib
import errno
import fcntl
import os
import secrets
import stat
import time
from pathlib import Path
from collections.abc import Iterable, Iterator, Sequence

from ..own_folder import FolderError, made_or_opened
from ..signals import held_back

STAGE_PREFIX = ".splitbench-stage-"
# What --resume runs by: written so that no one but its owner may change it, whatever the
# umask, since --resume refuses a file others may write.
TRUSTED = "results.json"
LOCK_PATIENCE = 150.0  # seconds: another run's two pictures at gnuplot's time limit, and more


OutputError = FolderError  # a results folder that cannot be made or written


def _remove_stage(folder: int, name: str) -> None:
    """Removes a staging folder and the plain files in it; never follows a link."""
    try:
        stage = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                        dir_fd=folder)
    except OSError:
        return
    try:
        for entry in os.listdir(stage):
            try:
                os.unlink(entry, dir_fd=stage)
            except OSError:
                pass
    finally:
        os.close(stage)
    try:
        os.rmdir(name, dir_fd=folder)
    except OSError:
        pass


# Why a folder's file system refuses flock(), as Linux says it: over NFS, flock is taken as a
# POSIX lock on the server, and an exclusive one needs a file open for writing, which a
# folder never is.
_UNLOCKABLE = {
    errno.EBADF: "its file system takes the lock as a POSIX lock, which needs a file open "
                 "for writing (NFS does)",
    errno.ENOLCK: "its file system's lock service gives no lock (NFS without its lock "
                  "daemon?)",
    errno.EOPNOTSUPP: "its file system has no locks",
}


def _try_lock(folder: int, directory: Path) -> bool:
    """Takes the folder's lock where it is free: False when another run holds it. A folder
    whose file system cannot lock it raises OutputError saying so."""
    try:
        fcntl.flock(folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    except OSError as error:
        why = _UNLOCKABLE.get(error.errno or 0, "the system refused it")
        raise OutputError(f"{directory}: cannot be locked against another run of "
                          f"splitbench-plot (-o): {error.strerror or error}: {why}; "
                          f"choose a folder on a local file system") from None
    return True


def _remove_leftovers(folder: int, directory: Path, names: Iterable[str]) -> None:
    """Removes what a killed run of this tool left behind: its staging folders, and the
    `.NAME.XXXXXXXX` files of earlier versions, where this user owns them."""
    old_prefixes = tuple(f".{name}." for name in names)
    if not _try_lock(folder, directory):
        return  # another run is finishing there, and its staging folder is in use
    for entry in os.scandir(folder):
        try:
            info = entry.stat(follow_symlinks=False)
        except OSError:
            continue
        if info.st_uid != os.geteuid():
            continue
        if entry.name.startswith(STAGE_PREFIX) and stat.S_ISDIR(info.st_mode):
            _remove_stage(folder, entry.name)
        elif entry.name.startswith(old_prefixes) and stat.S_ISREG(info.st_mode) \
                and len(entry.name.rsplit(".", 1)[-1]) == 8:
            try:
                os.unlink(entry.name, dir_fd=folder)
            except OSError:
                pass


class OutputFolder:
    """A results folder that prepare() checked: its descriptor, kept from the check to the
    last rename so that a folder swapped in under the same name is never written, its lock,
    the folders made for it, and the files put into it so far."""

    def __init__(self, directory: Path, descriptor: int, made: list[Path]) -> None:
        self.directory = directory
        self._descriptor = descriptor
        self.made = made
        self.written: list[str] = []

    def _opened(self) -> int:
        if self._descriptor < 0:
            raise ValueError(f"{self.directory}: its results folder is closed")
        return self._descriptor

    def replace(self, files: dict[str, bytes], stale: Iterable[str] = ()) -> None:
        """Puts every file into the folder at once and removes the `stale` names (see
        replace())."""
        _replace(self._opened(), self.directory, files, stale)
        self.written += [name for name in files if name not in self.written]

    def describe(self) -> str | None:
        """`index.html and results.json are in DIR`, or None before any file is written."""
        if not self.written:
            return None
        return (f"{and_list(self.written)} {'is' if len(self.written) == 1 else 'are'} in "
                f"{self.directory}")

    @contextlib.contextmanager
    def finishing(self, patience: float = LOCK_PATIENCE) -> Iterator["OutputFolder"]:
        """Holds the folder against another run of this tool finishing into it at the same
        time, which would leave one run's figures beside the other's chart; the folder is
        closed at the end. A lock that anyone who can read the folder may take is waited
        for at most `patience` seconds."""
        try:
            deadline = time.monotonic() + patience
            while True:
                try:
                    fcntl.flock(self._opened(), fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    # A measurement holds its own folder's lock from its first run: only a
                    # run with nothing measured to lose waits here, and it gives way.
                    if time.monotonic() > deadline:
                        raise OutputError(
                            f"{self.directory}: in use by another run of splitbench-plot for "
                            f"over {patience:g} s (a measurement into it?); nothing is "
                            f"written: choose another -o DIR, or try again once it ends"
                        ) from None
                    time.sleep(0.05)
                except OSError:
                    break  # prepare() refuses a folder that cannot be locked; nor are runs lost
            yield self
        finally:
            self.close()

    def moved(self) -> bool:
        """True when the folder's name no longer leads to the folder written: it was moved
        or replaced during the run."""
        try:
            named = os.stat(self.directory)
        except OSError:
            return True
        held = os.fstat(self._opened())
        return (named.st_dev, named.st_ino) != (held.st_dev, held.st_ino)

    def close(self) -> None:
        """Lets the folder go, and with it the lock."""
        if self._descriptor >= 0:
            os.close(self._descriptor)
            self._descriptor = -1

    def abandon(self) -> None:
        """Lets the folder go and removes the folders prepare() made, if still empty."""
        self.close()
        for folder in self.made:
            try:
                folder.rmdir()
            except OSError:
                pass


def and_list(items: Sequence[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def prepare(directory: Path, names: Iterable[str] = (), hold: bool = False) -> OutputFolder:
    """Makes sure `directory` is a folder the tool can write, and clears what a killed run
    left in it. With `hold`, the folder's lock is taken now and kept until the folder is
    closed, and a folder that another run of the tool holds is refused: two measurements
    into one folder would leave only one's runs."""
    directory = Path(directory)
    made: list[Path] = []
    descriptor = -1
    try:
        descriptor = made_or_opened(directory, made)
        if hold and not _try_lock(descriptor, directory):
            raise OutputError(f"{directory}: in use by another run of splitbench-plot; "
                              f"wait for it to end or choose another -o DIR")
        probe = f"{STAGE_PREFIX}{secrets.token_hex(4)}"
        os.mkdir(probe, 0o700, dir_fd=descriptor)
        os.rmdir(probe, dir_fd=descriptor)
        _remove_leftovers(descriptor, directory, names)
    except OSError as error:
        OutputFolder(directory, descriptor, made).abandon()
        reason = error.strerror or str(error)
        raise OutputError(f"{directory}: cannot write results there (-o): {reason}") from None
    except OutputError:
        OutputFolder(directory, descriptor, made).abandon()
        raise
    return OutputFolder(directory, descriptor, made)


def _staged(stage: int, name: str) -> None:
    """Called once each file is complete in the staging folder (a seam for tests)."""


def _write_new(stage: int, name: str, data: bytes, mode: int) -> None:
    descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                         | os.O_CLOEXEC, 0o600, dir_fd=stage)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(descriptor, view):]
        os.fchmod(descriptor, mode)
    finally:
        os.close(descriptor)


def _replace(folder: int, directory: Path, files: dict[str, bytes],
             stale: Iterable[str] = ()) -> None:
    """Puts every file into the folder at once and removes the `stale` names, with the stop
    signals held back while the renames run. Raises OSError when a file cannot be written;
    the folder is then as it was."""
    umask = os.umask(0)
    os.umask(umask)
    name = f"{STAGE_PREFIX}{secrets.token_hex(4)}"
    try:
        for file_name in files:  # found before any file is moved, so that none is
            try:
                in_the_way = stat.S_ISDIR(os.lstat(file_name, dir_fd=folder).st_mode)
            except FileNotFoundError:
                in_the_way = False
            if in_the_way:
                raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR),
                                        str(Path(directory) / file_name))
        os.mkdir(name, 0o700, dir_fd=folder)
        stage = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                        dir_fd=folder)
        try:
            # In a folder others may write, the staging folder can be swapped for theirs
            # between its making and its opening; what is opened must still be ours alone.
            status = os.fstat(stage)
            if status.st_uid != os.geteuid() or stat.S_IMODE(status.st_mode) & 0o077:
                raise PermissionError(errno.EPERM, "its staging folder was replaced by "
                                      "someone else's", str(Path(directory) / name))
            for file_name, data in files.items():
                mode = 0o666 & ~umask
                if file_name == TRUSTED:
                    mode &= ~0o022
                _write_new(stage, file_name, data, mode)
                _staged(stage, file_name)
            with held_back():
                for file_name in files:
                    os.rename(file_name, file_name, src_dir_fd=stage, dst_dir_fd=folder)
                for file_name in stale:
                    if file_name not in files:
                        try:
                            os.unlink(file_name, dir_fd=folder)
                        except (FileNotFoundError, IsADirectoryError):
                            pass  # a folder of that name is no stale file of this tool
        finally:
            os.close(stage)
    finally:
        _remove_stage(folder, name)
