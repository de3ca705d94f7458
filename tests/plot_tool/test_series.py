"""Series run with a stand-in program: order, options, the stopping rule and every fault."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Dict, Tuple

from support import (BINARY, STANDIN, TOOL, folder_state, results_document, run_in_process,
                     run_tool, temporary_folder, wait_until)
from splitbench_plot.collect.progress import Progress
from splitbench_plot.collect.rounds import run_rounds
from splitbench_plot.option_types import parse_teams
from splitbench_plot.results import schema
from splitbench_plot.present.manifest import names
from splitbench_plot.present.series_view import SeriesView

SERIES_FILES = set(names(SeriesView.outputs))
CHART_FILES = {o.name for o in SeriesView.outputs if o.kind == "chart"}


def results_of(folder):
    return json.loads((Path(folder) / "results.json").read_text())


class Options(unittest.TestCase):
    def test_team_lists(self):
        good = {"1-4": [1, 2, 3, 4], "1,2,4,8,16,32": [1, 2, 4, 8, 16, 32],
                "8,1-3,2": [1, 2, 3, 8], "4096": [4096], " 3 ": [3]}
        for text, teams in good.items():
            with self.subTest(text):
                self.assertEqual(parse_teams(text), teams)
        for text in ("0", "4097", "1-", "4-2", "a", "1,,2", "-3", "1-5000", "1_0", "+2", "\u0663"):
            with self.subTest(text):
                result = run_in_process("--teams", text)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--teams: bad item '", result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_usage_errors(self):
        for arguments in (["-n", "0"], ["--timeout", "-1"], ["--timeout", "86401"],
                          ["-o", ""], ["--from", ""], ["--max-runs", "5"],
                          ["--precision", "2", "-n", "5", "--max-runs", "3"],
                          ["--from", "a", "--compare", "a", "b"], ["--label", "a b"],
                          ["--bin", "x=a", "--bin", "x=b"], ["--bin", "a", "--bin", "b",
                                                             "--label", "c"],
                          ["--fail-on-slower"], ["--from", "a", "--teams", "1-2"],
                          ["-n", "1000001"], ["--precision", "1", "--max-runs", "1000001"]):
            with self.subTest(arguments):
                result = run_in_process(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("splitbench-plot: error:", result.stderr)


class ProgramCpus(unittest.TestCase):
    def test_cpus_given_read_as_the_programs_machine(self):
        # The same stand-in series confined by --cpus to two CPUs and run under taskset on
        # them: the efficiency, the ideal line, the model's range and the warnings the CPUs
        # decide are the same (the machine's noise aside).
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 2:
            self.skipTest("the tests may use fewer than 2 CPUs")
        two = ",".join(map(str, usable[:2]))
        folder = temporary_folder(self)
        given = run_tool("--bin", STANDIN, "--cpus", two, "-n", "5", "-o", folder / "given")
        self.assertEqual(given.returncode, 0, given.stderr)
        wrapped = run_tool("--bin", STANDIN, "-n", "5", "-o", folder / "wrapped",
                           prefix=("taskset", "-c", two))
        self.assertEqual(wrapped.returncode, 0, wrapped.stderr)

        def seen(name):
            out = folder / name
            summary = (out / "summary.csv").read_text()
            codes = {w["code"] for w in results_of(out)["warnings"]} - {"busy", "load", "steal"}
            ideal = "ideal: min(t, 2)" in (out / "speedup.svg").read_text()
            return summary, codes, ideal

        self.assertEqual(seen("given"), seen("wrapped"))
        summary, codes, ideal = seen("given")
        self.assertIn("oversubscribed", codes)
        self.assertTrue(ideal)
        # Only CPUs narrower than the tool's own are the program's to name.
        self.assertIn("the 2 CPUs --cpus gave the program" if len(usable) > 2
                      else "the 2 CPUs this tool may use", given.stderr)


class Series(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self)
        self.out = self.folder / "out"
        self.log = self.folder / "log"

    def run_standin(self, *arguments, mode="steady", **environment):
        return run_in_process("--bin", STANDIN, "-o", self.out, *arguments, STANDIN=mode,
                              STANDIN_LOG=str(self.log), **environment)

    def test_series_are_interleaved_round_by_round(self):
        result = self.run_standin("-n", "2", "--teams", "3,1-2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.log.read_text().split(), ["1", "2", "3", "1", "2", "3"])
        results = results_of(self.out)
        self.assertEqual([s["environment"] for s in results["series"]],
                         [{"OMP_NUM_THREADS": str(t)} for t in (1, 2, 3)])
        self.assertNotIn("OMP_NUM_THREADS", results["context"]["omp_environment"])
        self.assertEqual([(r["series"], r["index"]) for r in results["runs"]],
                         [(0, 1), (1, 1), (2, 1), (0, 2), (1, 2), (2, 2)])
        self.assertEqual(results["options"], {"runs": 2, "timeout": 600.0, "precision": None,
                                              "max_runs": None, "teams": [1, 2, 3],
                                              "explain": None, "schedule": None})
        page = (self.out / "index.html").read_text()
        for shown in ("<dt>runs (-n)</dt><dd>2</dd>",
                      "<dt>OpenMP teams (--teams)</dt><dd>1-3</dd>"):
            self.assertIn(shown, page)
        # Options that say nothing of a program series without --precision are not listed.
        for hidden in ("(--max-runs)", "(--schedule)", "(--threshold)"):
            self.assertNotIn(hidden, page)
        self.assertIn("run 4/6 (OMP_NUM_THREADS=1): 0:00 elapsed, about 0:00 left",
                      result.stderr)
        self.assertEqual({p.name for p in self.out.iterdir()}, SERIES_FILES)
        openmp = [r for r in results["summary"] if r["stage"] == "openmp"]
        self.assertEqual([(r["threads"], r["runs"]) for r in openmp], [(1, 2), (2, 2), (3, 2)])

    def test_teams_the_runtime_held_back_are_said_on_the_terminal_and_the_page(self):
        programs = {"the stand-in": (STANDIN, run_in_process)}
        if BINARY and Path(BINARY).is_file():
            programs["the real program"] = (Path(BINARY), run_tool)
        for name, (program, run) in programs.items():
            with self.subTest(name):
                out = self.folder / name
                result = run("--bin", program, "-n", "1", "--teams", "3,4", "-o", out,
                             OMP_THREAD_LIMIT="2")
                self.assertEqual(result.returncode, 0, result.stderr)
                warned = [line for line in result.stderr.splitlines() if "warning:" in line]
                capped = next((line for line in warned if "formed a team of 2" in line), "")
                self.assertIn("splitbench-plot: warning: The OpenMP runtime formed a team of 2 "
                              "where OMP_NUM_THREADS asked for 3 or 4, in 2 of 2 runs", capped)
                self.assertIn("OMP_THREAD_LIMIT=2 is set", capped)
                self.assertTrue(any("The OpenMP teams asked for with OMP_NUM_THREADS=3 and 4 "
                                    "ran as one team of 2." in line for line in warned), warned)
                results = results_of(out)
                openmp = [(r["threads"], r["runs"]) for r in results["summary"]
                          if r["stage"] == "openmp"]
                self.assertEqual(openmp, [(2, 2)])
                page = (out / "index.html").read_text()
                for code in ("team_capped", "teams_merged"):
                    self.assertIn(code, [w["code"] for w in results["warnings"]])
                    self.assertIn(f"<li><strong>{code}</strong>: ", page)

    def test_omp_sweep_is_teams_one_to_eight(self):
        result = self.run_standin("-n", "1", "--omp-sweep")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.log.read_text().split(), [str(t) for t in range(1, 9)])

    def test_from_redraws_the_same_files_and_refuses_other_schemas(self):
        self.assertEqual(self.run_standin("-n", "3", mode="noisy").returncode, 0)
        again = self.folder / "again"
        result = run_in_process("--from", self.out, "-o", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("summary.csv", "runs.csv", "results.json"):
            self.assertEqual((again / name).read_bytes(), (self.out / name).read_bytes(), name)
        # The headline first (a line a stage, and one of disturbed runs on a busy machine),
        # then the table.
        self.assertRegex(result.stdout, r"^\S.* at \d threads, efficiency .*\n(?:.+\n)+\n"
                                        r"\| stage \| threads \| runs \|")
        results = results_of(self.out)
        for schema_text, message in ((json.dumps(dict(results, schema=4)), "schema 4"),
                                     ('{"schema": 1, "runs": [', "not valid JSON"),
                                     ('{"schema": 1}', "context: missing"),
                                     (json.dumps(dict(results, runs=[{"valid": True}])),
                                      "runs[0].series: missing")):
            with self.subTest(message):
                (again / "results.json").write_text(schema_text)
                before = folder_state(again)
                result = run_in_process("--from", again)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertEqual(folder_state(again), before)

    def test_precision_stops_early_when_steady_and_at_the_limit_when_noisy(self):
        cases = (("steady", r"precision reached", 6),
                 ("noisy", r"max runs \(widest interval left: (\d+ std::threads|an OpenMP "
                           r"team of \d+), ±[\d.]+% at [\d.]+% confidence\)", 8))
        for mode, stopped, runs in cases:
            with self.subTest(mode):
                self.log.unlink(missing_ok=True)
                result = self.run_standin("-n", "3", "--precision", "1", "--max-runs", "8",
                                          mode=mode)
                self.assertEqual(result.returncode, 0, result.stderr)
                results = results_of(self.out)
                self.assertRegex(results["stopped"], f"^{stopped}$")
                self.assertEqual(len(results["runs"]), runs)
                self.assertIn(f"stopped: {results['stopped']}", result.stderr)

    def test_a_run_with_a_clock_step_is_kept_but_left_out(self):
        result = self.run_standin("-n", "3", mode="negative", STANDIN_RUNS="2")
        self.assertEqual(result.returncode, 0, result.stderr)
        results = results_of(self.out)
        self.assertEqual([r["valid"] for r in results["runs"]], [True, False, True])
        self.assertIn("3-thread pass took -2500 us", results["runs"][1]["reason"])
        self.assertEqual({r["runs"] for r in results["summary"]}, {2})
        self.assertIn("clock", [w["code"] for w in results["warnings"]])
        self.assertIn("splitbench-plot: warning: 1 of 3 runs had a pass that took no time or "
                      "less (run 2)", result.stderr)
        runs_csv = (self.out / "runs.csv").read_text().splitlines()
        self.assertEqual({line.split(",")[0] for line in runs_csv[1:]}, {"1", "3"})


class Faults(unittest.TestCase):
    """Each fault ends with one line of message and its exit status, never a traceback, and
    leaves a results folder with an earlier series in it as it was."""

    def setUp(self):
        self.folder = temporary_folder(self)
        self.out = self.folder / "out"
        result = run_in_process("--bin", STANDIN, "-o", self.out, "-n", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.before = folder_state(self.out)

    def expect_failure(self, result, message, status=1, prefix=""):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("splitbench-plot: " + prefix), last)
        self.assertIn(message, last)
        self.assertLess(len(last), 600)

    def test_bad_programs(self):
        child = self.folder / "child"
        cases: Dict[str, Tuple[Dict[str, str], str, str]] = {
            "hang": ({"--timeout": "1"}, "run 1/1: ",
                     "standin.py did not finish within 1 s (--timeout); killed it"),
            "flood": ({}, "run 1/1: ", "printed more than 1 MiB on standard output; killed it"),
            "abort": ({}, "run 1/1: ", "was killed by SIGABRT: 'about to abort'"),
            "bad_speedup": ({}, "run 1/1: line 5: ", "Speedup = 9.99 does not follow"),
            "mismatch": ({}, "run 1/1: ", "exited with status 1: 'Problem with algorithm : 12 "
                                          "differences with Original Algorithm.'"),
            "negative": ({}, "no valid run left in the series", ""),
            "no_team": ({}, "run 1/1: line 12: ", "an OpenMP team of 0 threads cannot have run"),
        }
        for mode, (options, prefix, message) in cases.items():
            with self.subTest(mode):
                started = time.monotonic()
                arguments = [item for pair in options.items() for item in pair]
                result = run_in_process("--bin", STANDIN, "-o", self.out, "-n", "1",
                                        *arguments, STANDIN=mode, STANDIN_RUNS="1",
                                        STANDIN_CHILD=str(child))
                self.expect_failure(result, message, prefix=prefix)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(folder_state(self.out), self.before)
        self.assert_gone(int(child.read_text()))

    def test_a_program_judged_by_its_own_exit_though_a_child_holds_its_output(self):
        child = self.folder / "child"
        started = time.monotonic()
        result = run_in_process("--bin", STANDIN, "-o", self.out, "-n", "2",
                                "--timeout", "60", STANDIN="orphan", STANDIN_CHILD=str(child))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLess(time.monotonic() - started, 50)  # not held until the timeout
        self.assert_gone(int(child.read_text()))

    def test_closed_standard_streams_never_cost_the_results(self):
        for stream in ("stdout", "stderr"):
            with self.subTest(stream):
                fresh = self.folder / f"closed-{stream}"
                close = ">&-" if stream == "stdout" else "2>&-"
                result = subprocess.run(
                    f'"{TOOL}" --bin "{STANDIN}" -o "{fresh}" -n 1 {close}', shell=True,
                    stdin=subprocess.DEVNULL, capture_output=True, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue((fresh / "results.json").is_file())

    def test_a_stop_while_the_chart_is_drawn_keeps_and_names_the_figures(self):
        slow = self.folder / "slow-path"
        slow.mkdir()
        marker = self.folder / "drawing"
        fake = slow / "gnuplot"
        fake.write_text(f"#!/bin/sh\ntouch '{marker}'\nexec sleep 1000\n")
        fake.chmod(0o755)
        fresh = self.folder / "fresh"
        tool = subprocess.Popen([str(TOOL), "--bin", str(STANDIN), "-o", str(fresh), "-n", "1"],
                                env=dict(os.environ, PATH=f"{slow}:{os.environ['PATH']}"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        wait_until(marker.exists)
        tool.send_signal(signal.SIGTERM)
        _, stderr = tool.communicate(timeout=30)
        self.assertEqual(tool.returncode, 128 + signal.SIGTERM, stderr)
        self.assertIn("stopped by SIGTERM while finishing: results.json, runs.csv and "
                      f"summary.csv are in {fresh}; --from {fresh} draws the rest again", stderr)
        self.assertEqual(run_in_process("--from", fresh).returncode, 0)

    def assert_gone(self, pid):
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        self.fail(f"process {pid} of the program's group still runs")

    def test_stop_signals_end_the_program_and_write_nothing(self):
        child = self.folder / "child"
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                child.unlink(missing_ok=True)
                tool = subprocess.Popen(
                    [str(TOOL), "--bin", str(STANDIN), "-o", str(self.out), "-n", "1"],
                    env=dict(os.environ, STANDIN="hang", STANDIN_CHILD=str(child)),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True)
                wait_until(lambda: child.exists() and child.read_text())
                tool.send_signal(signum)
                _, stderr = tool.communicate(timeout=30)
                self.assertEqual(tool.returncode, 128 + signum, stderr)
                self.assertIn(f"stopped by {signal.Signals(signum).name}", stderr)
                self.assertNotIn("Traceback", stderr)
                self.assert_gone(int(child.read_text()))
                self.assertEqual(folder_state(self.out), self.before)

    def test_unusable_results_folders_are_found_before_the_first_run(self):
        a_file = self.folder / "file"
        a_file.write_text("x")
        log = self.folder / "log"
        for target, message in ((a_file, "exists and is not a folder"),
                                (a_file / "sub", "Not a directory"),
                                ("/proc/splitbench-test", "cannot write results there")):
            with self.subTest(str(target)):
                result = run_in_process("--bin", STANDIN, "-o", target, "-n", "1",
                                        STANDIN_LOG=str(log))
                self.expect_failure(result, message)
                self.assertFalse(log.exists())

    def test_the_default_folder_works_in_the_tools_own_folder(self):
        tools = self.folder / "bin"
        shutil.copytree(TOOL.parent, tools, ignore=shutil.ignore_patterns("__pycache__"))
        result = run_tool("--bin", STANDIN, "-n", "1", cwd=tools,
                          tool=tools / "splitbench-plot")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((tools / "splitbench-results" / "results.json").is_file())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "mounts a small tmpfs")
    def test_a_full_disk_is_one_message(self):
        disk = self.folder / "disk"
        disk.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40k", "tmpfs", str(disk)],
                          capture_output=True, check=False).returncode != 0:
            self.skipTest("this machine does not let a tmpfs be mounted")
        self.addCleanup(lambda: subprocess.run(["umount", str(disk)], check=False))
        result = run_in_process("--bin", STANDIN, "-o", disk / "out", "-n", "1")
        self.expect_failure(result, f"{disk / 'out'}: cannot write the results: No space "
                                    f"left on device; results.json, runs.csv and summary.csv "
                                    f"are in")
        # The figures fit and were kept; no half-written file or staging folder is left.
        self.assertEqual(sorted(p.name for p in (disk / "out").iterdir()),
                         ["results.json", "runs.csv", "summary.csv"])
        self.assertEqual(run_in_process("--from", disk / "out", "-o", self.folder / "again")
                         .returncode, 0)

    def test_unwritable_standard_output_still_writes_the_files(self):
        fresh = self.folder / "fresh"
        with open("/dev/full", "w") as full:
            result = subprocess.run([str(TOOL), "--bin", str(STANDIN), "-o", str(fresh),
                                     "-n", "1"], stdout=full, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, text=True, check=False)
        self.expect_failure(result, "cannot write to standard output: No space left on device")
        self.assertTrue((fresh / "results.json").is_file())

    def test_without_a_working_gnuplot_no_earlier_chart_stays(self):
        missing = self.folder / "empty-path"
        missing.mkdir()
        broken = self.folder / "broken-path"
        broken.mkdir()
        fake = broken / "gnuplot"
        fake.write_text("#!/bin/sh\necho 'gnuplot: cannot open display' >&2\nexit 1\n")
        fake.chmod(0o755)
        cases = {"missing": (str(missing), "gnuplot not found: install Debian's gnuplot-nox"),
                 "failing": (f"{broken}:{os.environ['PATH']}",
                             "gnuplot failed to draw the PNG chart (gnuplot: cannot open "
                             "display); reinstall Debian's gnuplot-nox")}
        for name, (path, message) in cases.items():
            with self.subTest(name):
                marked = json.loads((self.out / "results.json").read_text())
                marked["context"]["hostname"] = "earlier"
                (self.out / "results.json").write_text(json.dumps(marked))
                result = run_in_process("--bin", STANDIN, "-o", self.out, "-n", "1", PATH=path)
                self.expect_failure(result, message)
                written = {p.name for p in self.out.iterdir()}
                self.assertEqual(written, SERIES_FILES - CHART_FILES)
                # Written again: the mark left in the earlier file is gone.
                self.assertNotIn(b"earlier", folder_state(self.out)["results.json"])
                self.assertIn("No chart", (self.out / "index.html").read_text())


def failing_from(test, run, failure):
    """A program that runs the stand-in until its `run`-th call, which `failure` (shell
    lines) ends instead, unless HEALED is set; it counts its calls in the folder's `calls`."""
    folder = temporary_folder(test)
    path = folder / "program"
    path.write_text(f"""#!/bin/sh
echo x >> '{folder}/calls'
if [ -z "$HEALED" ] && [ "$(wc -l < '{folder}/calls')" -ge {run} ]; then
{failure}
fi
exec '{STANDIN}' "$@"
""")
    path.chmod(0o755)
    return path


