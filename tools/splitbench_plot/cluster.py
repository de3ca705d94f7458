"""The fleet's two commands: --slurm runs the series on the nodes of a cluster and draws
their fleet, --fleet draws a fleet from results folders however they were gathered."""

import sys
from pathlib import Path
from typing import List, Optional

from .analyse.fleet import analyse
from .analyse.fleet_machines import machines_of
from .collect import slurm
from .collect.fleet_folders import load_folders, results_folders
from .console import say
from .present import output_dir
from .present.chart import TIME_LIMIT
from .present.finish import finish
from .present.fleet_view import FleetView
from .present.manifest import names
from .settings import Settings
from .signals import Interrupted

POLL_SECONDS = 5.0


def draw_fleet(settings: Settings, top: Path, folders: Optional[List[Path]] = None) -> int:
    """Reads the machines' folders (every results folder under `top` unless given) and
    writes the fleet's files into the settings' folder."""
    found = results_folders(top) if folders is None else folders
    if not found:
        say(f"{top}: no results folder under it (each machine's folder holds a results.json)")
        return 1
    readable, unreadable = load_folders(top, found)
    if not readable:
        for bad in unreadable:
            say(f"unreadable: {bad.reason}")
        say(f"{top}: no machine's results could be read; nothing is written")
        return 1
    loaded = machines_of(readable)
    fleet = analyse([one.machine for one in loaded], settings.outlier)
    view = FleetView(fleet, loaded, unreadable, settings.fail_on_outlier)
    output_dir.prepare(settings.out_dir, names(FleetView.outputs))
    return finish(view, settings.out_dir, TIME_LIMIT)


def task_command(options: List[str]) -> List[str]:
    """This tool, by the interpreter and path it runs from, with the run options."""
    return [sys.executable, str(Path(sys.argv[0]).resolve()), *options]


def run_on_cluster(settings: Settings) -> int:
    """Submits the array, follows it on standard error, names every task that failed, and
    draws the fleet of those that did not. A stop signal cancels the array."""
    assert settings.slurm is not None
    cluster = settings.slurm
    try:
        job = slurm.submit(cluster.tasks, task_command(cluster.task_options),
                           settings.out_dir, cluster.partition, cluster.time_limit,
                           cluster.sbatch_args)
    except slurm.SlurmError as error:
        say(str(error))
        return 1
    say(f"submitted job array {job.job_id}: {cluster.tasks} task"
        f"{'s' if cluster.tasks != 1 else ''}, results into {job.out_dir}/<task>-<host>")
    try:
        outcomes = slurm.wait(job, lambda counts: say(f"job {job.job_id}: {counts.text()}"),
                              poll_seconds=POLL_SECONDS)
    except Interrupted as stop:
        try:
            slurm.cancel(job.job_id)
            say(f"stopped by {stop}: cancelled job array {job.job_id} (scancel)")
        except slurm.SlurmError as error:
            say(f"stopped by {stop}: could not cancel job array {job.job_id}: {error}")
        return 128 + stop.signum
    except slurm.SlurmError as error:
        say(f"{error}; job array {job.job_id} may still run (scancel {job.job_id})")
        return 1
    failed = [outcome for outcome in outcomes if not outcome.ok]
    for outcome in failed:
        say(outcome.describe())
    kept = [o.folder for o in outcomes if o.ok and o.folder is not None]
    if not kept:
        say("no task finished its series: no fleet to draw")
        return 1
    status = draw_fleet(settings, job.out_dir, kept)
    if failed:
        say(f"{len(failed)} of {len(outcomes)} tasks failed; the fleet holds the other "
            f"{len(kept)}")
        return 1
    return status
