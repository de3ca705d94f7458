#!/usr/bin/python3
"""Stand-ins for sbatch, squeue, scancel and sacct (each a link to this file), enough of
them for the harness's Slurm driver: one array at a time, its tasks run one after another
on this machine, as on a one-node cluster with --exclusive.

The state lives in $SLURM_STANDIN_DIR: the job counter, one JSON file per job, and the
argv of every sbatch and scancel call (sbatch.argv, scancel.argv, one JSON list a line).

  SLURM_STANDIN_REFUSE=TEXT    sbatch refuses the job with 'sbatch: error: TEXT'
  SLURM_STANDIN_LIMIT=T:S      task T is stopped after S seconds as by a time limit
                               (SIGTERM, SIGKILL 1 s later, state TIMEOUT)
  SLURM_STANDIN_PURGE=1        squeue lists only tasks not yet ended, as after MinJobAge
  SLURM_STANDIN_ACCOUNTING=1   sacct answers; otherwise it says accounting is disabled
  SLURM_STANDIN_DOWN=1         squeue cannot reach the controller

Task t runs on node 'node<t+1>' (SLURMD_NODENAME).
"""

import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import time
from contextlib import contextmanager
from pathlib import Path

STATE = Path(os.environ.get("SLURM_STANDIN_DIR", "/nonexistent"))
ENDED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT"}


@contextmanager
def locked():
    with open(STATE / "lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def job_file(job):
    return STATE / f"{job}.json"


def read_job(job):
    return json.loads(job_file(job).read_text())


def write_job(job, data):
    job_file(job).with_suffix(".part").write_text(json.dumps(data))
    job_file(job).with_suffix(".part").replace(job_file(job))


def log_argv(name):
    with open(STATE / f"{name}.argv", "a") as file:
        file.write(json.dumps(sys.argv[1:]) + "\n")


def option(argv, name):
    """The value of --name VALUE or --name=VALUE, else None."""
    for index, item in enumerate(argv):
        if item == name and index + 1 < len(argv):
            return argv[index + 1]
        if item.startswith(name + "="):
            return item.split("=", 1)[1]
    return None


def sbatch(argv):
    log_argv("sbatch")
    refuse = os.environ.get("SLURM_STANDIN_REFUSE")
    if refuse:
        print(f"sbatch: error: {refuse}", file=sys.stderr)
        return 1
    first, last = option(argv, "--array").split("-")
    with locked():
        counter = STATE / "counter"
        job = int(counter.read_text()) + 1 if counter.exists() else 100
        counter.write_text(str(job))
        write_job(job, {"tasks": {str(t): {"state": "PENDING", "node": "", "exit": None}
                                  for t in range(int(first), int(last) + 1)},
                        "script": argv[-1], "chdir": option(argv, "--chdir"),
                        "output": option(argv, "--output")})
    subprocess.Popen([sys.executable, __file__, "--run", str(job)], start_new_session=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=os.environ)
    print(job if "--parsable" in argv else f"Submitted batch job {job}")
    return 0


def run_job(job):
    """The array's runner: each task in turn, unless it was cancelled first."""
    data = read_job(job)
    limit_task, _, limit = os.environ.get("SLURM_STANDIN_LIMIT", "").partition(":")
    for task in sorted(data["tasks"], key=int):
        node = f"node{int(task) + 1}"
        with locked():
            data = read_job(job)
            if data["tasks"][task]["state"] != "PENDING":
                continue
            # As sbatch does, the patterns are expanded in the whole path.
            path = str(Path(data["chdir"]) / data["output"])
            output = re.sub(r"%([%Aa])", lambda m: {"%": "%", "A": str(job), "a": task}[
                m.group(1)], path)
            environment = dict(os.environ, SLURM_ARRAY_TASK_ID=task, SLURM_ARRAY_JOB_ID=str(job),
                               SLURMD_NODENAME=node)
            try:
                with open(output, "w") as out:
                    process = subprocess.Popen(["bash", data["script"]], cwd=data["chdir"],
                                               stdout=out, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, env=environment,
                                               start_new_session=True)
            except OSError:
                # As slurmstepd does when it cannot open the output: the task fails unrun.
                data["tasks"][task].update(state="FAILED", node=node, exit="1:0")
                write_job(job, data)
                continue
            data["tasks"][task].update(state="RUNNING", node=node, pid=process.pid)
            write_job(job, data)
        timed_out = False
        try:
            code = process.wait(float(limit) if task == limit_task else None)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(process.pid, signal.SIGTERM)
            try:
                code = process.wait(1)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                code = process.wait()
        with locked():
            data = read_job(job)
            entry = data["tasks"][task]
            if entry["state"] == "RUNNING":
                entry["state"] = ("TIMEOUT" if timed_out
                                  else "COMPLETED" if code == 0 else "FAILED")
            entry["exit"] = f"{code}:0" if code >= 0 else f"0:{-code}"
            write_job(job, data)


def squeue(argv):
    if os.environ.get("SLURM_STANDIN_DOWN"):
        print("squeue: error: Unable to contact slurm controller (connect failure)",
              file=sys.stderr)
        return 1
    job = option(argv, "-j")
    if not job_file(job).exists():
        print("slurm_load_jobs error: Invalid job id specified", file=sys.stderr)
        return 1
    tasks = read_job(job)["tasks"]
    if os.environ.get("SLURM_STANDIN_PURGE"):
        tasks = {t: e for t, e in tasks.items() if e["state"] not in ENDED}
        if not tasks:
            print("slurm_load_jobs error: Invalid job id specified", file=sys.stderr)
            return 1
    fields = {"K": lambda t, e: t, "T": lambda t, e: e["state"], "N": lambda t, e: e["node"]}
    form = str(option(argv, "-o"))
    for task, entry in tasks.items():
        print(re.sub(r"%([KTN])", lambda m: fields[str(m.group(1))](task, entry), form))
    return 0


def scancel(argv):
    log_argv("scancel")
    job = argv[-1]
    if not job_file(job).exists():
        print(f"scancel: error: Kill job error on job id {job}: Invalid job id specified",
              file=sys.stderr)
        return 1
    with locked():
        data = read_job(job)
        for entry in data["tasks"].values():
            if entry["state"] == "RUNNING":
                os.killpg(entry["pid"], signal.SIGTERM)
            if entry["state"] not in ENDED:
                entry["state"] = "CANCELLED"
        write_job(job, data)
    return 0


def sacct(argv):
    if not os.environ.get("SLURM_STANDIN_ACCOUNTING"):
        print("Slurm accounting storage is disabled", file=sys.stderr)
        return 1
    job = option(argv, "-j")
    for task, entry in read_job(job)["tasks"].items():
        print(f"{job}_{task}|{entry['state']}|{entry['exit'] or '0:0'}|{entry['node']}")
    return 0


def main():
    if sys.argv[1:2] == ["--run"]:
        time.sleep(0.05)
        run_job(sys.argv[2])
        return 0
    command = {"sbatch": sbatch, "squeue": squeue, "scancel": scancel, "sacct": sacct}
    return command[Path(sys.argv[0]).name](sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