class WarmUp(unittest.TestCase):
    def test_warm_ups_run_first_are_kept_nowhere_and_run_again_on_resume(self):
        folder = temporary_folder(self)
        log = folder / "log"
        # Call 1 is the warm-up, calls 2 and 3 the first round, call 4 fails.
        program = failing_from(self, 4, "exit 3")
        out = folder / "out"
        result = run_in_process("--bin", program, "-n", "2", "--teams", "1,2", "--warmup", "1",
                                "-o", out, STANDIN_LOG=str(log))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("warm-up 1/1\n", result.stderr)
        self.assertEqual(log.read_text().split(), ["4", "1", "2"])  # the caller's team of 4
        saved = results_of(out)
        self.assertEqual(len(saved["runs"]), 2)
        self.assertEqual(saved["options"]["warmup"], 1)
        self.assertIn("<dt>warm-up runs before the series (--warmup)</dt><dd>1</dd>",
                      (out / "index.html").read_text())
        resumed = run_in_process("--resume", out, HEALED="1", STANDIN_LOG=str(log))
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        self.assertEqual(log.read_text().split(), ["4", "1", "2", "4", "1", "2"])
        self.assertEqual([(r["series"], r["index"]) for r in results_of(out)["runs"]],
                         [(0, 1), (1, 1), (0, 2), (1, 2)])

    def test_a_failed_warm_up_fails_the_series_before_its_first_run(self):
        out = temporary_folder(self) / "out"
        program = failing_from(self, 1, "echo 'no licence' >&2; exit 3")
        result = run_in_process("--bin", program, "--warmup", "2", "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1],
                         f"splitbench-plot: warm-up 1/2: {program} exited with status 3: "
                         f"'no licence'; nothing is written")
        self.assertFalse(out.exists())


