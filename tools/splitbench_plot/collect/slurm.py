"""Runs one command per node of a Slurm cluster, as one job array, and reads back how each
task ended.

Every task runs its command with `-o DIR/<job>_<task>-<hostname>` on a node of its own
(`--nodes=1 --exclusive`). A small batch script wraps the command and writes, into
DIR/.slurm/, the task's exit status, its host, its standard error and its output, so that
the outcome is known whatever accounting the site keeps; squeue gives the progress and the ends the
script cannot see (a time limit's SIGKILL, a failed node), and sacct, where it answers,
what squeue has forgotten. The job id in each task's folder name keeps an earlier
submission's folders from ever being taken for this one's.
"""

import fnmatch
import os
import shlex
import shutil
import signal
import stat
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from collections.abc import Callable

from ..number_reader import NumberError, integer
from ..own_folder import FolderError, made_or_opened, open_checked
from ..signals import deferred

STATE_DIR = ".slurm"
SCRIPT = "task.sh"
COMMAND_TIMEOUT = 120.0  # seconds for one sbatch, squeue, sacct or scancel call
FIRST_POLL = 0.5  # seconds
# The most tasks one array may have: every poll looks at each unfinished task, so the
# number is bounded here rather than by the cluster's MaxArraySize, which may be larger.
TASK_LIMIT = 10000

PENDING_STATES = {"PENDING", "CONFIGURING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED",
                  "RESIZING", "SUSPENDED", "RESV_DEL_HOLD", "STOPPED"}
RUNNING_STATES = {"RUNNING", "COMPLETING", "SIGNALING", "STAGE_OUT"}
ACTIVE_STATES = PENDING_STATES | RUNNING_STATES


# sbatch options that the tool sets and depends on: the array's size, where the script
# runs and writes, and a submission that returns at once. Each long one with its short one.
OWN_OPTIONS = {"--array": "-a", "--chdir": "-D", "--output": "-o", "--wait": "-W",
               "--wrap": None}


# sbatch's short options that take a value: in a cluster of short options (getopt's
# `-Qa0-3`), the rest of the argument after one of these is its value.
VALUE_LETTERS = set("ABbCcdeFGiJLMmNnpqSTtwx")


def owned_option(argument: str) -> str | None:
    """The option of OWN_OPTIONS that an argument for sbatch would set, or None. sbatch
    takes a long option by any unambiguous start of its name, and short ones clustered,
    the last with its value attached; a letter it may not know is taken for an option."""
    if argument.startswith("--"):
        name = argument.split("=", 1)[0]
        return next((option for option in OWN_OPTIONS
                     if len(name) > 3 and option.startswith(name)), None)
    if not argument.startswith("-"):
        return None
    owned = {short[1]: short for short in OWN_OPTIONS.values() if short is not None}
    for letter in argument[1:]:
        if letter in owned:
            return owned[letter]
        if letter in VALUE_LETTERS:
            return None
    return None


class SlurmError(Exception):
    """Slurm cannot be used, refused the job or stopped answering; the text is one line."""


@dataclass
class Job:
    """A submitted array: its id, its size and the folder its tasks write into."""

    job_id: str
    tasks: int
    out_dir: Path

    @property
    def state_dir(self) -> Path:
        return self.out_dir / STATE_DIR


@dataclass
class Progress:
    """How many tasks of the array are in each phase."""

    pending: int
    running: int
    done: int
    failed: int

    def text(self) -> str:
        """The progress line, e.g. 'tasks: 1 pending, 1 running, 0 done, 0 failed'."""
        return (f"tasks: {self.pending} pending, {self.running} running, {self.done} done, "
                f"{self.failed} failed")


