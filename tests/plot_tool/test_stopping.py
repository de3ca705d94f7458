"""A series stopped once every series has a valid run: whatever stop signals follow the
first, the finished runs are written and the status and message name the first."""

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
    # (first, second, seconds between them): together, while the program is ended, while
    # the finished runs are written and while their chart is drawn. Signals that are both
    # pending before the tool runs again reach it the higher number first, so a pair sent
    # a moment apart has the higher number first unless the tool surely took it between.
    CASES = [(signal.SIGTERM, signal.SIGHUP, 0.0),
             (signal.SIGINT, signal.SIGHUP, 0.002),
             (signal.SIGINT, signal.SIGINT, 0.005),
             (signal.SIGTERM, signal.SIGINT, 0.01),
             (signal.SIGINT, signal.SIGINT, 0.03),
             (signal.SIGINT, signal.SIGTERM, 0.05),
             (signal.SIGHUP, signal.SIGINT, 0.1),
             (signal.SIGTERM, signal.SIGHUP, 0.3)]

    def test_later_signals_neither_lose_the_runs_nor_change_the_outcome(self):
        for first, second, delay in self.CASES:
            with self.subTest(first=first.name, second=second.name, delay=delay):
                program, started = hanging_from(self, 4)
                out = temporary_folder(self) / "out"
                tool = subprocess.Popen([str(TOOL), "--bin", str(program), "-n", "9",
                                         "-o", str(out)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                wait_until(lambda: started.exists() and started.read_text())
                tool.send_signal(first)
                if delay:
                    time.sleep(delay)
                tool.send_signal(second)
                _, stderr = tool.communicate(timeout=120)
                self.assertEqual(tool.returncode, 128 + first, stderr)
                self.assertIn(f"splitbench-plot: the series is incomplete: stopped by "
                              f"{first.name} during run 4/9; its 3 finished runs are kept "
                              f"(continue it with --resume {out})\n", stderr)
                self.assertNotIn(second.name if second != first else "nothing is written",
                                 stderr)
                self.assertNotIn("Traceback", stderr)
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual([run["index"] for run in saved["runs"]], [1, 2, 3])
                self.assertEqual(saved["stopped"],
                                 f"incomplete: stopped by {first.name} during run 4/9")
                self.assertTrue(stderr.splitlines()[-1].startswith(
                    f"splitbench-plot: wrote {out}/index.html, results.json"), stderr)
                self.assertTrue((out / "speedup.svg").is_file())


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