class Prepare(unittest.TestCase):
    def test_the_command_runs_before_every_run_and_its_failure_fails_that_run(self):
        folder = temporary_folder(self)
        log = folder / "log"
        # Each call of the command and each run append to one log, in the order they ran;
        # the command fails from its fourth call on.
        command = (f"echo prepare $OMP_NUM_THREADS >> '{log}'; "
                   f"[ $(grep -c prepare '{log}') -lt 4 ]")
        out = folder / "out"
        result = run_in_process("--bin", STANDIN, "-n", "2", "--teams", "1,2", "--prepare",
                                command, "-o", out, STANDIN_LOG=str(log))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(log.read_text().split("\n")[:-1],
                         ["prepare 1", "1", "prepare 2", "2", "prepare 1", "1", "prepare 2"])
        self.assertIn("the series is incomplete: run 4/4 (OMP_NUM_THREADS=2) failed: --prepare "
                      f"{command!r} exited with status 1: no message", result.stderr)
        saved = results_of(out)
        self.assertEqual((len(saved["runs"]), saved["options"]["prepare"]), (3, command))


class WaitIdle(unittest.TestCase):
    def test_a_run_that_starts_busy_anyway_is_marked(self):
        cpu = max(os.sched_getaffinity(0))
        burner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        self.addCleanup(burner.wait)
        self.addCleanup(burner.kill)
        os.sched_setaffinity(burner.pid, {cpu})
        out = temporary_folder(self) / "out"
        result = run_in_process("--bin", STANDIN, "-n", "2", "--cpus", str(cpu),
                                "--wait-idle", "1.5", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = results_of(out)
        for run in saved["runs"]:
            self.assertGreaterEqual(run["noise"]["waited_seconds"], 1.5)
            self.assertGreaterEqual(run["noise"]["busy_at_start"], 0.5)
        self.assertEqual(saved["options"]["wait_idle"], 1.5)
        self.assertIn("warning: 2 of 2 runs started with other processes keeping over 0.5 "
                      "CPUs busy after waiting 1.5 s for an idle machine (--wait-idle)",
                      result.stderr)


class Stopped(unittest.TestCase):
    """A failed run or a stop signal keeps the runs that finished, says the series is
    incomplete, keeps a non-zero status, and --resume runs what it lacks."""

    def test_a_failed_run_keeps_the_finished_ones_and_resume_completes_them(self):
        program = failing_from(self, 4, "echo 'the program is gone' >&2; exit 127")
        out = temporary_folder(self) / "out"
        result = run_in_process("--bin", program, "-n", "5", "--teams", "1,2", "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("splitbench-plot: the series is incomplete: run 4/10 (OMP_NUM_THREADS=2) "
                      "failed: ", result.stderr)
        self.assertIn("its 3 finished runs are kept (continue it with --resume "
                      f"{out})\n", result.stderr)
        saved = results_of(out)
        self.assertEqual([(r["series"], r["index"]) for r in saved["runs"]],
                         [(0, 1), (1, 1), (0, 2)])
        self.assertTrue(saved["stopped"].startswith("incomplete: run 4/10 "), saved["stopped"])
        self.assertIn("Stopped: incomplete: run 4/10", (out / "index.html").read_text())
        self.assertEqual(run_in_process("--from", out, "-o", out / "again").returncode, 0)

        resumed = run_in_process("--resume", out, HEALED="1")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        saved = results_of(out)
        self.assertEqual(sorted((r["index"], r["series"]) for r in saved["runs"]),
                         [(i, s) for i in range(1, 6) for s in (0, 1)])
        self.assertIsNone(saved["stopped"])
        self.assertEqual(saved["options"]["teams"], [1, 2])
        again = run_in_process("--resume", out)
        self.assertEqual((again.returncode, again.stderr.splitlines()[-1]), (
            1, f"splitbench-plot: {out}/results.json: not a stopped series (it ran every "
               f"round); nothing to resume"))

    def test_a_round_stopped_halfway_is_finished_before_the_rule_is_asked_again(self):
        # As a stop in round 3 of a series with --precision leaves it: rounds 1 and 2
        # whole, part of round 3. The rule, asked before round 3 began, said go on.
        asked, ran = [], []

        class Rounds:
            results = schema.parse(results_document([{1: 1.0, 2: 1.9}] * 2))
            when = "during run 5/8"

            def first_lacking(self):
                return 3

            def started(self, index):
                return index == 3

            def run_round(self, index, rounds, progress):
                ran.append(index)

            def lacking(self):
                return None

        def rule(results, final):
            asked.append(max(ran, default=None))
            return "precision reached"

        options = schema.RunOptions(2, 60.0, 5.0, 4, None, None, None)
        finished = run_rounds(Rounds(), options, rule, Progress(quiet=True))
        self.assertEqual((ran, asked, finished.stopped), ([3], [3], "precision reached"))

    def test_a_stop_signal_keeps_the_finished_runs(self):
        child = temporary_folder(self) / "child"
        program = failing_from(self, 2, f"export STANDIN=hang STANDIN_CHILD='{child}'")
        out = temporary_folder(self) / "out"
        tool = subprocess.Popen([str(TOOL), "--bin", str(program), "-o", str(out), "-n", "3"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        wait_until(lambda: child.exists() and child.read_text())
        tool.send_signal(signal.SIGINT)
        _, stderr = tool.communicate(timeout=60)
        self.assertEqual(tool.returncode, 128 + signal.SIGINT, stderr)
        self.assertIn("the series is incomplete: stopped by SIGINT during run 2/3; its 1 "
                      "finished run is kept", stderr)
        saved = results_of(out)
        self.assertEqual(len(saved["runs"]), 1)
        self.assertEqual(saved["stopped"], "incomplete: stopped by SIGINT during run 2/3")

    @unittest.skipUnless(os.environ.get("SPLITBENCH_PROBE"), "SPLITBENCH_PROBE names no probe")
    def test_stopped_probe_rounds_are_kept_and_resumed(self):
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text(f"""#!/bin/sh
case " $* " in
  *" --round 2 "*) [ -z "$HEALED" ] && {{ echo 'the probe is gone' >&2; exit 127; }} ;;
esac
exec '{os.environ["SPLITBENCH_PROBE"]}' "$@"
""")
        probe.chmod(0o755)
        out = folder / "out"
        result = run_in_process("--explain", "1,2", "-n", "3", "--probe", probe, "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("the series is incomplete: run 2/3 (probe) failed: ", result.stderr)
        saved = results_of(out)
        self.assertEqual([r["index"] for r in saved["probe"]["rounds"]], [1])
        self.assertTrue(saved["stopped"].startswith("incomplete: run 2/3 (probe) failed"))
        resumed = run_in_process("--resume", out, HEALED="1")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        saved = results_of(out)
        self.assertEqual([r["index"] for r in saved["probe"]["rounds"]], [1, 2, 3])
        self.assertIsNone(saved["stopped"])

    def test_a_reason_longer_than_the_file_holds_keeps_the_finished_runs(self):
        # A program at a path of some 4000 characters fails its third run: the reason, its
        # path and message, is cut to what results.json holds, and the two runs are kept.
        folder = temporary_folder(self)
        deep = folder.joinpath(*["d" * 200] * 20)
        deep.mkdir(parents=True)
        program = deep / "program"
        shutil.copy(failing_from(self, 3, "printf '%0300d' 0 >&2; exit 1"), program)
        result = run_in_process("--bin", program, "-n", "5", "-o", folder / "out")
        self.assertEqual(result.returncode, 1, result.stderr)
        results = results_of(folder / "out")
        self.assertEqual(len(results["runs"]), 2)
        self.assertTrue(results["stopped"].startswith("incomplete: run 3/5 failed: "))
        self.assertTrue(results["stopped"].endswith("characters)"), results["stopped"][-80:])
        self.assertLessEqual(len(results["stopped"]), 4096)

    def test_what_cannot_be_resumed_is_one_line(self):
        folder = temporary_folder(self)
        out = folder / "out"
        program = failing_from(self, 2, "exit 3")
        self.assertEqual(run_in_process("--bin", program, "-n", "2", "-o", out).returncode, 1)
        document = results_of(out)
        cases = {
            "another host": (lambda d: d["context"].update(hostname="elsewhere"),
                             "the series ran on elsewhere, not on"),
            "another build": (lambda d: d["programs"][0].update(sha256="0" * 64,
                                                                build_id=None),
                              f"{program}: not the build that ran the stopped series"),
            "a missing program": (lambda d: d["programs"][0].update(path=str(folder / "gone")),
                                  f"{folder}/gone: no such program (it ran the stopped series)"),
            # The caller runs with OMP_NUM_THREADS=4 and no other OpenMP variable.
            "another OpenMP team": (
                lambda d: d["context"].update(omp_environment={"OMP_NUM_THREADS": "2"}),
                "the series ran with OMP_NUM_THREADS=2 (here 4); resume it under the "
                "environment it recorded"),
            "a binding that is not here": (
                lambda d: d["context"]["omp_environment"].update(OMP_PROC_BIND="close"),
                "OMP_PROC_BIND=close (here unset)"),
            "a preloaded library": (lambda d: d["context"].update(ld_preload="/x/lib.so"),
                                    "LD_PRELOAD=/x/lib.so (here unset)"),
            "an option of a newer tool": (lambda d: d["options"].update(colour="red"),
                                          "it records options this tool does not know "
                                          "(colour)"),
        }
        for name, (change, message) in cases.items():
            with self.subTest(name):
                copy = json.loads(json.dumps(document))
                change(copy)
                (out / "results.json").write_text(json.dumps(copy))
                result = run_in_process("--resume", out, HEALED="1")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr.splitlines()[-1])
                self.assertEqual(results_of(out), copy)
        result = run_in_process("--resume", out, "-n", "3")
        self.assertEqual(result.returncode, 2)
        self.assertIn("-n does not go with --resume: it takes every setting from "
                      "DIR/results.json", result.stderr)


if __name__ == "__main__":
    unittest.main()
