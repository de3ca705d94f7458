"""--fleet: the machines whose results folders lie under a folder, judged against their group."""

from pathlib import Path

from ..analyse.fleet import analyse
from ..analyse.fleet_machines import machines_of
from ..collect.fleet_folders import load_folders, results_folders
from ..collect.context import os_text
from ..console import say
from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.finish import finish
from ..present.fleet_view import FleetView
from ..present.manifest import names
from .mode import FleetMode


def run(mode: FleetMode) -> int:
    return draw_fleet(mode.out_dir, mode.fleet_dir, mode.outlier, mode.fail_on_outlier,
                      mode.quiet)


def draw_fleet(out_dir: Path, top: Path, outlier: float, fail_on_outlier: bool, quiet: bool,
               folders: list[Path] | None = None) -> int:
    """Reads the machines' folders (every results folder under `top` unless given) and
    writes the fleet's files into `out_dir`."""
    found, unlisted = results_folders(top) if folders is None else (folders, [])
    if any(folder == top for folder, _ in unlisted):
        say(os_text(f"{top}: {unlisted[0][1]}"))
        return 1
    if not found and not unlisted:
        say(f"{top}: no results folder under it (each machine's folder holds a results.json)")
        return 1
    readable, unreadable = load_folders(top, found, unlisted)
    if not readable:
        for bad in unreadable:
            say(f"unreadable: {bad.reason}")
        say(f"{top}: no machine's results could be read; nothing is written")
        return 1
    loaded = machines_of(readable)
    fleet = analyse([one.machine for one in loaded], outlier)
    view = FleetView(fleet, loaded, unreadable, fail_on_outlier)
    folder = output_dir.prepare(out_dir, names(FleetView.outputs))
    return finish(view, folder, TIME_LIMIT, quiet)
