"""results.json on disk: read with every bound a file from elsewhere needs, written as UTF-8.

Every view the tool draws (CSV files, table, chart, page, comparison) is made from the
object this module hands back, whether the runs just ended or the file was saved long ago
on another machine.
"""

import errno
import json
import os
import stat
from collections.abc import Callable
from pathlib import Path
from typing import Any, NoReturn

from ..number_reader import DepthError, json_value
from ..own_folder import FolderError, opened, user_text
from .schema import Results, SchemaError, parse, to_json

NAME = "results.json"
SIZE_LIMIT = 64 << 20


class ResultsError(Exception):
    """A results file that cannot be used; the message is one line naming it."""


def _refuse(path: Path, what: str) -> NoReturn:
    raise ResultsError(f"{path}: {what}")


def read_bytes(path: Path) -> bytes:
    """The bytes of a regular file of at most SIZE_LIMIT; a FIFO, a device or a folder is
    refused without blocking on it."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        _missing(path)
    except OSError as error:
        _refuse(path, f"cannot read it: {error.strerror}")
    return _read_opened(descriptor, path)


def _missing(path: Path) -> NoReturn:
    _refuse(path, f"no results file here (write one with a series of runs, -o {path.parent})")


def _read_opened(descriptor: int, path: Path,
                 check: Callable[[os.stat_result], None] | None = None) -> bytes:
    """The bytes of the file open at `descriptor`, which this closes; `check` may refuse
    the file by its status before a byte is read."""
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode):
        os.close(descriptor)
        _refuse(path, "not a regular file")
    with os.fdopen(descriptor, "rb") as file:
        if check is not None:
            check(status)
        if status.st_size > SIZE_LIMIT:
            _refuse(path, f"larger than {SIZE_LIMIT >> 20} MiB")
        try:
            # Read what fstat promised and one byte more, not the limit: a buffer of 64 MiB
            # for every small file fails under a tight `ulimit -v`.
            data = file.read(status.st_size + 1)
            if len(data) > status.st_size:  # it grew while being read
                data += file.read(SIZE_LIMIT + 1 - len(data))
        except OSError as error:
            _refuse(path, f"cannot read it: {error.strerror}")
    if len(data) > SIZE_LIMIT:
        _refuse(path, f"larger than {SIZE_LIMIT >> 20} MiB")
    return data


def load(directory: Path) -> Results:
    """Reads DIR/results.json; raises ResultsError with a message a user can act on."""
    directory = Path(directory)
    _is_folder(directory)
    path = directory / NAME
    return _parsed(path, read_bytes(path))


def _is_folder(directory: Path) -> None:
    if not directory.is_dir():
        what = "not a folder" if directory.exists() else "no such folder"
        raise ResultsError(f"{directory}: {what} (give the folder that holds {NAME})")


_OWN = ("runs what a results file names only from one of this user's own that no one else "
        "may change")


def load_own(directory: Path, mode: str) -> Results:
    """Reads DIR/results.json for `mode` (--resume), which runs what it names: through
    the folder's checked descriptor, not followed if it is a link, and only a file of this
    user's own (or root's) that no one else may write, since whoever can change it chooses
    what runs."""
    directory = Path(directory)
    _is_folder(directory)
    path = directory / NAME
    try:
        folder = opened(directory)
    except FolderError as error:
        raise ResultsError(str(error)) from None
    except OSError as error:
        _refuse(directory, f"cannot open it: {error.strerror}")
    try:
        try:
            descriptor = os.open(NAME, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW
                                 | os.O_CLOEXEC, dir_fd=folder)
        except FileNotFoundError:
            _missing(path)
        except OSError as error:
            if error.errno == errno.ELOOP:
                _refuse(path, f"a link, which anyone who may write {directory} could have "
                              f"put there; {mode} {_OWN}")
            _refuse(path, f"cannot read it: {error.strerror}")
    finally:
        os.close(folder)

    def check(status: os.stat_result) -> None:
        if status.st_uid not in (os.geteuid(), 0):
            _refuse(path, f"belongs to another user ({user_text(status.st_uid)}); {mode} "
                          f"{_OWN}")
        if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            _refuse(path, f"may be written by others (mode {stat.S_IMODE(status.st_mode):04o}); "
                          f"{mode} {_OWN}")

    return _parsed(path, _read_opened(descriptor, path, check))


def _parsed(path: Path, data: bytes) -> Results:
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        _refuse(path, f"not UTF-8 (byte {data[error.start]:#04x} at offset {error.start})")
    try:
        parsed = json_value(text, finite=False)
    except (RecursionError, DepthError):
        _refuse(path, "nested too deeply to be a results file")
    except ValueError as error:
        _refuse(path, f"not valid JSON: {error}")
    try:
        return parse(parsed)
    except SchemaError as error:
        _refuse(path, str(error))


def to_text(results: Results, derived: dict[str, Any]) -> str:
    """The file's text: the results, then what the tool derived from them for readers.
    It is read back by the loader's own rules first, so that the tool never writes a
    file it would refuse; ResultsError says why not."""
    document = dict(to_json(results), **to_json(derived))
    text = json.dumps(document, indent=2, ensure_ascii=False, allow_nan=False) + "\n"
    try:
        parse(json_value(text, finite=False))
    except (SchemaError, ValueError) as error:
        raise ResultsError(f"{NAME} would not be read back, so it is not written: "
                           f"{error}") from None
    return text
