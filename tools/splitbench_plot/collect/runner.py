"""Running the program once: bounded in time and output, with the machine's noise sampled.

Noise is counted on the CPUs this tool may use (its affinity mask), since only other work
there competes with the passes' threads. While the program runs, its threads' CPU sets are
sampled, and those of the processes it starts, since a thread confined to fewer CPUs (an
OpenMP runtime binding the first thread, taskset in a wrapper, a cgroup) shares them with
every thread it starts.
"""

import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from collections.abc import Collection, Mapping, Sequence

from ..processes import BoundError, run_bounded
from ..results.cpu_lists import cpu_list_text, read_cpu_list
from ..results.schema import Noise
from ..signals import Interrupted, hold, let_through
from .report import MISMATCH, excerpt

OUTPUT_LIMIT = 1 << 20  # bytes of each stream; a report is under 1 KiB
START_SAMPLE_SECONDS = 0.5  # how long the machine is watched before the first run
PROCESS_LIMIT = 64  # processes of one run whose threads are sampled; a run starts one or two


class RunError(Exception):
    """A run that did not end with a report the tool can read."""


CpuTimes = tuple[int, int, int]  # busy, steal, all: clock ticks summed over the CPUs


def cpu_times(proc: str, cpus: Collection[int]) -> CpuTimes | None:
    """(busy, steal, all) CPU time of the given CPUs in clock ticks, or None."""
    try:
        lines = (Path(proc) / "stat").read_text(encoding="utf-8", errors="replace").split("\n")
    except OSError:
        return None
    busy = steal = total = 0
    seen = 0
    for line in lines:
        fields = line.split()
        if len(fields) < 9 or not fields[0].startswith("cpu") or fields[0] == "cpu":
            continue
        try:
            if int(fields[0][3:]) not in cpus:
                continue
            user, nice, system, idle, iowait, irq, softirq, stolen = map(int, fields[1:9])
        except ValueError:
            return None
        busy += user + nice + system + irq + softirq
        steal += stolen
        total += user + nice + system + idle + iowait + irq + softirq + stolen
        seen += 1
    return (busy, steal, total) if seen else None


def other_busy_cpus(before: CpuTimes | None, after: CpuTimes | None, own_seconds: float,
                    wall_seconds: float, ceiling: float) -> float | None:
    """How many of the usable CPUs other processes kept busy on average, at most `ceiling`
    (the effective CPUs: a quota caps what the passes could have had)."""
    if before is None or after is None or wall_seconds <= 0:
        return None
    busy_seconds = (after[0] - before[0]) / os.sysconf("SC_CLK_TCK")
    return round(min(ceiling, max(0.0, (busy_seconds - own_seconds) / wall_seconds)), 3)


def steal_share(before: CpuTimes | None, after: CpuTimes | None) -> float | None:
    if before is None or after is None or after[2] - before[2] <= 0:
        return None
    return round((after[1] - before[1]) / (after[2] - before[2]), 4)


def _own_cpu_seconds() -> float:
    times = os.times()
    return times.user + times.system


def busy_before_start(proc: str, cpus: Collection[int], ceiling: float,
                      seconds: float = START_SAMPLE_SECONDS) -> float | None:
    """Other processes' CPU use on the usable CPUs over a short sample before the first run:
    what the machine was doing now, not over the last minute."""
    before, own, started = cpu_times(proc, cpus), _own_cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    after = cpu_times(proc, cpus)
    return other_busy_cpus(before, after, _own_cpu_seconds() - own,
                           time.monotonic() - started, ceiling)


IDLE_CPUS = 0.5  # other processes' CPU use below which --wait-idle finds the machine idle


def wait_idle(proc: str, cpus: Collection[int], ceiling: float,
              seconds: float) -> tuple[float, float | None]:
    """Waits until other processes use less than IDLE_CPUS of the usable CPUs, sampled
    START_SAMPLE_SECONDS at a time, for at most `seconds`; returns how long it waited and
    their use in the last sample (None where it cannot be read)."""
    started = time.monotonic()
    while True:
        busy = busy_before_start(proc, cpus, ceiling)
        waited = time.monotonic() - started
        if busy is None or busy < IDLE_CPUS or waited >= seconds:
            return round(waited, 3), busy


class ThreadCpus:
    """The fewest CPUs any thread of a running process or of its descendants (a wrapper
    script's program) was allowed, from /proc/PID/task/*/status; None until a thread has
    been seen with the same CPU set in two samples in a row. A thread counts only then: an
    OpenMP runtime that learns the machine binds its first thread to each CPU in turn for
    a few milliseconds, and one sample can find it on any one of them."""

    def __init__(self, proc: str) -> None:
        self.proc = Path(proc)
        self.narrowest: int | None = None
        self.last: dict[tuple[int, int], list[int]] = {}  # (process, thread): its CPUs

    def _processes(self, pid: int) -> list[int]:
        """The process and its descendants: every process numbered after it whose parent is
        one of them. Linux numbers processes upwards, so only those newer than the run's
        are read (a descendant numbered after the numbers wrapped is missed)."""
        found = [pid]
        for number in sorted(int(name) for name in _listing(self.proc) if name.isdigit()
                             and len(name) < 12 and int(name) > pid):
            if len(found) >= PROCESS_LIMIT:
                break
            if self._parent(number) in found:
                found.append(number)
        return found

    def _parent(self, process: int) -> int | None:
        try:
            stat = (self.proc / str(process) / "stat").read_text("utf-8", "replace")
        except OSError:
            return None
        # 'PID (NAME) STATE PPID ...', where NAME may hold spaces and parentheses
        fields = stat.rpartition(")")[2].split()
        return int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None

    def _cpus(self, process: int, thread: str) -> list[int] | None:
        try:
            status = (self.proc / str(process) / "task" / thread / "status").read_text(
                encoding="utf-8", errors="replace")
        except OSError:
            return None  # the thread ended between the listing and the read
        for line in status.split("\n"):
            name, _, value = line.partition(":")
            if name == "Cpus_allowed_list":
                try:
                    return read_cpu_list(value)
                except ValueError:
                    return None
        return None

    def __call__(self, pid: int) -> None:
        seen = {}
        for process in self._processes(pid):
            for thread in _listing(self.proc / str(process) / "task"):
                allowed = self._cpus(process, thread) if thread.isdigit() else None
                if allowed is None:
                    continue
                key = (process, int(thread))
                seen[key] = allowed
                if self.last.get(key) == allowed and (self.narrowest is None
                                                      or len(allowed) < self.narrowest):
                    self.narrowest = len(allowed)
        self.last = seen