@dataclass
class TaskOutcome:
    """How one task ended. `state` is Slurm's word for it where known (COMPLETED, FAILED,
    TIMEOUT, CANCELLED, NODE_FAIL, ...); `exit_status`, `signal` (TERM or INT when one
    reached the task) and `last_error_line` come from the task itself; `status_missing`
    says that the task wrote no status, so that only Slurm's view of it is known."""

    task: int
    node: str | None
    state: str | None
    exit_status: int | None
    last_error_line: str | None
    folder: Path | None
    signal: str | None = None
    status_missing: bool = False

    @property
    def ok(self) -> bool:
        return self.exit_status == 0 and self.state in (None, "COMPLETED")

    def describe(self) -> str:
        """One line naming the task, its node, how it ended and its last error line."""
        where = f"task {self.task} on {self.node or 'an unknown node'}"
        limit = " at its time limit (--time)" if self.state == "TIMEOUT" else ""
        if not self.status_missing:
            how = f"exited with status {self.exit_status}{limit}"
            if self.signal and not limit:
                how += f" after SIG{self.signal}"
            if self.state and self.state not in ("COMPLETED", "FAILED", "TIMEOUT"):
                how += f" ({self.state})"
        elif self.state == "TIMEOUT":
            how = "was killed at its time limit (--time) before it could write its status"
        elif self.state == "CANCELLED":
            how = ("was cancelled before it could write its status" if self.node
                   else "was cancelled before it started")
        elif self.state:
            code = ("" if self.exit_status is None and self.signal is None
                    else f" (exit status {self.exit_status})" if self.signal is None
                    else f" (killed by SIG{self.signal})")
            how = f"ended {self.state}{code} without writing its status into {STATE_DIR}/"
            if not code:
                how += " (do the nodes share this folder?)"
        else:
            how = "wrote no status and Slurm no longer knows it"
        return f"{where}: {how}: {self.last_error_line or 'no error output'}"


def _run(argv: list[str]) -> subprocess.CompletedProcess[str]:
    # In a session of its own, the call is not ended by the terminal's Ctrl-C with the tool.
    try:
        return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=COMMAND_TIMEOUT, check=False, start_new_session=True)
    except subprocess.TimeoutExpired:
        raise SlurmError(f"{argv[0]} did not answer within {COMMAND_TIMEOUT:g} s") from None
    except OSError as error:
        raise SlurmError(f"cannot run {argv[0]}: {error.strerror}") from None


def _last_line(text: str) -> str | None:
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else None


def batch_script(task_command: list[str], out_dir: Path, work_dir: Path) -> str:
    """The script each array task runs: the command with `-o OUT/<job>_<task>-<host>`,
    which the command makes itself and refuses if anything is at that name, then its
    exit status, host, node and any signal written to OUT/.slurm/<task>.status; its output
    goes to OUT/.slurm/slurm-<job>_<task>.out."""
    out = shlex.quote(str(out_dir))
    state = shlex.quote(str(out_dir / STATE_DIR))
    command = " ".join(shlex.quote(item) for item in task_command)
    return f"""#!/bin/bash
# One task of a splitbench-plot --slurm array.
set -u
task=${{SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array}}
job=${{SLURM_ARRAY_JOB_ID:?this script runs as a task of a job array}}
host=$(hostname -s 2>/dev/null || hostname)
node=${{SLURMD_NODENAME:-$host}}
state={state}
exec >"$state/slurm-${{job}}_$task.out" 2>&1
# Trapped rather than ignored, so that the command still gets the signal and the status
# below is still written when the time limit or a cancel ends the task.
signal=-
trap 'signal=TERM' TERM
trap 'signal=INT' INT
if cd {shlex.quote(str(work_dir))} 2>"$state/$task.stderr"; then
  {command} -o {out}/"${{job}}_$task-$host" 2>"$state/$task.stderr"
  status=$?
else
  status=1
fi
cat "$state/$task.stderr" >&2
printf '%s %s %s %s\\n' "$status" "$host" "$node" "$signal" >"$state/$task.status.part"
mv -f "$state/$task.status.part" "$state/$task.status"
exit "$status"
"""


def _sbatch_argv(tasks: int, state_dir: Path, partition: str | None,
                 time_limit: str | None, extra_args: list[str]) -> list[str]:
    # Slurm expands %A, %a, ... anywhere in an output path (the working folder included) and
    # drops every backslash from it, so no folder name can be handed over safely: the
    # script sends its own output into the folder instead.
    argv = ["sbatch", "--parsable", f"--array=0-{tasks - 1}", "--nodes=1", "--exclusive",
            "--job-name=splitbench", "--chdir", str(state_dir), "--output", "/dev/null"]
    if partition is not None:
        argv += ["--partition", partition]
    if time_limit is not None:
        argv += ["--time", time_limit]
    return argv + list(extra_args) + [str(state_dir / SCRIPT)]


