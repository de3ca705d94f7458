"""The Slurm driver: against stand-ins for sbatch, squeue, scancel and sacct, and end to end
on a real cluster where one answers."""

import contextlib
import csv
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import unittest
from pathlib import Path
from unittest import mock

from support import HERE, STANDIN, TOOL, run_in_process, run_tool, temporary_folder

from splitbench_plot.collect import slurm
from splitbench_plot.collect.slurm import Progress, SlurmError
from splitbench_plot.modes import slurm as slurm_mode
from splitbench_plot.signals import STOP_SIGNALS, Interrupted, raise_on_stop_signals

STANDINS = HERE / "slurm_standin"
HOST = socket.gethostname().split(".")[0]  # as `hostname -s` gives it

# A task command: writes its argv into the folder after -o, then acts as TASK_<id> says:
# 'ok', 'fail' (two error lines, exit 3), 'vanish' (kills the task's script, which then
# writes no status), 'hang' (writes its pid to the folder and sleeps).
TASK = [sys.executable, "-c", """
import json, os, signal, sys, time
folder = sys.argv[sys.argv.index("-o") + 1]
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "argv.json"), "w") as file:
    json.dump(sys.argv[1:], file)
action = os.environ.get("TASK_" + os.environ["SLURM_ARRAY_TASK_ID"], "ok")
if action == "fail":
    print("first complaint", file=sys.stderr)
    print("the last words", file=sys.stderr)
    sys.exit(3)
if action == "vanish":
    os.kill(os.getppid(), signal.SIGKILL)
if action == "hang":
    with open(os.path.join(folder, "pid"), "w") as file:
        file.write(str(os.getpid()))
    print("waiting for ever", file=sys.stderr, flush=True)
    time.sleep(1000)
"""]


def with_standins(test, **environment):
    """Puts the stand-ins first on PATH, with a state folder of the test's own."""
    state = temporary_folder(test)
    patch = mock.patch.dict(os.environ, {
        "PATH": f"{STANDINS}{os.pathsep}{os.environ['PATH']}",
        "SLURM_STANDIN_DIR": str(state), **environment})
    patch.start()
    test.addCleanup(patch.stop)
    return state


def submit_and_wait(test, tasks, command=TASK, on_progress=None, **options):
    out = temporary_folder(test) / "fleet"
    job = slurm.submit(tasks, command, out, **options)
    seen = []

    def progress(counts):
        seen.append(counts)
        if on_progress is not None:
            on_progress(job, counts)

    outcomes = slurm.wait(job, progress, poll_seconds=0.05, grace_seconds=0.5)
    return job, outcomes, seen


class Outcomes(unittest.TestCase):
    def test_each_way_a_task_ends_is_named_with_its_node(self):
        with_standins(self, TASK_1="fail", TASK_2="vanish", TASK_3="hang",
                      SLURM_STANDIN_LIMIT="3:1", SLURM_STANDIN_PURGE="1",
                      SLURM_STANDIN_ACCOUNTING="1")
        job, outcomes, seen = submit_and_wait(self, 4)
        expected = [
            (True, "task 0 on node1: exited with status 0: no error output"),
            (False, "task 1 on node2: exited with status 3: the last words"),
            (False, "task 2 on node3: ended FAILED (killed by SIGKILL) without writing its "
                    "status into .slurm/: no error output"),
            (False, "task 3 on node4: exited with status 143 at its time limit (--time): "
                    "waiting for ever"),
        ]
        for outcome, (ok, text) in zip(outcomes, expected):
            with self.subTest(task=outcome.task):
                self.assertEqual(outcome.ok, ok)
                self.assertEqual(outcome.describe(), text)
        self.assertEqual(len(outcomes), 4)
        self.assertEqual(seen[-1], Progress(pending=0, running=0, done=1, failed=3))
        self.assertTrue(all(p.pending + p.running + p.done + p.failed == 4 for p in seen))
        self.assertTrue(any(p.running for p in seen))
        folder = outcomes[0].folder
        self.assertEqual(folder.parent, job.out_dir)
        self.assertRegex(folder.name, rf"^{job.job_id}_0-\S+$")
        self.assertEqual(json.loads((folder / "argv.json").read_text()), ["-o", str(folder)])

    def test_a_task_slurm_has_forgotten_without_accounting(self):
        with_standins(self, TASK_0="vanish", SLURM_STANDIN_PURGE="1")
        _, outcomes, _ = submit_and_wait(self, 1)
        # Whether a poll saw it running, and so its node, is up to the scheduler.
        self.assertRegex(outcomes[0].describe(),
                         r"^task 0 on (node1|an unknown node): wrote no status and Slurm no "
                         r"longer knows it: no error output$")
        self.assertFalse(outcomes[0].ok)


