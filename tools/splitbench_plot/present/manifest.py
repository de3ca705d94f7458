"""What a results folder holds: one list per kind of folder, from which the files, the
"wrote ..." line and the page's links are all made."""

from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence


@dataclass
class Drawing:
    """What the writers draw from: the view, the pictures gnuplot made (None when it could
    not), and the outputs the folder will hold, for the page's links."""
    view: Any
    pictures: Optional[Dict[str, bytes]] = None
    present: List["Output"] = field(default_factory=list)


@dataclass(frozen=True)
class Output:
    name: str
    caption: str
    kind: str  # "data": written first, whatever happens to the chart; "chart"; "page"
    writer: Callable[[Drawing], bytes]


def picture(kind: str) -> Callable[[Drawing], bytes]:
    """The writer of a chart file: the picture of that kind gnuplot drew."""
    def write(drawing: Drawing) -> bytes:
        assert drawing.pictures is not None
        return drawing.pictures[kind]
    return write


def names(outputs: Sequence[Output]) -> List[str]:
    return [output.name for output in outputs]


def listing(outputs: Sequence[Output]) -> str:
    """'a, b and c'."""
    items = names(outputs)
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]
