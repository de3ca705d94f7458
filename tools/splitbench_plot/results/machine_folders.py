"""A fleet's folders as they were read: each machine's results under its folder's name, and
the folders that could not be read, with the loader's reason."""

from dataclasses import dataclass

from .schema import Results


@dataclass
class MachineFolder:
    """A machine's folder that could be read; `folder` is its path below the fleet's."""

    folder: str
    results: Results


@dataclass
class Unreadable:
    """A machine's folder that could not be read, and the loader's reason."""

    folder: str
    reason: str