class Submission(unittest.TestCase):
    def test_outside_values_reach_sbatch_and_the_task_unchanged(self):
        state = with_standins(self)
        odd = ["it's", "$(touch injected)", "a b;c", "`x`", '"q"', "*"]
        # Slurm expands % patterns in output paths and drops backslashes from them.
        out = temporary_folder(self) / "fleet $HOME 'x' %A %% \\n"
        job = slurm.submit(1, [*TASK, *odd], out, partition="p a$rt", time_limit="0:10",
                           extra_args=["--account=lab one", "--qos=$(id)"])
        outcome, = slurm.wait(job, poll_seconds=0.05, grace_seconds=0.5)
        self.assertTrue(outcome.ok, outcome.describe())
        assert outcome.folder is not None
        self.assertEqual(json.loads((outcome.folder / "argv.json").read_text()),
                         [*odd, "-o", str(outcome.folder)])
        self.assertTrue(str(outcome.folder).startswith(f"{out.resolve()}/{job.job_id}_0-"))
        argv = json.loads((state / "sbatch.argv").read_text())
        for items in (["--partition", "p a$rt"], ["--time", "0:10"]):
            self.assertIn(items, [argv[i:i + 2] for i in range(len(argv))])
        self.assertEqual(argv[-3:-1], ["--account=lab one", "--qos=$(id)"])
        for needed in ("--array=0-0", "--nodes=1", "--exclusive", "--parsable"):
            self.assertIn(needed, argv)
        self.assertFalse(any(Path(p).exists() for p in (state / "injected", "injected")))

    def test_links_planted_in_the_state_folder_redirect_nothing(self):
        with_standins(self)
        victim = temporary_folder(self) / "victim"
        victim.write_text("keep me")
        victim.chmod(0o600)
        out = temporary_folder(self) / "fleet"
        (out / ".slurm").mkdir(parents=True)
        (out / ".slurm").chmod(0o777)
        (out / ".slurm" / "task.sh").symlink_to(victim)
        outcome, = slurm.wait(slurm.submit(1, TASK, out), poll_seconds=0.05,
                              grace_seconds=0.5)
        self.assertTrue(outcome.ok, outcome.describe())
        self.assertEqual((victim.read_text(), victim.stat().st_mode & 0o777), ("keep me", 0o600))
        self.assertEqual((out / ".slurm").stat().st_mode & 0o777, 0o700)
        elsewhere = temporary_folder(self)
        linked = temporary_folder(self) / "linked"
        linked.mkdir()
        (linked / ".slurm").symlink_to(elsewhere)
        with self.assertRaises(SlurmError) as caught:
            slurm.submit(1, TASK, linked)
        self.assertEqual(str(caught.exception), f"{linked}/.slurm: not a folder of this user's "
                         f"own; remove it or choose another -o DIR")
        self.assertEqual(list(elsewhere.iterdir()), [])

    def test_an_out_folder_that_is_a_link_is_refused_before_sbatch(self):
        state = with_standins(self)
        elsewhere = temporary_folder(self)
        out = temporary_folder(self) / "fleet"
        out.symlink_to(elsewhere)
        with self.assertRaises(SlurmError) as caught:
            slurm.submit(1, TASK, out)
        self.assertEqual(str(caught.exception), f"{out}: not a folder of this user's own (a "
                         f"link, or another user's folder); choose another -o DIR")
        self.assertEqual(list(elsewhere.iterdir()), [])
        self.assertFalse((state / "sbatch.argv").exists())

    def test_slurm_that_cannot_be_used(self):
        cases = [
            ("no sbatch", {"PATH": "/nonexistent"},
             "sbatch is not on PATH: this machine cannot submit Slurm jobs"),
            ("refused", {"SLURM_STANDIN_REFUSE": "invalid partition specified: nowhere"},
             "sbatch refused the job (exit status 1): sbatch: error: invalid partition "
             "specified: nowhere"),
        ]
        for name, environment, message in cases:
            with self.subTest(name):
                with_standins(self)
                fleet = temporary_folder(self) / "fleet"
                with mock.patch.dict(os.environ, environment):
                    with self.assertRaises(SlurmError) as caught:
                        slurm.submit(2, TASK, fleet, partition="nowhere")
                self.assertEqual(str(caught.exception), message)
                # No batch script is left to look like a submission that was made.
                self.assertFalse((fleet / slurm.STATE_DIR / slurm.SCRIPT).exists())

    def test_squeue_that_stops_answering(self):
        with_standins(self, TASK_0="hang")
        job = slurm.submit(1, TASK, temporary_folder(self) / "fleet")
        self.addCleanup(slurm.cancel, job.job_id)
        with mock.patch.dict(os.environ, {"SLURM_STANDIN_DOWN": "1"}):
            with self.assertRaises(SlurmError) as caught:
                slurm.wait(job, poll_seconds=0.05, grace_seconds=0.3)
        self.assertEqual(str(caught.exception), "squeue failed (exit status 1): squeue: error: "
                         "Unable to contact slurm controller (connect failure)")

    def test_a_second_submission_into_the_folder_forgets_the_first(self):
        with_standins(self, TASK_0="fail")
        out = temporary_folder(self) / "fleet"
        first, = slurm.wait(slurm.submit(1, TASK, out), poll_seconds=0.05, grace_seconds=0.5)
        self.assertFalse(first.ok)
        with mock.patch.dict(os.environ, {"TASK_0": "ok"}):
            job = slurm.submit(1, TASK, out)
            self.assertFalse((job.state_dir / "0.status").exists())
            second, = slurm.wait(job, poll_seconds=0.05, grace_seconds=0.5)
        self.assertTrue(second.ok, second.describe())


