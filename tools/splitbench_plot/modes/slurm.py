"""--slurm: the series on every node of a cluster, one job array, then the fleet of the
tasks that finished."""

import sys
from pathlib import Path

from ..collect import slurm
from ..console import say
from ..signals import Interrupted
from .fleet import draw_fleet
from .mode import SlurmMode

POLL_SECONDS = 5.0


def task_command(options: list[str]) -> list[str]:
    """This tool, by the interpreter and path it runs from, with the run options."""
    return [sys.executable, str(Path(sys.argv[0]).resolve()), *options]


def run(mode: SlurmMode, task_arguments: list[str]) -> int:
    """Submits the array, follows it on standard error, names every task that failed, and
    draws the fleet of those that did not. A stop signal cancels the array."""
    try:
        job = slurm.submit(mode.tasks, task_command(task_arguments), mode.out_dir,
                           mode.partition, mode.time_limit, mode.sbatch_args)
    except slurm.SlurmError as error:
        say(str(error))
        return 1
    say(f"submitted job array {job.job_id}: {mode.tasks} task"
        f"{'s' if mode.tasks != 1 else ''}, results into {job.out_dir}/<task>-<host>")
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
    status = draw_fleet(mode.out_dir, job.out_dir, mode.outlier, mode.fail_on_outlier, kept)
    if failed:
        say(f"{len(failed)} of {len(outcomes)} tasks failed; the fleet holds the other "
            f"{len(kept)}")
        return 1
    return status
