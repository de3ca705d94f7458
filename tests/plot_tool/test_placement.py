"""Where the program runs: --cpus and --env reaching each program's process, recorded with it
and counted by a comparison, and the pinned warning for threads confined to fewer CPUs."""

import json
import os
import shutil
import unittest
from pathlib import Path
from typing import Any

from support import (BINARY, STANDIN, run_in_process, run_tool, saved_results,
                     temporary_folder)

USABLE = sorted(os.sched_getaffinity(0))


def places(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines()]


def results_of(folder):
    return json.loads((Path(folder) / "results.json").read_text())


def wrapper(folder, name, body):
    """A shell script that runs the stand-in as `body` says: a program that is a script."""
    script = folder / name
    script.write_text(f"#!/bin/sh\n{body} {STANDIN}\n")
    script.chmod(0o755)
    return script


@unittest.skipUnless(len(USABLE) >= 2, "needs 2 usable CPUs")
class ProgramSettings(unittest.TestCase):
    def test_cpus_and_env_reach_each_program_and_the_comparison_calls_it_unfair(self):
        folder = temporary_folder(self)
        for name in ("a", "b"):
            shutil.copy(STANDIN, folder / name)
        chosen = USABLE[-2:]
        listed = ",".join(map(str, chosen))
        result = run_in_process("--bin", f"a={folder / 'a'}", "--bin", f"b={folder / 'b'}",
                                "--cpus", f"b={listed}", "--env", "b:STANDIN_MARK=only b",
                                "--env", "STANDIN_EVERY=both", "-n", "2", "-o", folder / "out",
                                STANDIN_PLACES=str(folder / "places"))
        self.assertEqual(result.returncode, 0, result.stderr)
        seen: dict[str, list[dict[str, Any]]] = {}
        for place in places(folder / "places"):
            seen.setdefault(place["name"], []).append(place)
        self.assertEqual({name: len(runs) for name, runs in seen.items()}, {"a": 2, "b": 2})
        for place in seen["a"]:
            self.assertEqual(place["cpus"], USABLE)
            self.assertEqual(place["environment"]["STANDIN_EVERY"], "both")
            self.assertNotIn("STANDIN_MARK", place["environment"])
        for place in seen["b"]:
            self.assertEqual(place["cpus"], chosen)
            self.assertEqual(place["environment"]["STANDIN_MARK"], "only b")
        programs = results_of(folder / "out")["programs"]
        # A field added within the schema is written only where it holds a value.
        self.assertEqual([(p.get("cpus"), p["environment"]) for p in programs],
                         [(None, {"STANDIN_EVERY": "both"}),
                          (f"{chosen[0]}-{chosen[1]}" if chosen[1] == chosen[0] + 1 else listed,
                           {"STANDIN_EVERY": "both", "STANDIN_MARK": "only b"})])
        unfair = next(line for line in result.stderr.splitlines() if "differ in" in line)
        self.assertIn("warning: unfair: b and the base a differ in CPUs given (--cpus) "
                      "(all against", unfair)
        self.assertIn("environment given (--env)", unfair)
        page = (folder / "out" / "index.html").read_text()
        self.assertIn("<dt>environment given (--env)</dt><dd>STANDIN_EVERY=both, "
                      "STANDIN_MARK=only b</dd>", page)
        # A program the same on both sides in all that --cpus and --env give is fair.
        again = run_in_process("--bin", f"a={folder / 'a'}", "--bin", f"b={folder / 'b'}",
                               "--cpus", listed, "-n", "1", "-o", folder / "fair")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotIn("differ in", again.stderr)

    def test_usage_errors_name_the_label_or_the_list(self):
        program = str(STANDIN)
        cases = {
            "a label no program has": (["--bin", f"a={program}", "--bin", f"b={program}",
                                        "--cpus", "c=0"], 2,
                                       "--cpus c: no program has that label (the labels: a, b)"),
            "a bad list": (["--bin", program, "--cpus", "0-x"], 2,
                           "argument --cpus: bad CPU list '0-x'"),
            "a range backwards": (["--bin", program, "--cpus", "3-1"], 2, "'3-1' is not a range"),
            "twice for one program": (["--bin", program, "--cpus", "0", "--cpus", "1"], 2,
                                      "--cpus: given twice for every program"),
            "a bad variable": (["--bin", program, "--env", "1X=2"], 2,
                               "bad variable name '1X'"),
            "no value": (["--bin", program, "--env", "NAME"], 2,
                         "'NAME': expected [LABEL:]NAME=VALUE"),
            "a team set twice": (["--bin", program, "--teams", "2", "--env",
                                  "OMP_NUM_THREADS=3"], 2,
                                 "--env OMP_NUM_THREADS does not go with --teams"),
            "not for a comparison": (["--compare", "x", "y", "--cpus", "0"], 2,
                                     "does not go with --compare: it runs nothing"),
            "a bad label of --bin": (["--bin", f"a b={program}"], 2,
                                     "argument --bin: bad label 'a b'"),
            "a CPU this tool may not use": (["--bin", program, "--cpus",
                                             str(USABLE[-1] + 1)], 1,
                                            "are not among the "),
        }
        folder = temporary_folder(self)
        for name, (arguments, status, message) in cases.items():
            with self.subTest(name):
                result = run_in_process(*arguments, "-n", "1", "-o", folder / "out")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.strip().splitlines()[-1])
                self.assertFalse((folder / "out").exists())

    def test_a_script_is_recorded_with_its_interpreter(self):
        folder = temporary_folder(self)
        script = wrapper(folder, "run-it", "exec")
        result = run_in_process("--bin", script, "-n", "1", "-o", folder / "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        program = results_of(folder / "out")["programs"][0]
        self.assertEqual((program["interpreter"], program["build_id"], program["compiler"]),
                         ("/bin/sh", None, None))


@unittest.skipUnless(len(USABLE) >= 2, "needs 2 usable CPUs")
class CpusTakenAway(unittest.TestCase):
    def test_a_cpu_the_tool_may_no_longer_use_fails_the_run_and_resume_goes_on(self):
        folder = temporary_folder(self)
        kept, taken = USABLE[0], USABLE[1]
        # On its second call, the program takes CPU `taken` from the tool that runs it,
        # as a job manager that narrows an allocation would: the next run cannot be put on
        # the CPUs of --cpus.
        program = folder / "program"
        program.write_text(f"""#!/bin/sh
echo x >> '{folder}/calls'
if [ "$(wc -l < '{folder}/calls')" -eq 2 ]; then
  /usr/bin/python3 -c 'import os, sys; os.sched_setaffinity(int(sys.argv[1]), {{{kept}}})' \
    "$PPID"
fi
exec '{STANDIN}'
""")
        program.chmod(0o755)
        out = folder / "out"
        listed = f"{kept},{taken}"
        shown = f"{kept}-{taken}" if taken == kept + 1 else listed
        stopped = run_tool("--bin", program, "--cpus", listed, "-n", "4", "-o", out,
                           STANDIN_PLACES=str(folder / "places"))
        why = (f"run 3/4 failed: cannot start {program} on CPUs {shown} (--cpus): CPU {taken} "
               f"is no longer among the {kept} this tool may use")
        self.assertEqual(stopped.returncode, 1, stopped.stderr)
        self.assertIn(f"splitbench-plot: the series is incomplete: {why}; its 2 finished runs "
                      f"are kept (continue it with --resume {out})\n", stopped.stderr)
        self.assertNotIn("Traceback", stopped.stderr)
        self.assertEqual(results_of(out)["stopped"], f"incomplete: {why}")
        self.assertEqual([run["index"] for run in results_of(out)["runs"]], [1, 2])
        resumed = run_tool("--resume", out, STANDIN_PLACES=str(folder / "places"))
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        saved = results_of(out)
        self.assertEqual(([run["index"] for run in saved["runs"]], saved["stopped"]),
                         ([1, 2, 3, 4], None))
        # The resumed runs are put on the CPUs of --cpus too, as the series recorded them.
        self.assertEqual([place["cpus"] for place in places(folder / "places")],
                         [[kept, taken]] * 4)


@unittest.skipUnless(len(USABLE) >= 2, "needs 2 usable CPUs")
class PinnedRuns(unittest.TestCase):
    def pinned_line(self, result):
        return next((line for line in result.stderr.splitlines() if "could run on only" in line),
                    None)

    @unittest.skipUnless(shutil.which("taskset"), "taskset is not installed")
    def test_a_program_confined_by_taskset_in_a_wrapper(self):
        folder = temporary_folder(self)
        cases = {"in place of the wrapper": "exec taskset -c",
                 "as the wrapper's child": "taskset -c"}
        for name, body in cases.items():
            with self.subTest(name):
                script = wrapper(folder, "pinned", f"{body} {USABLE[0]}")
                out = folder / name
                result = run_in_process("--bin", script, "-n", "2", "-o", out,
                                        STANDIN_SLEEP="0.3", STANDIN_SHARED="1")
                self.assertEqual(result.returncode, 0, result.stderr)
                line = self.pinned_line(result)
                self.assertIsNotNone(line, result.stderr)
                self.assertIn(f"only 1 CPU of the {len(USABLE)} CPUs it was given, in 2 of 2 "
                              f"runs", line)
                self.assertIn("taskset or numactl in a wrapper script", line)
                self.assertEqual([run["noise"]["narrowest_cpus"]
                                  for run in results_of(out)["runs"]], [1, 1])
        # The same wrapper without taskset: no warning, and the full width recorded.
        free = wrapper(folder, "free", "exec")
        result = run_in_process("--bin", free, "-n", "1", "-o", folder / "free-out",
                                STANDIN_SLEEP="0.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(self.pinned_line(result))
        self.assertEqual(results_of(folder / "free-out")["runs"][0]["noise"]["narrowest_cpus"],
                         len(USABLE))

    @unittest.skipUnless(BINARY and Path(BINARY).is_file(), "SPLITBENCH_BINARY names no program")
    def test_the_real_program_under_omp_proc_bind(self):
        folder = temporary_folder(self)
        result = run_tool("--bin", BINARY, "-n", "1", "-o", folder / "out",
                          OMP_PROC_BIND="close")
        self.assertEqual(result.returncode, 0, result.stderr)
        line = self.pinned_line(result)
        saved = results_of(folder / "out")
        narrowest = saved["runs"][0]["noise"]["narrowest_cpus"]
        fastest = max(p["speedup"] for p in saved["runs"][0]["passes"]
                      if p["stage"] == "threads")
        if fastest > 1.1 * narrowest:
            # The runtime bound its own threads only (LLVM's does so): the std::thread
            # passes scaled past the narrowest set, and no run was pinned.
            self.assertIsNone(line, result.stderr)
            return
        self.assertIsNotNone(line, result.stderr)
        self.assertIn("OMP_PROC_BIND=close is set", line)

    def test_a_saved_file_from_before_the_samples_still_loads(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", [{1: 1.0, 2: 1.9}] * 3)
        result = run_in_process("--from", folder / "saved", "-o", folder / "again")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(self.pinned_line(result))
        again = results_of(folder / "again")
        # Fields added within the schema stay out of a file that had none of them.
        self.assertFalse(any("narrowest_cpus" in run["noise"] for run in again["runs"]))
        self.assertFalse(any("cpus" in p for p in again["programs"]))


if __name__ == "__main__":
    unittest.main()