class Cancelling(unittest.TestCase):
    def test_cancel_ends_the_running_task_and_the_pending_ones(self):
        state = with_standins(self, TASK_0="hang")

        def cancel_once_running(job, counts):
            if counts.running and not (state / "scancel.argv").exists():
                slurm.cancel(job.job_id)

        job, outcomes, _ = submit_and_wait(self, 2, on_progress=cancel_once_running)
        self.assertEqual(json.loads((state / "scancel.argv").read_text()), [job.job_id])
        self.assertEqual([o.describe() for o in outcomes], [
            "task 0 on node1: exited with status 143 after SIGTERM (CANCELLED): "
            "waiting for ever",
            "task 1 on an unknown node: was cancelled before it started: no error output"])
        pid = int((outcomes[0].folder / "pid").read_text())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_a_stop_while_sbatch_runs_comes_after_the_job_is_known(self):
        with_standins(self)
        real_run = slurm._run

        def stopped_meanwhile(argv):
            if argv[0] == "sbatch":
                os.kill(os.getpid(), signal.SIGTERM)
            return real_run(argv)

        installed = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS}
        self.addCleanup(lambda: [signal.signal(s, h) for s, h in installed.items()])
        raise_on_stop_signals()
        submitted: list[slurm.Job] = []
        with mock.patch.object(slurm, "_run", stopped_meanwhile):
            with self.assertRaises(Interrupted) as caught:
                slurm.submit(1, TASK, temporary_folder(self) / "fleet",
                             submitted=submitted.append)
        self.assertEqual(caught.exception.signum, signal.SIGTERM)
        self.assertEqual([job.job_id for job in submitted], ["100"])
        slurm.cancel("100")

    def test_a_stop_names_the_job_and_its_scancel_whenever_it_could_not_cancel(self):
        job = slurm.Job("4242", 1, Path("/nonexistent"))
        installed = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS}
        self.addCleanup(lambda: [signal.signal(s, h) for s, h in installed.items()])
        raise_on_stop_signals()

        def second_stop_then(error):
            def cancel(job_id):
                os.kill(os.getpid(), signal.SIGINT)  # a second Ctrl-C while scancel runs
                if error:
                    raise SlurmError(error)
            return cancel

        cases = [(None, "splitbench-plot: stopped by SIGTERM: cancelled job array 4242 "
                        "(scancel)\n"),
                 ("scancel did not answer within 120 s",
                  "splitbench-plot: stopped by SIGTERM: could not cancel job array 4242: "
                  "scancel did not answer within 120 s; cancel it with: scancel 4242\n")]
        for error, message in cases:
            with self.subTest(error):
                said = io.StringIO()
                with mock.patch.object(slurm, "cancel", second_stop_then(error)), \
                        contextlib.redirect_stderr(said):
                    status = slurm_mode._stop(job, Interrupted(signal.SIGTERM))
                self.assertEqual((status, said.getvalue()), (128 + signal.SIGTERM, message))

    def test_cancel_of_a_job_slurm_does_not_know(self):
        with_standins(self)
        with self.assertRaises(SlurmError) as caught:
            slurm.cancel("4242")
        self.assertIn("scancel 4242 failed (exit status 1): scancel: error: Kill job error",
                      str(caught.exception))


