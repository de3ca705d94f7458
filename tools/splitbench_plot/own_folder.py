"""Folders the tool writes into, made by the tool or checked to be the user's own: a folder
that is missing is made through its parent's descriptor; one that exists is opened without
following a link at its own name and must belong to this user. The folders above it are
the user's own path, links included. Every write then goes through the descriptor."""

import errno
import os
import pwd
import stat
from pathlib import Path

FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC


class FolderError(Exception):
    """A folder that cannot be made or written; the message is one line naming it."""


def user_text(uid: int) -> str:
    """'mallory, uid 1001', or 'uid 1001' for a number no user has."""
    try:
        return f"{pwd.getpwuid(uid).pw_name}, uid {uid}"
    except KeyError:
        return f"uid {uid}"


def _not_own(directory: Path) -> FolderError:
    return FolderError(f"{directory}: not a folder of this user's own (a link, or another "
                       f"user's folder); choose another -o DIR")


def open_checked(parent: int, name: str, directory: Path) -> int:
    """`name` in the folder `parent`, not followed if it is a link, and this user's;
    `directory` is its path, for the message."""
    try:
        descriptor = os.open(name, FOLDER_FLAGS | os.O_NOFOLLOW, dir_fd=parent)
    except OSError as error:
        if error.errno in (errno.ELOOP, errno.ENOTDIR):
            if stat.S_ISLNK(os.lstat(name, dir_fd=parent).st_mode):
                raise _not_own(directory) from None
            raise FolderError(f"{directory}: exists and is not a folder (-o)") from None
        raise
    if os.fstat(descriptor).st_uid != os.geteuid():
        os.close(descriptor)
        raise _not_own(directory)
    return descriptor


def opened(directory: Path) -> int:
    """The checked descriptor of `directory`, which must exist; raises FolderError, or
    OSError where it cannot be opened."""
    directory = Path(os.path.abspath(directory))
    if directory == directory.parent:
        return os.open(directory, FOLDER_FLAGS)
    parent = os.open(directory.parent, FOLDER_FLAGS)
    try:
        return open_checked(parent, directory.name, directory)
    finally:
        os.close(parent)


def made_or_opened(directory: Path, made: list[Path]) -> int:
    """The checked descriptor of `directory`, making it and the folders missing above it,
    each through its parent's descriptor; the folders made are added to `made`, the
    deepest first. Raises FolderError, or OSError where a folder cannot be made."""
    directory = Path(os.path.abspath(directory))
    missing = []
    top = directory
    while not os.path.lexists(top) and top != top.parent:
        missing.append(top.name)
        top = top.parent
    if top == top.parent:
        here = os.open(top, FOLDER_FLAGS)
    elif not missing:
        parent = os.open(top.parent, FOLDER_FLAGS)
        try:
            return open_checked(parent, top.name, top)
        finally:
            os.close(parent)
    else:
        here = os.open(top, FOLDER_FLAGS)
    try:
        for name in reversed(missing):
            top = top / name
            os.mkdir(name, 0o777, dir_fd=here)
            made.insert(0, top)
            child = open_checked(here, name, top)
            os.close(here)
            here = child
    except BaseException:
        os.close(here)
        raise
    return here
