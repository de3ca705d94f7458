"""A series stopped once every series has a valid run: whatever stop signals follow the
first, the finished runs are written and the status and message name the first (of two that
arrive together, the one the tool took); a stop after the last run keeps every run."""

import json
import os
import signal
import subprocess
import time
import unittest

from support import (STANDIN, TOOL, folder_state, run_in_process, run_tool, temporary_folder,
                     wait_until)


def stand_in_until(test, run, then):
    """A program in a folder of its own that runs the stand-in, and from its `run`-th call
    on the shell lines `then` first; it counts its calls in the folder's `calls`."""
    folder = temporary_folder(test)
    path = folder / "program"
    path.write_text(f"""#!/bin/sh
echo x >> '{folder}/calls'
if [ "$(wc -l < '{folder}/calls')" -ge {run} ]; then
  {then}
fi
exec '{STANDIN}' "$@"
""")
    path.chmod(0o755)
    return path


def hanging_from(test, run):
    """A program that hangs from its `run`-th call on; the file `started` beside it says
    when that call runs."""
    path = stand_in_until(test, run, 'export STANDIN=hang STANDIN_CHILD="${0%/*}/started"')
    return path, path.parent / "started"


class SignalsAfterFinishedRuns(unittest.TestCase):
    # (first, second, seconds from the tool's line that it stopped on the first to the
    # second; None: the two are sent together, before the tool could take either). A pair
    # sent together is pending at once, and the system hands over pending signals by their
    # numbers, lowest first, whichever was sent first: the tool ends as one of the two.
    # A second sent after that line lands while the finished runs are written, while their
    # chart is drawn or as the tool exits.
    CASES = [(signal.SIGTERM, signal.SIGHUP, None),
             (signal.SIGHUP, signal.SIGINT, None),
             (signal.SIGINT, signal.SIGTERM, None),
             (signal.SIGINT, signal.SIGHUP, 0.0),
             (signal.SIGINT, signal.SIGINT, 0.005),
             (signal.SIGTERM, signal.SIGINT, 0.03),
             (signal.SIGHUP, signal.SIGTERM, 0.1),
             (signal.SIGTERM, signal.SIGHUP, 0.3)]

    def stop_twice(self, out, first, second, delay):
        """Runs a series whose fourth run hangs, stops it with `first` and `second` as
        CASES say, and returns (status, standard error)."""
        program, started = hanging_from(self, 4)
        tool = subprocess.Popen([str(TOOL), "--bin", str(program), "-n", "9", "-o", str(out)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        try:
            wait_until(lambda: started.exists() and started.read_text())
            tool.send_signal(first)
            lines = []
            if delay is None:
                tool.send_signal(second)
            else:
                assert tool.stderr is not None
                for line in tool.stderr:
                    lines.append(line)
                    if "the series is incomplete" in line:
                        time.sleep(delay)
                        tool.send_signal(second)
                        break
            _, rest = tool.communicate(timeout=120)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        return tool.returncode, "".join(lines) + rest

    def test_later_signals_neither_lose_the_runs_nor_change_the_outcome(self):
        for first, second, delay in self.CASES:
            with self.subTest(first=first.name, second=second.name, delay=delay):
                out = temporary_folder(self) / "out"
                status, stderr = self.stop_twice(out, first, second, delay)
                taken = signal.Signals(status - 128) if status > 128 else None
                self.assertIn(taken, {first, second} if delay is None else {first}, stderr)
                assert taken is not None
                self.assertIn(f"splitbench-plot: the series is incomplete: stopped by "
                              f"{taken.name} during run 4/9; its 3 finished runs are kept "
                              f"(continue it with --resume {out})\n", stderr)
                other = second if taken == first else first
                self.assertNotIn(other.name if other != taken else "nothing is written",
                                 stderr)
                self.assertNotIn("Traceback", stderr)
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual([run["index"] for run in saved["runs"]], [1, 2, 3])
                self.assertEqual(saved["stopped"],
                                 f"incomplete: stopped by {taken.name} during run 4/9")
                self.assertTrue(stderr.splitlines()[-1].startswith(
                    f"splitbench-plot: wrote {out}/index.html, results.json"), stderr)
                self.assertTrue((out / "speedup.svg").is_file())


# The tool as its script starts it, but with one of its steps wrapped so that a stop signal
# reaches it at a chosen point of every series: SPLITBENCH_HOOK="MODULE.NAME WHEN CALL
# SIGNAL" sends SIGNAL to the tool itself before or after the CALL-th call of NAME.
LAUNCHER = """#!/usr/bin/python3
import os
import signal
import sys
sys.path.insert(0, os.environ["SPLITBENCH_STANDIN_TOOLS"])
from splitbench_plot import cli, processes
from splitbench_plot.collect import series
from splitbench_plot.present import records

where, when, call, name = os.environ["SPLITBENCH_HOOK"].split()
module_name, _, function = where.partition(".")
module = {"series": series, "records": records, "processes": processes}[module_name]
real = getattr(module, function)
calls = []


def hooked(*arguments, **keywords):
    if when != "true":
        calls.append(None)
    if when == "before" and len(calls) == int(call):
        os.kill(os.getpid(), signal.Signals[name])
    value = real(*arguments, **keywords)
    if when == "true" and value:  # counting only the calls that answer yes
        calls.append(None)
        if len(calls) == int(call):
            os.kill(os.getpid(), signal.Signals[name])
    if when == "after" and len(calls) == int(call):
        os.kill(os.getpid(), signal.Signals[name])
    return value


setattr(module, function, hooked)
if os.environ.get("SPLITBENCH_POLL"):  # the program's end found by polling, not by a pidfd
    processes._exit_watch = lambda pid: None
sys.exit(cli.main(sys.argv[1:]))
"""


class IgnoredByTheCaller(unittest.TestCase):
    def test_a_signal_the_caller_ignores_stays_ignored(self):
        # As nohup starts it: SIGHUP ignored. A SIGHUP during a run changes nothing, and
        # the series ends as a whole one; a SIGTERM still stops it.
        for second, status in ((None, 0), (signal.SIGTERM, 128 + signal.SIGTERM)):
            with self.subTest(then=second):
                out = temporary_folder(self) / "out"
                marker = temporary_folder(self) / "log"
                tool = subprocess.Popen(
                    [str(TOOL), "--bin", str(STANDIN), "-n", "3", "-o", str(out)],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, text=True,
                    env=dict(os.environ, STANDIN_SLEEP="0.5", STANDIN_LOG=str(marker)),
                    preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
                try:
                    wait_until(lambda: marker.exists() and marker.read_text())
                    tool.send_signal(signal.SIGHUP)
                    if second is not None:
                        time.sleep(0.1)
                        tool.send_signal(second)
                    _, errors = tool.communicate(timeout=120)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                self.assertEqual(tool.returncode, status, errors)
                self.assertNotIn("SIGHUP", errors)
                if second is None:
                    runs = json.loads((out / "results.json").read_text())["runs"]
                    self.assertEqual(len(runs), 3)
                else:  # in the first run: nothing finished to keep
                    self.assertIn("stopped by SIGTERM", errors)


class StopAfterTheLastRun(unittest.TestCase):
    """A stop signal once a run's program has ended waits: for the next run to be due, or
    after the last run until the results are written. It costs no finished run, and the
    message says when it came."""

    def launcher(self, folder):
        launcher = folder / "splitbench-plot"
        launcher.write_text(LAUNCHER)
        launcher.chmod(0o755)
        return launcher

    def test_a_stop_after_the_last_run_keeps_every_run(self):
        folder = temporary_folder(self)
        launcher = self.launcher(folder)
        failing = stand_in_until(self, 3, "exit 3")
        one: list[object] = ["--bin", STANDIN, "-n", "3"]
        cases: dict[str, tuple[list[object], str, list[int], str | None]] = {
            "as the last run's program has ended": (
                one, "series.run_program after 3 SIGINT", [1, 2, 3], None),
            "as the last run of two programs has ended": (
                ["--bin", f"a={STANDIN}", "--bin", f"b={STANDIN}", "-n", "2"],
                "series.run_program after 4 SIGTERM", [1, 1, 2, 2], None),
            "while results.json is put together": (
                one, "records.to_text before 1 SIGHUP", [1, 2, 3], None),
            "while the runs before a failed one are put together": (
                ["--bin", failing, "-n", "5"], "records.to_text before 1 SIGINT", [1, 2],
                f"incomplete: run 3/5 failed: {failing} exited with status 3: no message"),
        }
        for name, (arguments, hook, indices, stopped) in cases.items():
            with self.subTest(name):
                out = folder / name.replace(" ", "-").replace("'", "")
                result = run_tool(*arguments, "-o", out, tool=launcher, SPLITBENCH_HOOK=hook)
                signum = signal.Signals[hook.split()[-1]]
                self.assertEqual(result.returncode, 128 + signum, result.stderr)
                self.assertEqual(result.stderr.splitlines()[-1],
                                 f"splitbench-plot: stopped by {signum.name} while the results "
                                 f"were being written: results.json and runs.csv are in "
                                 f"{out}; --from {out} draws the rest again")
                self.assertNotIn("Traceback", result.stderr)
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual([run["index"] for run in saved["runs"]], indices)
                self.assertEqual(saved["stopped"], stopped)
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 ["results.json", "runs.csv"])
                again = run_in_process("--from", out)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertTrue((out / "index.html").is_file())

    def test_a_stop_as_a_program_ends_keeps_its_run(self):
        # The signal comes as the tool sees that run 2's program has ended (the third end it
        # sees: the second is run 1's again), found by polling, before it holds the stop
        # signals: the run is kept, and the series stops after it.
        folder = temporary_folder(self)
        out = folder / "out"
        result = run_tool("--bin", STANDIN, "-n", "3", "-o", out, tool=self.launcher(folder),
                          SPLITBENCH_HOOK="processes._has_exited true 3 SIGINT",
                          SPLITBENCH_POLL="1")
        self.assertEqual(result.returncode, 130, result.stderr)
        saved = json.loads((out / "results.json").read_text())
        self.assertEqual(([run["index"] for run in saved["runs"]], saved["stopped"]),
                         ([1, 2], "incomplete: stopped by SIGINT after run 2/3"))
        self.assertNotIn("Traceback", result.stderr)

    def test_a_stop_between_two_runs_keeps_the_one_that_ended(self):
        folder = temporary_folder(self)
        out = folder / "out"
        result = run_tool("--bin", STANDIN, "-n", "3", "-o", out, tool=self.launcher(folder),
                          SPLITBENCH_HOOK="series.run_program after 2 SIGINT")
        self.assertEqual(result.returncode, 130, result.stderr)
        self.assertIn(f"splitbench-plot: the series is incomplete: stopped by SIGINT after run "
                      f"2/3; its 2 finished runs are kept (continue it with --resume {out})\n",
                      result.stderr)
        saved = json.loads((out / "results.json").read_text())
        self.assertEqual(([run["index"] for run in saved["runs"]], saved["stopped"]),
                         ([1, 2], "incomplete: stopped by SIGINT after run 2/3"))
        self.assertNotIn("run 3/3", result.stderr)


@unittest.skipUnless(os.environ.get("SPLITBENCH_PROBE"), "SPLITBENCH_PROBE names no probe")
class StoppedExplainRun(unittest.TestCase):
    """A stopped --explain run says how many of the probe's rounds it kept, as --resume
    then finds them."""

    def probe_stopping_at_round_2(self, how, rounds):
        """The built probe, stopped at round 2 as `how` says unless HEALED is set; a round
        it measured once is given again from the folder `rounds`, as the real probe
        measures a round in seconds."""
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text(f"""#!/bin/sh
case " $* " in
  *" --round 2 "*) [ -z "$HEALED" ] && {{ {how} }} ;;
esac
case " $* " in *" --round "*) ;; *) exec '{os.environ["SPLITBENCH_PROBE"]}' "$@" ;; esac
kept='{rounds}'/$(echo "$*" | md5sum | cut -c1-32)
if [ ! -f "$kept" ]; then
  '{os.environ["SPLITBENCH_PROBE"]}' "$@" > "$kept.new" || exit
  mv "$kept.new" "$kept"
fi
exec cat "$kept"
""")
        probe.chmod(0o755)
        return probe, folder / "started"

    def test_the_rounds_kept_are_named_and_counted(self):
        cases = {"a failed round": ("echo 'the probe is gone' >&2; exit 127;", None,
                                    "run 2/3 (probe) failed: "),
                 "a stop signal": ("echo $$ > \"$(dirname \"$0\")/started\"; exec sleep 600;",
                                   signal.SIGINT, "stopped by SIGINT during run 2/3 (probe)")}
        rounds = temporary_folder(self)
        for name, (how, signum, why) in cases.items():
            with self.subTest(name):
                probe, started = self.probe_stopping_at_round_2(how, rounds)
                out = temporary_folder(self) / "out"
                tool = subprocess.Popen([str(TOOL), "--explain", "1,2", "-n", "3", "--probe",
                                         str(probe), "-o", str(out)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
                if signum is not None:
                    wait_until(lambda: started.exists() and started.read_text())
                    tool.send_signal(signum)
                _, stderr = tool.communicate(timeout=120)
                self.assertEqual(tool.returncode, 128 + signum if signum else 1, stderr)
                line = next(line for line in stderr.splitlines() if "incomplete" in line)
                self.assertIn(f"splitbench-plot: the series is incomplete: {why}", line)
                self.assertTrue(line.endswith(
                    f"; its 1 finished round is kept (continue it with --resume {out})"),
                    line)
                resumed = run_tool("--resume", out, HEALED="1")
                self.assertEqual(resumed.returncode, 0, resumed.stderr)
                self.assertTrue(resumed.stderr.startswith(
                    f"splitbench-plot: resuming {out}: 1 round kept (incomplete: {why}"),
                    resumed.stderr)
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual([r["index"] for r in saved["probe"]["rounds"]], [1, 2, 3])


class ResumeOfAChangedFile(unittest.TestCase):
    """--resume of a results file changed by hand says what is true of it and runs nothing."""

    def test_what_is_said_of_a_changed_stopped_series(self):
        program = stand_in_until(self, 4, "exit 3")
        cases = {"fewer rounds asked for": (
                     lambda saved: saved["options"].update(runs=3),
                     "marked as stopped, yet it holds all 3 rounds its options ask for; "
                     "nothing to resume"),
                 "the stop struck out": (
                     lambda saved: saved.update(stopped=None),
                     "not a stopped series (it is not marked as stopped); nothing to "
                     "resume")}
        for name, (change, message) in cases.items():
            with self.subTest(name):
                (program.parent / "calls").unlink(missing_ok=True)
                out = temporary_folder(self) / "out"
                stopped = run_in_process("--bin", program, "-n", "6", "-o", out)
                self.assertEqual(stopped.returncode, 1, stopped.stderr)
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual(len(saved["runs"]), 3)
                change(saved)
                (out / "results.json").write_text(json.dumps(saved))
                before = folder_state(out)
                resumed = run_in_process("--resume", out)
                self.assertEqual((resumed.returncode, resumed.stderr),
                                 (1, f"splitbench-plot: {out}/results.json: {message}\n"))
                self.assertEqual(folder_state(out), before)
                self.assertEqual(len((program.parent / "calls").read_text().splitlines()), 4)


if __name__ == "__main__":
    unittest.main()
