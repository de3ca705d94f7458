"""Running the program once: bounded in time and output, with the machine's noise sampled.

The program runs in a process group of its own, so that a timeout, a flood or a signal to
the tool ends it and everything it started.
"""

import os
import selectors
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from .report import MISMATCH, excerpt

OUTPUT_LIMIT = 1 << 20  # bytes of each stream; a report is under 1 KiB


class RunError(Exception):
    """A run that did not end with a report the tool can read."""


class Interrupted(Exception):
    """The tool was asked to stop by a signal."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def raise_on_stop_signals():
    def handler(signum, _frame):
        raise Interrupted(signum)

    for signum in STOP_SIGNALS:
        signal.signal(signum, handler)


@dataclass
class Finished:
    stdout: str
    wall_seconds: float
    cpu_seconds: float
    involuntary_switches: int


def _cpu_times(proc):
    """(busy, steal, all) CPU time of the whole machine in clock ticks, or None."""
    try:
        fields = (Path(proc) / "stat").read_text().split("\n", 1)[0].split()
    except OSError:
        return None
    if not fields or fields[0] != "cpu" or len(fields) < 9:
        return None
    values = [int(value) for value in fields[1:9]]
    user, nice, system, idle, iowait, irq, softirq, steal = values
    return user + nice + system + irq + softirq, steal, sum(values)


def noise(before, after, finished):
    """The noise block of one run: what the rest of the machine did while it ran."""
    result = {"steal_share": None, "other_busy_cpus": None,
              "involuntary_switches": finished.involuntary_switches}
    if before is None or after is None:
        return result
    busy, steal, total = (end - start for start, end in zip(before, after))
    if total > 0:
        result["steal_share"] = round(steal / total, 4)
    if finished.wall_seconds > 0:
        busy_seconds = busy / os.sysconf("SC_CLK_TCK")
        other = (busy_seconds - finished.cpu_seconds) / finished.wall_seconds
        result["other_busy_cpus"] = round(max(0.0, other), 3)
    return result


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _describe_status(status):
    if os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
        try:
            return f"was killed by {signal.Signals(number).name}"
        except ValueError:
            return f"was killed by signal {number}"
    return f"exited with status {os.WEXITSTATUS(status)}"


def run_program(binary, environment, timeout, proc="/proc"):
    """Runs the program once with standard input at end of file; returns (Finished, noise)."""
    before = _cpu_times(proc)
    started = time.monotonic()
    try:
        process = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=environment,
                                   start_new_session=True)
    except OSError as error:
        raise RunError(f"cannot start {binary}: {error.strerror}") from None

    timed_out = f"did not finish within {timeout:g} s (--timeout); killed it"
    streams = {process.stdout: bytearray(), process.stderr: bytearray()}
    names = {process.stdout: "standard output", process.stderr: "standard error"}
    problem = None
    try:
        with selectors.DefaultSelector() as selector:
            for stream in streams:
                selector.register(stream, selectors.EVENT_READ)
            while selector.get_map() and problem is None:
                left = started + timeout - time.monotonic()
                if left <= 0:
                    problem = timed_out
                    break
                for key, _ in selector.select(left):
                    chunk = os.read(key.fd, 65536)
                    if not chunk:
                        selector.unregister(key.fileobj)
                        continue
                    streams[key.fileobj] += chunk
                    if len(streams[key.fileobj]) > OUTPUT_LIMIT:
                        problem = (f"printed more than {OUTPUT_LIMIT >> 20} MiB on "
                                   f"{names[key.fileobj]}; killed it")
        while problem is None:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() >= started + timeout:
                problem = timed_out
            else:
                time.sleep(0.02)
        if problem is not None:
            _kill_group(process)
            _, status, usage = os.wait4(process.pid, 0)
    except BaseException:
        _kill_group(process)
        os.wait4(process.pid, 0)
        raise
    finally:
        process.stdout.close()
        process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    after = _cpu_times(proc)

    if problem is not None:
        raise RunError(f"{binary} {problem}")
    stdout = streams[process.stdout].decode("utf-8", "replace")
    if status != 0:
        # The program's own reason: its error line, or a failed check in its report.
        detail = streams[process.stderr].decode("utf-8", "replace").strip() or next(
            (line for line in stdout.split("\n") if MISMATCH.fullmatch(line)), "")
        raise RunError(f"{binary} {_describe_status(status)}: "
                       f"{excerpt(detail) if detail else 'no message'}")
    finished = Finished(stdout, wall, usage.ru_utime + usage.ru_stime, usage.ru_nivcsw)
    return finished, noise(before, after, finished)
