"""Running a child program bounded in time and output, in a process group of its own.

The group is ended however the run ends: a timeout, a flood, a signal to the tool, or a
program that exits while something it started still holds its output open. The program is
judged by its own exit; what it left running is not waited for.
"""

import errno
import os
import resource
import selectors
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from collections.abc import Callable, Collection, Mapping

from .signals import STOP_SIGNALS, Interrupted, hold

DRAIN_SECONDS = 0.2  # how long output still buffered in a pipe is read after the exit
SAMPLE_SECONDS = 0.05  # how often a running child is looked at, when the caller asks


class BoundError(Exception):
    """The child ran past its time or printed past its limit, and was killed."""

    def __init__(self, message: str, timed_out: bool) -> None:
        super().__init__(message)
        self.timed_out = timed_out


@dataclass
class Completed:
    status: int  # a wait status, for os.WIFSIGNALED and friends
    stdout: bytes
    stderr: bytes
    wall_seconds: float
    usage: resource.struct_rusage
    # A stop signal that came as the program ended, its output whole: its run stands, and
    # the caller is to stop once it has kept it.
    stopped: "Interrupted | None" = None

    def describe_status(self) -> str:
        """'exited with status 1' or 'was killed by SIGABRT'."""
        if os.WIFSIGNALED(self.status):
            number = os.WTERMSIG(self.status)
            try:
                return f"was killed by {signal.Signals(number).name}"
            except ValueError:
                return f"was killed by signal {number}"
        return f"exited with status {os.WEXITSTATUS(self.status)}"


def _kill_group(pid: int) -> None:
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _exit_watch(pid: int) -> int | None:
    """A descriptor that becomes readable when the process exits, where Linux has one."""
    try:
        return os.pidfd_open(pid)
    except (AttributeError, OSError):
        return None


def _drain(streams: dict[int, bytearray], limit: int) -> None:
    """Reads what is left in the pipes of a program that has ended, to their end or for at
    most DRAIN_SECONDS (something it started may hold them open)."""
    deadline = time.monotonic() + DRAIN_SECONDS
    open_streams = set(streams)
    with selectors.DefaultSelector() as selector:
        for number in open_streams:
            selector.register(number, selectors.EVENT_READ)
        while open_streams and time.monotonic() < deadline:
            for key, _ in selector.select(max(0.0, deadline - time.monotonic())):
                chunk = os.read(key.fd, 65536)
                if not chunk or len(streams[key.fd]) > limit:
                    selector.unregister(key.fd)
                    open_streams.discard(key.fd)
                    continue
                streams[key.fd] += chunk


def _has_exited(pid: int) -> bool:
    """True once the process has ended, without reaping it, so its group can still be
    ended by the number it leads."""
    return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def size_text(size: int) -> str:
    """'1 MiB', '64 KiB' or '100 bytes': a bound in the largest unit it is a whole number of."""
    for shift, unit in ((20, "MiB"), (10, "KiB")):
        if size and size % (1 << shift) == 0:
            return f"{size >> shift} {unit}"
    return f"{size} bytes"


def run_bounded(argv: list[str], environment: Mapping[str, str] | None, timeout: float,
                output_limit: int, cwd: str | Path | None = None,
                cpus: Collection[int] | None = None,
                sample: Callable[[int], None] | None = None,
                sample_seconds: float = SAMPLE_SECONDS,
                hold_after: bool = False, keep_when_stopped: bool = False) -> Completed:
    """Runs argv with standard input at end of file, on `cpus` when given (each of them
    one this process may run on itself), calling `sample(pid)` about every
    `sample_seconds` while it runs; raises OSError when it cannot start,
    subprocess.SubprocessError when it cannot be put on `cpus`, and BoundError when it ran
    too long or printed too much. With `hold_after`, the stop signals are held (see
    signals.hold) from the moment its end is seen, for the caller to let through. With
    `keep_when_stopped`, a stop signal that comes once the program has ended returns what
    it wrote, the stop in `stopped`, for the caller to raise once it has kept the run."""
    started = time.monotonic()
    deadline = started + timeout
    too_long = f"did not finish within {timeout:g} s; killed it"
    wanted = frozenset(cpus) if cpus is not None else None

    def confine() -> None:
        # In the child, which has the CPUs this process may use now: one taken from them
        # since the caller chose `cpus` (by taskset, or a cpuset narrowed) is not run on.
        if wanted is not None:
            if not wanted <= os.sched_getaffinity(0):
                raise OSError(errno.EINVAL, "a CPU is no longer among those it may use")
            os.sched_setaffinity(0, wanted)

    def ended() -> None:
        if hold_after:
            hold()

    # A stop signal while the program starts waits until it is known by its process, to be
    # ended with it: raised in the middle of the start, it would be lost (and a program
    # started, unknown). The program itself starts with the signals as they were.
    before = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

    def start() -> None:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)
        confine()

    try:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment, cwd=cwd,
                                   start_new_session=True, preexec_fn=start)
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)
        raise
    assert process.stdout is not None and process.stderr is not None
    out, err = process.stdout.fileno(), process.stderr.fileno()
    streams: dict[int, bytearray] = {out: bytearray(), err: bytearray()}
    names = {out: "standard output", err: "standard error"}
    watch = _exit_watch(process.pid)
    problem = None
    exited_at = None
    stopped: Interrupted | None = None
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)
        try:
            with selectors.DefaultSelector() as selector:
                for number in streams:
                    selector.register(number, selectors.EVENT_READ)
                if watch is not None:
                    selector.register(watch, selectors.EVENT_READ)
                open_streams = set(streams)
                while open_streams and problem is None:
                    now = time.monotonic()
                    if now >= deadline:
                        problem = too_long
                        break
                    if exited_at is not None and now >= exited_at + DRAIN_SECONDS:
                        break  # it exited, and something it started keeps the pipes open
                    wait = deadline - now
                    if exited_at is not None:
                        wait = min(wait, exited_at + DRAIN_SECONDS - now)
                    if watch is None:
                        wait = min(wait, 0.05)
                    if sample is not None and exited_at is None:
                        sample(process.pid)
                        wait = min(wait, sample_seconds)
                    for key, _ in selector.select(wait):
                        if key.fd == watch:
                            ended()
                            selector.unregister(watch)
                            exited_at = time.monotonic()
                            continue
                        chunk = os.read(key.fd, 65536)
                        if not chunk:
                            selector.unregister(key.fd)
                            open_streams.discard(key.fd)
                            continue
                        streams[key.fd] += chunk
                        if len(streams[key.fd]) > output_limit:
                            problem = (f"printed more than {size_text(output_limit)} on "
                                       f"{names[key.fd]}; killed it")
                    if watch is None and exited_at is None and _has_exited(process.pid):
                        ended()
                        exited_at = time.monotonic()
            while problem is None and not _has_exited(process.pid):
                if time.monotonic() >= deadline:
                    problem = too_long
                else:
                    time.sleep(0.01)
        except Interrupted as stop:
            if not keep_when_stopped or not _has_exited(process.pid):
                raise
            # It had ended: what it wrote is read to its end, and the stop waits for its
            # run to be kept (the caller raises `stopped` once it is).
            hold()
            stopped = stop
            _drain(streams, output_limit)
    finally:
        ended()
        _kill_group(process.pid)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        process.stdout.close()
        process.stderr.close()
        if watch is not None:
            os.close(watch)
    if problem is not None:
        raise BoundError(problem, problem == too_long)
    return Completed(status, bytes(streams[out]), bytes(streams[err]),
                     time.monotonic() - started, usage, stopped)
