"""What a results folder holds: one list per kind of folder, from which the files, the
"wrote ..." line and the page's links are all made. Each output is written by a function of
its view and the drawing, typed by the view it belongs to."""

import re
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any, Generic, TypeVar

ViewT = TypeVar("ViewT")
NARROW_KIND = "narrow.svg"  # the name, among a chart's pictures, of its narrow drawing


@dataclass
class Drawing:
    """What the writers draw from besides their view: the pictures gnuplot made (None when
    it could not), and the outputs the folder will hold, for the page's links."""
    pictures: dict[str, bytes] | None = None
    present: list["Output[Any]"] = field(default_factory=list)


@dataclass(frozen=True)
class Output(Generic[ViewT]):
    name: str
    caption: str
    kind: str  # "data": written first, whatever happens to the chart; "chart"; "page"
    writer: Callable[[ViewT, Drawing], bytes]


def picture(name: str) -> Callable[[object, Drawing], bytes]:
    """The writer of a chart file: the picture of that name gnuplot drew."""
    def write(view: object, drawing: Drawing) -> bytes:
        assert drawing.pictures is not None
        return drawing.pictures[name]
    return write


@dataclass(frozen=True)
class ChartOutput(Generic[ViewT]):
    """A chart of a view: its PNG and SVG files, what draws it ({'png': ..., 'svg': ...},
    or None where the view has nothing to show in it), and its section of the page."""
    stem: str
    caption: str
    svg_caption: str
    draw: Callable[[ViewT, float], dict[str, bytes] | None]
    heading: str | None = None  # the page's heading over it; None: under the section before
    intro: str = ""  # HTML between the heading and the picture

    @property
    def files(self) -> tuple[Output[ViewT], Output[ViewT]]:
        return (Output(f"{self.stem}.png", self.caption, "chart", picture(f"{self.stem}.png")),
                Output(f"{self.stem}.svg", self.svg_caption, "chart",
                       picture(f"{self.stem}.svg")))

    def svg(self, drawing: Drawing) -> bytes | None:
        return (drawing.pictures or {}).get(f"{self.stem}.svg")

    def narrow_svg(self, drawing: Drawing) -> bytes | None:
        """The chart drawn for a phone's width: on the page only, not a file of its own."""
        return (drawing.pictures or {}).get(f"{self.stem}.{NARROW_KIND}")


def draw_charts(view: ViewT, charts: Sequence[ChartOutput[ViewT]],
                seconds: float) -> dict[str, bytes]:
    """Every chart's pictures by file name, each drawn within `seconds`."""
    pictures: dict[str, bytes] = {}
    for chart in charts:
        drawn = chart.draw(view, seconds)
        if drawn is not None:
            pictures.update({f"{chart.stem}.{kind}": data for kind, data in drawn.items()})
    return pictures


_SURROGATE = re.compile(r"[\ud800-\udfff]")


def _shown(match: "re.Match[str]") -> str:
    code = ord(match[0])
    return f"\\x{code & 0xff:02x}" if 0xdc80 <= code <= 0xdcff else f"\\u{code:04x}"


def utf8(text: str) -> bytes:
    """`text` as UTF-8, with the odd bytes of a path (which Python keeps as lone
    surrogates) written as \\xNN, as results.json keeps them: every file is valid UTF-8."""
    return _SURROGATE.sub(_shown, text).encode("utf-8")


def json_safe(text: str) -> str:
    """JSON text with the odd bytes of a path written as \\xNN inside their strings, as
    results.json keeps them, so that utf8() leaves valid JSON."""
    return _SURROGATE.sub(lambda match: "\\" + _shown(match), text)


def text(content: Callable[[ViewT], str]) -> Callable[[ViewT, Drawing], bytes]:
    """The writer of a text file that its view makes whole."""
    def write(view: ViewT, drawing: Drawing) -> bytes:
        return utf8(content(view))
    return write


def names(outputs: Sequence[Output[Any]]) -> list[str]:
    return [output.name for output in outputs]


def listing(outputs: Sequence[Output[Any]]) -> str:
    """'a, b and c'."""
    items = names(outputs)
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]
