"""--slurm: the series on every node of a cluster, one job array, then the fleet of the
tasks that finished."""

import sys
from pathlib import Path

from ..collect import slurm
from ..console import say
from ..signals import Interrupted, deferred
from .fleet import draw_fleet
from .mode import SlurmMode

POLL_SECONDS = 5.0


def task_command(options: list[str]) -> list[str]:
    """This tool, by the interpreter and path it runs from, with the run options."""
    return [sys.executable, str(Path(sys.argv[0]).resolve()), *options]


def run(mode: SlurmMode, task_arguments: list[str]) -> int:
    """Submits the array, follows it on standard error, names every task that failed, and
    draws the fleet of those that did not. A stop signal cancels the array."""
    submitted: list[slurm.Job] = []
    try:
        job = slurm.submit(mode.tasks, task_command(task_arguments), mode.out_dir,
                           mode.partition, mode.time_limit, mode.sbatch_args,
                           submitted=submitted.append)
    except slurm.SlurmError as error:
        say(str(error))
        return 1
    except Interrupted as stop:
        if not submitted:
            say(f"stopped by {stop} before a job was submitted")
            return 128 + stop.signum
        return _stop(submitted[0], stop)
    try:
        say(f"submitted job array {job.job_id}: {mode.tasks} task"
            f"{'s' if mode.tasks != 1 else ''}, results into "
            f"{job.out_dir}/{slurm.task_folder_name(job.job_id, 0, '')[:-2]}<task>-<host>")
        outcomes = slurm.wait(job, lambda counts: say(f"job {job.job_id}: {counts.text()}"),
                              poll_seconds=POLL_SECONDS)
    except Interrupted as stop:
        return _stop(job, stop)
    except slurm.SlurmError as error:
        say(f"{error}; job array {job.job_id} may still run (scancel {job.job_id})")
        return 1
    return _draw(mode, job, outcomes)


def _stop(job: slurm.Job, stop: Interrupted) -> int:
    """Cancels the array after a stop signal, with further ones held until it is said
    whether that worked; the job id and the scancel command are named when it did not."""
    try:
        with deferred():
            try:
                slurm.cancel(job.job_id)
                say(f"stopped by {stop}: cancelled job array {job.job_id} (scancel)")
            except slurm.SlurmError as error:
                say(f"stopped by {stop}: could not cancel job array {job.job_id}: {error}; "
                    f"cancel it with: scancel {job.job_id}")
    except Interrupted:
        pass  # a second stop while cancelling: the first one's status stands
    return 128 + stop.signum


def _draw(mode: SlurmMode, job: slurm.Job, outcomes: list[slurm.TaskOutcome]) -> int:
    failed = [outcome for outcome in outcomes if not outcome.ok]
    for outcome in failed:
        say(outcome.describe())
    kept = []
    for outcome in outcomes:
        if outcome.ok and outcome.folder is not None:
            if slurm.own_folder(outcome.folder):
                kept.append(outcome.folder)
            else:
                failed.append(outcome)
                say(f"task {outcome.task}: {outcome.folder} is not a folder of this "
                    f"user's own; it is not read")
    if not kept:
        say("no task finished its series: no fleet to draw")
        return 1
    status = draw_fleet(mode.out_dir, job.out_dir, mode.outlier, mode.fail_on_outlier,
                        mode.quiet, kept)
    if failed:
        say(f"{len(failed)} of {len(outcomes)} tasks failed; the fleet holds the other "
            f"{len(kept)}")
        return 1
    return status
