"""The finishing step of a series, a redraw and a comparison: write the files, print the
table, say what was written.

The data files go first, so that a chart that cannot be drawn (gnuplot missing, failing or
hanging) or a stop signal while it is drawn never costs the figures; then the page and the
charts that were drawn. After a measurement, the measured records go before even that,
before any analysis: a failure after them (memory, a full disk) keeps them and says how to
draw the rest again.
"""

from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, ClassVar, Protocol

from ..console import print_stdout, say
from ..signals import Interrupted, let_through
from .output_dir import OutputFolder, and_list
from .chart import ChartError
from .folder_kinds import other_kinds
from .manifest import ChartOutput, Drawing, Output, draw_charts, listing, names


class View(Protocol):
    """What the finishing step takes: a view's files, charts, table and messages."""
    outputs: ClassVar[tuple[Output[Any], ...]]
    charts: ClassVar[tuple[ChartOutput[Any], ...]]

    def table(self) -> str: ...
    def warning_lines(self) -> list[str]: ...
    def notes(self) -> list[str]: ...
    def status(self) -> int: ...
    def again(self, directory: Path) -> str: ...


def _write(folder: OutputFolder, view: View, drawing: Drawing,
           outputs: Sequence[Output[Any]], stale: Sequence[str] = ()) -> None:
    folder.replace({o.name: o.writer(view, drawing) for o in outputs}, stale)


def finish(view: View, folder: OutputFolder, chart_seconds: float, quiet: bool = False,
           refusal: Callable[[], str | None] = lambda: None) -> int:
    """Writes and prints a view into the folder prepare() checked, and closes it; returns
    the exit status. `refusal`, asked once the folder's lock is held, gives a reason to
    write nothing."""
    with folder.finishing():
        refused = refusal()
        if refused is not None:
            say(refused)
            return 1
        return _said(folder, view.again(folder.directory),
                     lambda: _finish(view, folder, chart_seconds, quiet))


def finish_measured(records: dict[str, bytes], make_view: Callable[[], View],
                    folder: OutputFolder, chart_seconds: float, outputs: Sequence[str],
                    quiet: bool = False,
                    refusal: Callable[[], str | None] = lambda: None) -> int:
    """Writes the measured records, then works out and finishes the view; `outputs` are
    every file the folder may hold. Out of memory or a failed write after the records
    names what was not made and keeps the records. The stop signals that a measurement
    holds from the end of its last run are let through once the records are in place;
    `refusal`, asked once the folder's lock is held, gives a reason to write nothing."""
    directory = folder.directory
    with folder.finishing():
        refused = refusal()
        if refused is not None:
            say(refused)
            return 1

        def records_then_view() -> int:
            folder.replace(records, [n for n in outputs if n not in records])
            try:
                let_through()
            except Interrupted as stop:
                say(f"stopped by {stop} while the results were being written: "
                    f"{folder.describe()}; --from {directory} draws the rest again")
                return 128 + stop.signum
            view: View | None = None
            try:
                view = make_view()
                return _finish(view, folder, chart_seconds, quiet)
            except (MemoryError, OSError):
                expected = names(view.outputs) if view is not None else outputs
                missing = [n for n in dict.fromkeys(expected) if n not in folder.written]
                if missing:
                    say(f"{and_list(missing)} not made: --from {directory} draws "
                        f"{'it' if len(missing) == 1 else 'them'} again from what is kept")
                raise

        return _said(folder, f"--from {directory}", records_then_view)


def _said(folder: OutputFolder, again: str, body: Callable[[], int]) -> int:
    """The status of `body`, or of a failure or stop signal in it, said with what is in
    the folder by then and what draws the rest (`again`)."""
    written = folder.describe()
    try:
        return body()
    except OSError as error:
        where = error.filename or f"{folder.directory}: cannot write the results"
        say(f"{where}: {error.strerror or error}; "
            f"{folder.describe() or 'nothing is written'}")
        return 1
    except MemoryError:
        written = folder.describe()
        say("out of memory (a limit such as ulimit -v?)" + (f"; {written}" if written else ""))
        return 1
    except Interrupted as stop:
        written = folder.describe()
        if written:
            say(f"stopped by {stop} while finishing: {written}; {again} draws the rest again")
            return 128 + stop.signum
        raise


def _finish(view: View, folder: OutputFolder, chart_seconds: float, quiet: bool) -> int:
    directory = folder.directory
    drawing = Drawing()
    everything = list(view.outputs)
    data = [o for o in everything if o.kind == "data"]
    _write(folder, view, drawing, data,
           stale=[o.name for o in everything if o.kind != "data"]
           + other_kinds(names(everything)))
    chart_error: ChartError | None = None
    try:
        drawing.pictures = draw_charts(view, view.charts, chart_seconds)
    except ChartError as error:
        chart_error = error
    drawing.present = [o for o in everything if o.kind != "chart"
                       or (drawing.pictures and o.name in drawing.pictures)]
    _write(folder, view, drawing, [o for o in drawing.present if o.kind != "data"])

    stdout_error = None if quiet else print_stdout(view.table())
    for text in view.warning_lines():
        say(f"warning: {text}")
    for text in view.notes():
        say(text)
    if chart_error is not None:
        say(f"{chart_error}; {listing(drawing.present)} are in {directory}: "
            f"{view.again(directory)} draws the charts again")
    elif not quiet:
        first, *rest = names(drawing.present)
        say(f"wrote {directory}/{first}, " + ", ".join(rest[:-1]) + f" and {rest[-1]}")
    if folder.moved():
        say(f"warning: {directory} was moved or replaced during the run: the files are in "
            f"the folder that was {directory} when the run began")
    if stdout_error is not None:
        say(stdout_error)
    return 1 if chart_error or stdout_error else view.status()