def _open_state(state_dir: Path) -> int:
    """A descriptor of the state folder, made or made private (mode 0700) first, inside an
    -o folder that is made or checked as every results folder is: the tool writes into it
    and reads back what the tasks wrote, so no other user may plant a file or link there.
    Raises SlurmError where either is a link or another user's folder."""
    try:
        top = made_or_opened(state_dir.parent, [])
    except FolderError as error:
        raise SlurmError(str(error)) from None
    try:
        try:
            os.mkdir(STATE_DIR, 0o700, dir_fd=top)
        except FileExistsError:
            pass
        try:
            descriptor = open_checked(top, STATE_DIR, state_dir)
        except FolderError:
            raise SlurmError(f"{state_dir}: not a folder of this user's own; remove it or "
                             f"choose another -o DIR") from None
    finally:
        os.close(top)
    os.fchmod(descriptor, 0o700)
    return descriptor


def _clear_state(state: int) -> None:
    """Removes the status files of an earlier submission into the same folder."""
    for name in os.listdir(state):
        if any(fnmatch.fnmatch(name, pattern) for pattern in
               ("*.status", "*.status.part", "*.stderr", "slurm-*.out")):
            os.unlink(name, dir_fd=state)


def _write_script(state: int, text: str) -> None:
    """Writes the batch script through its own descriptor and renames it into place, so
    that whatever stood at its name is replaced, not written through."""
    part = SCRIPT + ".part"
    try:
        os.unlink(part, dir_fd=state)
    except FileNotFoundError:
        pass
    descriptor = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                         | os.O_CLOEXEC, 0o700, dir_fd=state)
    with os.fdopen(descriptor, "wb") as file:
        # A folder's name that is not UTF-8 goes to bash as the bytes it is.
        file.write(text.encode("utf-8", "surrogateescape"))
    os.rename(part, SCRIPT, src_dir_fd=state, dst_dir_fd=state)