def program_by_task(test, script):
    """A benchmark program that runs the stand-in after the shell lines `script`, which
    may act on $SLURM_ARRAY_TASK_ID."""
    path = temporary_folder(test) / "program"
    path.write_text(f"#!/bin/sh\n{script}\nexec {STANDIN} \"$@\"\n")
    path.chmod(0o755)
    return path


class CommandLine(unittest.TestCase):
    def test_a_failed_task_is_named_and_the_others_drawn(self):
        state = with_standins(self)
        program = program_by_task(self, 'if [ "$SLURM_ARRAY_TASK_ID" = 1 ]; then\n'
                                        '  echo "cannot start: no memory" >&2; exit 2\nfi')
        out = temporary_folder(self) / "fleet"
        result = run_tool("--slurm", "3", "-o", out, "-n", "2", "--bin", program,
                          "--partition", "short", "--sbatch-arg=--account=lab")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"splitbench-plot: task 1 on node2: exited with "
                                        r"status 1: splitbench-plot: .*\n")
        self.assertIn("1 of 3 tasks failed; the fleet holds the other 2", result.stderr)
        self.assertIn("tasks: 0 pending, 0 running, 2 done, 1 failed", result.stderr)
        with open(out / "fleet.csv", newline="") as file:
            machines = [row["folder"] for row in csv.DictReader(file)]
        self.assertEqual(sorted(machines), [f"100_0-{HOST}", f"100_2-{HOST}"])
        self.assertTrue((out / "fleet.html").is_file())
        argv = json.loads((state / "sbatch.argv").read_text())
        self.assertIn("--account=lab", argv)
        task = (out / ".slurm" / "task.sh").read_text()
        for option in ("-n 2", f"--bin {program}", "--timeout 600.0"):
            self.assertIn(option, task)

    def test_a_label_that_starts_with_a_dash_reaches_the_task(self):
        with_standins(self)
        out = temporary_folder(self) / "fleet"
        result = run_tool("--slurm", "1", "-o", out, "-n", "1", "--label=-O3",
                          "--bin", STANDIN)
        self.assertEqual(result.returncode, 0, result.stderr)
        results = json.loads((out / f"100_0-{HOST}" / "results.json").read_text())
        self.assertEqual(results["programs"][0]["label"], "-O3")

    def test_folders_whose_names_are_not_utf8(self):
        with_standins(self)
        top = temporary_folder(self)
        work = top / os.fsdecode(b"work\xfe")
        work.mkdir()
        out = top / os.fsdecode(b"fleet\xfd")
        result = run_tool("--slurm", "1", "-o", out, "-n", "1", "--bin", STANDIN, cwd=work)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((out / f"100_0-{HOST}" / "results.json").is_file())
        self.assertIn("fleet\\xfd/fleet.html", result.stderr.splitlines()[-1])

    def test_sbatch_options_the_tool_sets_itself_are_refused(self):
        state = with_standins(self)
        for given, option in (("--array=0-3", "--array"), ("-a0-3", "-a"), ("--arr=5", "--array"),
                              ("--output=/tmp/x", "--output"), ("-D/", "-D"), ("--wait", "--wait"),
                              ("--wrap=true", "--wrap"), ("-Qa0-3", "-a"), ("-vQW", "-W"),
                              ("-HoX", "-o"), ("-sD/tmp", "-D")):
            with self.subTest(given):
                result = run_in_process("--slurm", "1", "-o", temporary_folder(self),
                                        "--bin", STANDIN, f"--sbatch-arg={given}")
                self.assertEqual(result.returncode, 2)
                self.assertIn(f"error: --sbatch-arg {given}: this tool sets {option} itself "
                              f"(try splitbench-plot --help)\n", result.stderr)
        self.assertFalse((state / "sbatch.argv").exists())

    def test_a_short_option_with_its_value_is_not_taken_for_a_cluster(self):
        for given in ("-Jwork-a", "-pshort", "-Qpdebug-W", "-A-D", "-xnodeW", "a-W"):
            with self.subTest(given):
                self.assertIsNone(slurm.owned_option(given))

    def test_a_link_planted_in_a_shared_folder_for_a_task_is_not_followed(self):
        with_standins(self)
        top = temporary_folder(self)
        victim = top / "victim"
        victim.mkdir()
        (victim / "mine").write_text("keep me")
        out = top / "shared"
        out.mkdir()
        out.chmod(0o1777)
        # The stand-in's first job is 100, as another user could read from squeue.
        (out / f"100_0-{HOST}").symlink_to(victim)
        result = run_tool("--slurm", "2", "-o", out, "-n", "1", "--bin", STANDIN)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"splitbench-plot: task 0 on node1: exited with status 1: "
                      f"splitbench-plot: {out}/100_0-{HOST}: not a folder of this user's own "
                      f"(a link, or another user's folder); choose another -o DIR\n",
                      result.stderr)
        self.assertEqual([p.name for p in victim.iterdir()], ["mine"])
        self.assertEqual((victim / "mine").read_text(), "keep me")
        with open(out / "fleet.csv", newline="") as file:
            self.assertEqual([row["folder"] for row in csv.DictReader(file)],
                             [f"100_1-{HOST}"])

    def test_an_earlier_submissions_folder_is_never_this_ones(self):
        with_standins(self, TASK_0="vanish", SLURM_STANDIN_PURGE="1",
                      SLURM_STANDIN_ACCOUNTING="1")
        out = temporary_folder(self) / "fleet"
        (out / f"0-{HOST}").mkdir(parents=True)
        (out / f"99_0-{HOST}").mkdir()
        outcome, = slurm.wait(slurm.submit(1, TASK, out), poll_seconds=0.05,
                              grace_seconds=0.5)
        self.assertFalse(outcome.ok)
        self.assertTrue(outcome.folder is None or outcome.folder.name.startswith("100_0-"),
                        outcome.folder)

    def test_slurm_that_cannot_be_used_is_one_line(self):
        cases = [("no sbatch", {"PATH": "/nonexistent"},
                  "splitbench-plot: sbatch is not on PATH: this machine cannot submit Slurm "
                  "jobs\n"),
                 ("refused", {"SLURM_STANDIN_REFUSE": "Invalid account or account/partition "
                                                      "combination specified"},
                  "splitbench-plot: sbatch refused the job (exit status 1): sbatch: error: "
                  "Invalid account or account/partition combination specified\n")]
        for name, environment, message in cases:
            with self.subTest(name):
                with_standins(self)
                out = temporary_folder(self) / "fleet"
                with mock.patch.dict(os.environ, environment):
                    result = run_in_process("--slurm", "2", "-o", out, "--bin", STANDIN)
                self.assertEqual((result.returncode, result.stderr), (1, message))
                self.assertFalse(list(out.glob("fleet.*")))

    def test_every_stop_signal_cancels_the_array(self):
        for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(stop.name):
                state = with_standins(self)
                program = program_by_task(
                    self, '[ "$SLURM_ARRAY_TASK_ID" = 0 ] && export STANDIN=hang')
                out = temporary_folder(self) / "fleet"
                tool = subprocess.Popen([str(TOOL), "--slurm", "2", "-o", str(out), "-n", "1",
                                         "--bin", str(program)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
                assert tool.stderr is not None
                lines = []
                for line in tool.stderr:
                    lines.append(line)
                    if "1 running" in line:
                        break
                tool.send_signal(stop)
                _, rest = tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, 128 + stop, "".join(lines) + rest)
                self.assertEqual(rest, f"splitbench-plot: stopped by {stop.name}: cancelled "
                                       "job array 100 (scancel)\n")
                self.assertEqual(json.loads((state / "scancel.argv").read_text()), ["100"])
                job = json.loads((state / "100.json").read_text())
                self.assertEqual([job["tasks"][t]["state"] for t in ("0", "1")],
                                 ["CANCELLED", "CANCELLED"])


def cluster_answers():
    """Why the real cluster test cannot run, or None when a cluster answers."""
    if shutil.which("sinfo") is None or shutil.which("sbatch") is None:
        return "no Slurm commands on PATH"
    try:
        result = subprocess.run(["sinfo", "-h", "-o", "%t"], capture_output=True, text=True,
                                timeout=20, check=False)
    except subprocess.TimeoutExpired:
        return "sinfo did not answer within 20 s"
    if result.returncode != 0 or not result.stdout.strip():
        said = result.stderr.strip().splitlines()
        return f"no Slurm cluster answers: {said[-1] if said else 'sinfo lists no node'}"
    return None


NO_CLUSTER = cluster_answers()
# CI starts a cluster and sets this, so that a cluster that does not answer fails there.
NEED_CLUSTER = bool(os.environ.get("SPLITBENCH_NEED_CLUSTER"))


@unittest.skipIf(NO_CLUSTER and not NEED_CLUSTER, NO_CLUSTER)
class RealCluster(unittest.TestCase):
    def test_two_tasks_write_two_folders_and_their_fleet(self):
        self.assertIsNone(NO_CLUSTER)
        # Slurm expands % patterns in output paths and drops backslashes from them.
        out = temporary_folder(self) / "fleet %A \\"
        # CI names the partition of a cluster the machine had already.
        partition = os.environ.get("SPLITBENCH_SLURM_PARTITION")
        result = run_tool("--slurm", "2", "-o", out, "-n", "1", "--bin", STANDIN,
                          "--time", "10", *(["--partition", partition] if partition else []),
                          timeout=600)
        submitted = re.search(r"submitted job array (\d+)", result.stderr)
        if result.returncode != 0 and submitted:
            subprocess.run(["scancel", submitted[1]], check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("tasks: 0 pending, 0 running, 2 done, 0 failed", result.stderr)
        folders = sorted(p for p in out.iterdir() if p.is_dir() and not p.name.startswith("."))
        assert submitted is not None
        self.assertEqual([p.name for p in folders],
                         [f"{submitted[1]}_0-{HOST}", f"{submitted[1]}_1-{HOST}"])
        for folder in folders:
            results = json.loads((folder / "results.json").read_text())
            self.assertEqual((len(results["runs"]), results["context"]["hostname"]),
                             (1, HOST))
        with open(out / "fleet.csv", newline="") as file:
            self.assertEqual(sorted(row["folder"] for row in csv.DictReader(file)),
                             [p.name for p in folders])
        self.assertTrue((out / "fleet.html").is_file())


if __name__ == "__main__":
    unittest.main()
