"""results.json on disk: read with every bound a file from elsewhere needs, written as UTF-8.

Every view the tool draws (CSV files, table, chart, page, comparison) is made from the
object this module hands back, whether the runs just ended or the file was saved long ago
on another machine.
"""

import json
import os
import stat
from pathlib import Path
from typing import Any, NoReturn

from ..number_reader import DepthError, json_value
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
        _refuse(path, f"no results file here (write one with a series of runs, "
                      f"-o {path.parent})")
    except OSError as error:
        _refuse(path, f"cannot read it: {error.strerror}")
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode):
        os.close(descriptor)
        _refuse(path, "not a regular file")
    with os.fdopen(descriptor, "rb") as file:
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
    if not directory.is_dir():
        what = "not a folder" if directory.exists() else "no such folder"
        raise ResultsError(f"{directory}: {what} (give the folder that holds {NAME})")
    path = directory / NAME
    data = read_bytes(path)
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