def _listing(folder: Path) -> list[str]:
    try:
        return os.listdir(folder)
    except OSError:
        return []


def _not_confined(binary: str, confine: Collection[int]) -> str:
    """Why the program could not be put on the CPUs of --cpus: a CPU this tool may no
    longer use, or one the system would not run it on."""
    usable = os.sched_getaffinity(0)
    gone = sorted(set(confine) - usable)
    start = f"cannot start {binary} on CPUs {cpu_list_text(set(confine))} (--cpus)"
    if gone:
        return (f"{start}: CPU{'s' if len(gone) > 1 else ''} {cpu_list_text(gone)} "
                f"{'are' if len(gone) > 1 else 'is'} no longer among the "
                f"{cpu_list_text(usable)} this tool may use")
    return f"{start}: the system would not run it on them (did one go offline?)"


@dataclass
class Finished:
    stdout: str
    noise: Noise
    stopped: Interrupted | None = None  # to raise once the run is kept (run_bounded)


def run_program(binary: str, environment: Mapping[str, str], timeout: float, proc: str,
                cpus: Collection[int], ceiling: float, arguments: Sequence[str] = (),
                output_limit: int = OUTPUT_LIMIT,
                confine: Collection[int] | None = None) -> Finished:
    """Runs the program (or the probe, with its arguments) once with standard input at end
    of file, on the CPUs `confine` when given; other processes' use is measured on the
    CPUs the program may use. From the end of the run, however it ended, the stop signals
    are held until the caller lets them through (signals.let_through): a stop that comes
    then costs no run that finished."""
    let_through()  # a program inherits them held
    if confine:
        cpus, ceiling = confine, min(ceiling, float(len(confine)))
    before = cpu_times(proc, cpus)
    own = _own_cpu_seconds()
    threads = ThreadCpus(proc)
    try:
        done = run_bounded([binary, *arguments], environment, timeout, output_limit,
                           keep_when_stopped=True,
                           cpus=confine, sample=threads, hold_after=True)
    except BoundError as error:
        reason = (f"did not finish within {timeout:g} s (--timeout); killed it"
                  if error.timed_out else str(error))
        raise RunError(f"{binary} {reason}") from None
    except OSError as error:
        raise RunError(f"cannot start {binary}: {error.strerror or error}") from None
    except subprocess.SubprocessError as error:
        if not confine:
            raise RunError(f"cannot start {binary}: {error}") from None
        raise RunError(_not_confined(binary, confine)) from None
    finally:
        hold()
    after = cpu_times(proc, cpus)
    stdout = done.stdout.decode("utf-8", "replace")
    if done.status != 0:
        # The program's own reason: its error line, or a failed check in its report.
        detail = done.stderr.decode("utf-8", "replace").strip() or next(
            (line for line in stdout.split("\n") if MISMATCH.fullmatch(line)), "")
        raise RunError(f"{binary} {done.describe_status()}: "
                       f"{excerpt(detail) if detail else 'no message'}")
    child = done.usage.ru_utime + done.usage.ru_stime
    tool = _own_cpu_seconds() - own
    noise = Noise(steal_share=steal_share(before, after),
                  other_busy_cpus=other_busy_cpus(before, after, child + tool,
                                                  done.wall_seconds, ceiling),
                  involuntary_switches=done.usage.ru_nivcsw,
                  narrowest_cpus=threads.narrowest)
    return Finished(stdout, noise, done.stopped)


PREPARE_OUTPUT = 1 << 20  # bytes a --prepare command may print


def run_prepare(command: str, environment: Mapping[str, str], timeout: float,
                confine: Collection[int] | None = None) -> None:
    """Runs the --prepare command through /bin/sh, untimed, with the run's environment and
    CPUs; raises RunError when it fails, which fails the run it prepares."""
    try:
        done = run_bounded(["/bin/sh", "-c", command], environment, timeout, PREPARE_OUTPUT,
                           cpus=confine)
    except BoundError as error:
        raise RunError(f"--prepare {command!r} {error}") from None
    except (OSError, subprocess.SubprocessError) as error:
        raise RunError(f"cannot start --prepare {command!r}: "
                       f"{getattr(error, 'strerror', None) or error}") from None
    if done.status != 0:
        detail = done.stderr.decode("utf-8", "replace").strip()
        raise RunError(f"--prepare {command!r} {done.describe_status()}: "
                       f"{excerpt(detail) if detail else 'no message'}")
