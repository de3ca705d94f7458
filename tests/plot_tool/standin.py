#!/usr/bin/python3
"""A stand-in for splitbench that prints a report of the real grammar in a fraction of a
second, or misbehaves as STANDIN says: steady, noisy, hang, flood, abort, bad_speedup,
mismatch (a failed result check and exit status 1, as the real program), negative (the
runs named in STANDIN_RUNS, counted from 1, have a pass that took -2500 us), orphan (leaves
a child behind that holds its standard output open), no_team (an OpenMP team of 0).

Every run appends its OMP_NUM_THREADS to the file STANDIN_LOG, the name it was called by to
STANDIN_ORDER, and a JSON line of the CPUs it may run on and its environment to
STANDIN_PLACES, when those are set; with STANDIN_SLEEP it waits that many seconds before
its report, long enough for the tool to look at its threads; STANDIN_SLOWER slows its
passes (see slower()); with STANDIN_SHARED its std::thread passes share the CPUs it may run
on, as the program's do, so that their speedups stop at that count. Its OpenMP team is
OMP_NUM_THREADS held to OMP_THREAD_LIMIT, as a runtime forms it. STANDIN=by_name takes the
mode from that name, so that copies of the stand-in can behave differently in one series.
"""

import json
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

# The harness's package, for its element count; the tests copy this file elsewhere, so
# support.py says where the package is.
sys.path.insert(0, os.environ.get("SPLITBENCH_STANDIN_TOOLS")
                or str(Path(__file__).resolve().parent.parent.parent / "tools"))
from splitbench_plot.limits import ELEMENT_COUNT as ELEMENTS  # noqa: E402
from splitbench_plot.limits import MAX_THREADS, OPENMP_TEAM  # noqa: E402

BASELINE = 880000


def slower(threads):
    """STANDIN_SLOWER=F makes every pass F times as long, the sequential ones too (the
    speedups stay); F@T only the thread counts from T up and the OpenMP team (as counted by
    its size)."""
    given = os.environ.get("STANDIN_SLOWER", "")
    if not given:
        return 1.0
    factor, _, least = given.partition("@")
    return float(factor) if threads >= int(least or 0) else 1.0


def log_name():
    order = os.environ.get("STANDIN_ORDER")
    if order:
        with open(order, "a") as file:
            file.write(os.path.basename(sys.argv[0]) + "\n")


def log_place():
    places = os.environ.get("STANDIN_PLACES")
    if places:
        with open(places, "a") as file:
            file.write(json.dumps({"name": os.path.basename(sys.argv[0]),
                                   "cpus": sorted(os.sched_getaffinity(0)),
                                   "environment": dict(os.environ)}) + "\n")


def run_number():
    log = os.environ.get("STANDIN_LOG")
    if not log:
        return 1
    with open(log, "a+") as file:
        file.write(os.environ.get("OMP_NUM_THREADS", "-") + "\n")
        file.seek(0)
        return len(file.read().splitlines())


def line(micros, speedup):
    text = f"{BASELINE * slower(0) / micros:.6g}" if speedup is None else speedup
    return f"{micros}us {int(micros * 1000 / ELEMENTS)}ns/op - Speedup = {text}"


def report(mode, number):
    team = int(os.environ.get("OMP_NUM_THREADS") or OPENMP_TEAM)
    team = min(team, int(os.environ.get("OMP_THREAD_LIMIT") or team))
    cpus = len(os.sched_getaffinity(0)) if os.environ.get("STANDIN_SHARED") else MAX_THREADS
    jitter = (lambda: random.uniform(0.8, 1.2)) if mode == "noisy" else (lambda: 1.0)
    negative = mode == "negative" and str(number) in os.environ.get("STANDIN_RUNS", "").split(",")
    sequential, warmup = int(BASELINE * slower(0)), int(881500 * slower(0))
    lines = [f"Considering arrays of size {ELEMENTS}",
             f"Runtime for sequential version: {warmup}us {int(warmup * 1000 / ELEMENTS)}ns/op",
             f"Runtime for sequential version: {sequential}us "
             f"{int(sequential * 1000 / ELEMENTS)}ns/op"]
    for threads in range(1, MAX_THREADS + 1):
        micros = int(BASELINE / (min(threads, cpus) * 0.97) * jitter() * slower(threads))
        if negative and threads == 3:
            micros = -2500
        speedup = "9.99" if mode == "bad_speedup" and threads == 2 else None
        if mode == "mismatch" and threads == 2:
            lines.append("Problem with algorithm : 12 differences with Original Algorithm.")
        lines.append(f"Runtime for {threads} threads: " + line(micros, speedup))
    if mode == "no_team":
        team = 0
    if team != OPENMP_TEAM:
        lines.append(f"OpenMP used {team} threads (expected {OPENMP_TEAM} threads) ...")
    lines.append(f"Runtime for OpenMP with {OPENMP_TEAM} threads: "
                 + line(int(BASELINE / (min(max(team, 1), 8) * 0.95) * jitter()
                            * slower(team)), None))
    return "\n".join(lines) + "\n\nPress ENTER to close window..."


def main():
    mode = os.environ.get("STANDIN", "steady")
    if mode == "by_name":
        mode = os.path.basename(sys.argv[0])
    number = run_number()
    log_name()
    log_place()
    time.sleep(float(os.environ.get("STANDIN_SLEEP", "0")))
    if mode == "hang":
        # A child in the same process group, to show that the whole group is ended.
        child = subprocess.Popen(["sleep", "1000"])
        with open(os.environ["STANDIN_CHILD"], "w") as file:
            file.write(str(child.pid))
        time.sleep(1000)
    if mode == "orphan":
        child = subprocess.Popen(["sleep", "1000"], start_new_session=False)
        with open(os.environ["STANDIN_CHILD"], "w") as file:
            file.write(str(child.pid))
    if mode == "flood":
        sys.stdout.write("x" * (2 << 20))
        sys.stdout.flush()
        time.sleep(1000)
    if mode == "abort":
        sys.stderr.write("about to abort\n")
        sys.stderr.flush()
        os.kill(os.getpid(), signal.SIGABRT)
    sys.stdout.write(report(mode, number))
    if mode == "mismatch":
        sys.exit(1)


if __name__ == "__main__":
    main()