def _forget_script(state_dir: Path) -> None:
    """Removes the batch script of a job sbatch refused, and its folder once empty: no
    submission is left to look as if it had been made."""
    try:
        state = os.open(state_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.unlink(SCRIPT, dir_fd=state)
    except OSError:
        pass
    finally:
        os.close(state)
    try:
        state_dir.rmdir()
    except OSError:
        pass


def submit(tasks: int, task_command: list[str], out_dir: Path,
           partition: str | None = None, time_limit: str | None = None,
           extra_args: list[str] | None = None,
           submitted: Callable[[Job], None] | None = None) -> Job:
    """Submits one array of `tasks` tasks, each running `task_command` plus
    `-o OUT/<job>_<task>-<host>`, and returns the job. Raises SlurmError when sbatch is not
    on PATH or refuses the job. The stop signals are held while sbatch runs, so that a job
    it submitted is never left unknown: `submitted` is called with it before one is let
    through."""
    if not 1 <= tasks <= TASK_LIMIT:
        raise ValueError(f"an array has 1 to {TASK_LIMIT} tasks")
    if shutil.which("sbatch") is None:
        raise SlurmError("sbatch is not on PATH: this machine cannot submit Slurm jobs")
    out_dir = Path(os.path.abspath(out_dir))
    state_dir = out_dir / STATE_DIR
    state = _open_state(state_dir)
    try:
        _clear_state(state)
        _write_script(state, batch_script(task_command, out_dir, Path.cwd()))
    finally:
        os.close(state)
    argv = _sbatch_argv(tasks, state_dir, partition, time_limit, extra_args or [])
    with deferred():
        result = _run(argv)
        if result.returncode != 0:
            _forget_script(state_dir)
            reason = _last_line(result.stderr) or _last_line(result.stdout) or "no message"
            raise SlurmError(f"sbatch refused the job (exit status {result.returncode}): "
                             f"{reason}")
        job_id = (_last_line(result.stdout) or "").split(";")[0]
        if not (job_id.isascii() and job_id.isdigit()):
            raise SlurmError(f"sbatch gave no job id: "
                             f"{_last_line(result.stdout) or 'no output'}")
        job = Job(job_id, tasks, out_dir)
        if submitted is not None:
            submitted(job)
    return job


def queue_states(job_id: str) -> dict[int, tuple[str, str]]:
    """{task: (state, node)} of the array's tasks squeue still lists, ended ones included.
    An array squeue no longer knows gives {}."""
    result = _run(["squeue", "-h", "-r", "-j", job_id, "-t", "all", "-o", "%K|%T|%N"])
    if result.returncode != 0:
        if "invalid job id" in result.stderr.lower():
            return {}
        raise SlurmError(f"squeue failed (exit status {result.returncode}): "
                         f"{_last_line(result.stderr) or 'no message'}")
    states = {}
    for line in result.stdout.splitlines():
        fields = line.strip().split("|")
        if len(fields) == 3 and _task_number(fields[0]) is not None:
            states[int(fields[0])] = (fields[1].split()[0] if fields[1] else "", fields[2])
    return states


def accounting_states(job_id: str) -> dict[int, tuple[str, str, int | None, str | None]]:
    """{task: (state, node, exit status, signal)} from sacct, or {} where accounting is off.
    The exit status is None and the signal named (KILL, ...) when a signal ended the task."""
    if shutil.which("sacct") is None:
        return {}
    result = _run(["sacct", "-j", job_id, "-n", "-P", "-X", "-o", "JobID,State,ExitCode,NodeList"])
    if result.returncode != 0:
        return {}
    states = {}
    for line in result.stdout.splitlines():
        fields = line.strip().split("|")
        if len(fields) != 4:
            continue
        _, _, task = fields[0].partition("_")
        code, _, number = fields[2].partition(":")
        if _task_number(task) is None or not (_small(code) and _small(number)):
            continue
        killed = _signal_name(int(number)) if int(number) else None
        states[int(task)] = (fields[1].split()[0] if fields[1] else "", fields[3],
                             None if killed else int(code), killed)
    return states


def _small(text: str) -> bool:
    """True for an exit status or signal number (0 to 255) in ASCII digits."""
    try:
        integer(text, 0, 255)
    except NumberError:
        return False
    return True


def _task_number(text: str) -> int | None:
    """A task number as squeue or sacct print it, or None for anything else."""
    try:
        return integer(text, 0, TASK_LIMIT - 1)
    except NumberError:
        return None


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name[3:]
    except ValueError:
        return str(number)


def _read_status(job: Job, task: int) -> tuple[int, str, str, str] | None:
    """(exit status, host, node, signal) the task wrote, or None before it has."""
    try:
        with open(job.state_dir / f"{task}.status", "rb") as file:
            fields = file.read(4096).decode("utf-8", "replace").split()
    except OSError:
        return None
    if len(fields) != 4 or not _small(fields[0]):
        return None
    return int(fields[0]), fields[1], fields[2], fields[3]


def _written_statuses(job: Job) -> set[int]:
    """The tasks whose status file is there, from one listing of the state folder."""
    try:
        names = os.listdir(job.state_dir)
    except OSError:
        return set()
    found = set()
    for name in names:
        number = _task_number(name[:-len(".status")]) if name.endswith(".status") else None
        if number is not None:
            found.add(number)
    return found


def _read_last_error(job: Job, task: int) -> str | None:
    try:
        return _last_line((job.state_dir / f"{task}.stderr").read_text(errors="replace"))
    except OSError:
        return None


def task_folder_name(job_id: str, task: int, host: str) -> str:
    return f"{job_id}_{task}-{host}"


def _task_folder(job: Job, task: int) -> Path | None:
    found = sorted(job.out_dir.glob(task_folder_name(job.job_id, task, "*")))
    return found[0] if found else None


def _outcome(job: Job, task: int, status: tuple[int, str, str, str] | None,
             state: str | None,
             node: str | None) -> TaskOutcome:
    exit_status: int | None = None
    host: str | None = None
    signal: str | None = None
    if status is not None:
        exit_status, host, task_node, signal = status
        node = task_node or node
    folder = (job.out_dir / task_folder_name(job.job_id, task, host) if host
              else _task_folder(job, task))
    return TaskOutcome(task, node or None, state, exit_status, _read_last_error(job, task),
                       folder, None if signal == "-" else signal)


def wait(job: Job, progress: Callable[[Progress], None] | None = None,
         poll_seconds: float = 5.0, grace_seconds: float = 30.0) -> list[TaskOutcome]:
    """Polls until every task has ended and returns their outcomes, by task: first every
    FIRST_POLL seconds, then half as often again each time up to every `poll_seconds`, so
    that a short array is seen to end soon and a long one does not keep the controller
    busy. `progress` is called whenever the counts change. A task that Slurm shows ended,
    or no longer lists, without its status file is given `grace_seconds` for the file to
    appear (a shared file system may show it late). Raises SlurmError when squeue fails
    for that long too."""
    last_states: dict[int, str] = {}
    nodes: dict[int, str] = {}
    ended_at: dict[int, float] = {}
    finals: dict[int, TaskOutcome] = {}
    shown = None
    failing_since = None
    interval = min(FIRST_POLL, poll_seconds)
    while True:
        now = time.monotonic()
        try:
            states = queue_states(job.job_id)
            failing_since = None
        except SlurmError:
            failing_since = failing_since or now
            if now - failing_since > grace_seconds:
                raise
            states = None  # for now, the tasks are as squeue last showed them
        counts = Progress(0, 0, 0, 0)
        accounting = _Accounting()
        written = _written_statuses(job)
        for task in range(job.tasks):
            if task not in finals:
                gone = states is not None and task not in states
                if states is not None and task in states:
                    last_states[task], node = states[task]
                    nodes[task] = node or nodes.get(task, "")
                state = last_states.get(task, "")
                status = _read_status(job, task) if task in written else None
                if status is not None and (gone or state not in ACTIVE_STATES):
                    if gone and state in ACTIVE_STATES | {""}:
                        state = accounting.get(job.job_id).get(task, ("",))[0]
                    finals[task] = _outcome(job, task, status, state or None, nodes.get(task))
                elif not gone and state in PENDING_STATES | {""}:
                    counts.pending += 1
                    continue
                elif not gone and state in RUNNING_STATES:
                    counts.running += 1
                    continue
                elif now - ended_at.setdefault(task, now) < grace_seconds:
                    counts.done += state == "COMPLETED"
                    counts.failed += state != "COMPLETED"
                    continue
                else:
                    finals[task] = _unwritten(job, task, gone, state, nodes.get(task),
                                              accounting)
            counts.done += finals[task].ok
            counts.failed += not finals[task].ok
        if progress is not None and counts != shown:
            progress(counts)
            shown = counts
        if len(finals) == job.tasks:
            return [finals[task] for task in range(job.tasks)]
        time.sleep(interval)
        interval = min(poll_seconds, interval * 1.5)


class _Accounting:
    """sacct's view of a job, asked for at most once per poll and only when needed."""

    def __init__(self) -> None:
        self.states: dict[int, tuple[str, str, int | None, str | None]] | None = None

    def get(self, job_id: str) -> dict[int, tuple[str, str, int | None, str | None]]:
        if self.states is None:
            self.states = accounting_states(job_id)
        return self.states


def _unwritten(job: Job, task: int, gone: bool, state: str, node: str | None,
               accounting: _Accounting) -> TaskOutcome:
    """The outcome of a task that wrote no status: what squeue last showed, or, once squeue
    has forgotten it, what sacct says."""
    code = killed = None
    if gone:
        if state in ACTIVE_STATES:
            state = ""
        state, node, code, killed = accounting.get(job.job_id).get(
            task, (state, node, None, None))
    outcome = _outcome(job, task, None, state or None, node)
    outcome.exit_status, outcome.signal, outcome.status_missing = code, killed, True
    return outcome


def own_folder(folder: Path) -> bool:
    """True when `folder` is a folder, not a link, of this user's: a task folder that is
    not was put there by someone else, and what it holds is not this run's."""
    try:
        status = os.lstat(folder)
    except OSError:
        return False
    return stat.S_ISDIR(status.st_mode) and status.st_uid == os.geteuid()


def cancel(job_id: str) -> None:
    """Cancels every task of the array; raises SlurmError when scancel fails."""
    result = _run(["scancel", job_id])
    if result.returncode != 0:
        raise SlurmError(f"scancel {job_id} failed (exit status {result.returncode}): "
                         f"{_last_line(result.stderr) or 'no message'}")
