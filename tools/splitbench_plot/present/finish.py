"""The finishing step of a series, a redraw and a comparison: write the files, print the
table, say what was written.

The data files go first, so that a chart that cannot be drawn (gnuplot missing, failing or
hanging) or a stop signal while it is drawn never costs the figures; then the page and the
charts that were drawn. After a measurement, the measured records go before even that,
before any analysis: a failure after them (memory, a full disk) keeps them and says how to
draw the rest again.
"""

from pathlib import Path
from collections.abc import Callable, Sequence
from typing import Any, ClassVar, Protocol

from ..console import print_stdout, say, tell
from ..signals import Interrupted, let_through
from . import output_dir
from .chart import ChartError
from .folder_kinds import other_kinds
from .manifest import Drawing, Output, listing, names


class View(Protocol):
    """What the finishing step takes: a view's files, chart, table and messages."""
    outputs: ClassVar[tuple[Output[Any], ...]]

    def draw(self, seconds: float) -> dict[str, bytes]: ...
    def table(self) -> str: ...
    def warning_lines(self) -> list[str]: ...
    def notes(self) -> list[str]: ...
    def status(self) -> int: ...


class Written:
    """What the finishing step has put in place so far, for a message after a stop."""

    def __init__(self) -> None:
        self.directory: Path | None = None
        self.names: list[str] = []

    def add(self, directory: Path, names: Sequence[str]) -> None:
        self.directory = directory
        self.names += [name for name in names if name not in self.names]

    def describe(self) -> str | None:
        if self.directory is None or not self.names:
            return None
        return f"{_and(self.names)} are in {self.directory}"


def _and(items: Sequence[str]) -> str:
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


WRITTEN = Written()


def _write(directory: Path, view: View, drawing: Drawing, outputs: Sequence[Output[Any]],
           stale: Sequence[str] = ()) -> None:
    output_dir.replace(directory, {o.name: o.writer(view, drawing) for o in outputs}, stale)
    WRITTEN.add(directory, names(outputs))


def _drawn(output: Output[Any], view: View, drawing: Drawing) -> bool:
    """True when the view drew the picture of a chart output (some views draw a chart only
    when there is something to show)."""
    try:
        output.writer(view, drawing)
    except KeyError:
        return False
    return True


def finish(view: View, directory: Path, chart_seconds: float,
           refusal: Callable[[], str | None] = lambda: None) -> int:
    """Writes and prints a view; returns the exit status. `refusal`, asked once the
    folder's lock is held, gives a reason to write nothing."""
    with output_dir.finishing(directory):
        refused = refusal()
        if refused is not None:
            say(refused)
            return 1
        return _finish(view, directory, chart_seconds)


def finish_measured(records: dict[str, bytes], make_view: Callable[[], View], directory: Path,
                    chart_seconds: float, outputs: Sequence[str],
                    refusal: Callable[[], str | None] = lambda: None) -> int:
    """Writes the measured records, then works out and finishes the view; `outputs` are
    every file the folder may hold. Out of memory or a failed write after the records
    names what was not made and keeps the records. The stop signals that a measurement
    holds from the end of its last run are let through once the records are in place;
    `refusal`, asked once the folder's lock is held, gives a reason to write nothing."""
    with output_dir.finishing(directory):
        refused = refusal()
        if refused is not None:
            say(refused)
            return 1
        output_dir.replace(directory, records, [n for n in outputs if n not in records])
        WRITTEN.add(directory, list(records))
        try:
            let_through()
        except Interrupted as stop:
            say(f"stopped by {stop} while the results were being written: "
                f"{WRITTEN.describe()}; --from {directory} draws the rest again")
            return 128 + stop.signum
        view: View | None = None
        try:
            view = make_view()
            return _finish(view, directory, chart_seconds)
        except (MemoryError, OSError) as error:
            expected = names(view.outputs) if view is not None else outputs
            missing = [n for n in dict.fromkeys(expected) if n not in WRITTEN.names]
            if missing:
                say(f"{_and(missing)} not made: --from {directory} draws "
                    f"{'it' if len(missing) == 1 else 'them'} again from what is kept")
            if isinstance(error, MemoryError):
                say(f"out of memory (a limit such as ulimit -v?); {WRITTEN.describe()}")
            else:
                where = error.filename or f"{directory}: cannot write the results"
                say(f"{where}: {error.strerror or error}; {WRITTEN.describe()}")
            return 1


def _finish(view: View, directory: Path, chart_seconds: float) -> int:
    drawing = Drawing()
    everything = list(view.outputs)
    data = [o for o in everything if o.kind == "data"]
    _write(directory, view, drawing, data,
           stale=[o.name for o in everything if o.kind != "data"]
           + other_kinds(names(everything)))
    chart_error: ChartError | None = None
    try:
        drawing.pictures = view.draw(chart_seconds)
    except ChartError as error:
        chart_error = error
    drawing.present = [o for o in everything if o.kind != "chart"
                       or (drawing.pictures and _drawn(o, view, drawing))]
    _write(directory, view, drawing, [o for o in drawing.present if o.kind != "data"])

    stdout_error = print_stdout(view.table())
    for text in view.warning_lines():
        say(f"warning: {text}")
    for text in view.notes():
        say(text)
    if chart_error is not None:
        say(f"{chart_error}; {listing(drawing.present)} are in {directory}: --from "
            f"{directory} draws the charts again")
    else:
        first, *rest = names(drawing.present)
        tell(f"wrote {directory}/{first}, " + ", ".join(rest[:-1]) + f" and {rest[-1]}")
    if stdout_error is not None:
        say(stdout_error)
    return 1 if chart_error or stdout_error else view.status()
