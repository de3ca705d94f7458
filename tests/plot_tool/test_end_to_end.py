"""The tool on the real program, as a user runs it."""

import csv
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

from support import BINARY, run_tool, temporary_folder
from splitbench_plot import VERSION

PROBE = os.environ.get("SPLITBENCH_PROBE", "")


@unittest.skipUnless(BINARY and Path(BINARY).is_file(), "SPLITBENCH_BINARY names no program")
class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.out = temporary_folder(self) / "out"

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_two_runs_give_every_file(self):
        result = run_tool("-n", "2", "-o", self.out, "--bin", BINARY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run 2/2: ", result.stderr)
        with open(self.out / "runs.csv", newline="") as file:
            rows = list(csv.reader(file))
        self.assertEqual(rows[0], ["run", "stage", "threads", "micros", "ns_per_element",
                                   "speedup"])
        self.assertEqual(len(rows) - 1, 2 * 11)  # 2 sequential, 8 threaded, 1 OpenMP pass
        with open(self.out / "summary.csv", newline="") as file:
            summary = list(csv.reader(file))
        self.assertEqual([row[:3] for row in summary[1:]],
                         [["sequential", "1", "2"]]
                         + [["threads", str(t), "2"] for t in range(1, 9)]
                         + [["openmp", "4", "2"]])
        results = json.loads((self.out / "results.json").read_text())
        self.assertEqual(results["programs"][0]["path"], BINARY)
        self.assertRegex(results["programs"][0]["compiler"] or "", "GCC|clang")
        self.assertEqual(results["context"]["omp_environment"]["OMP_NUM_THREADS"], "4")
        self.assertTrue(all(run["valid"] for run in results["runs"]))
        for run in results["runs"]:
            self.assertGreaterEqual(run["noise"]["involuntary_switches"], 0)
            self.assertGreaterEqual(run["noise"]["other_busy_cpus"], 0)
        self.assertEqual(results["model"]["fits"], {})  # two runs are too few to project from
        if results["context"]["effective_cpus"] >= 5:
            self.assertIn("Model: std::thread: no model: it needs 5 runs or more behind every "
                          "point, and has 2 (-n)", result.stdout)
        else:
            self.assertIn("Model: std::thread: no model: it needs 5 thread counts",
                          result.stdout)
        self.assertRegex(results["programs"][0]["build_id"], r"^[0-9a-f]{40}$")
        self.assertEqual((self.out / "speedup.png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        self.assertIn("<svg", (self.out / "index.html").read_text())

    @unittest.skipUnless(shutil.which("taskset") and len(os.sched_getaffinity(0)) >= 2,
                         "needs taskset and 2 CPUs")
    def test_two_cpus_make_the_larger_counts_oversubscribed(self):
        result = run_tool("-n", "1", "-o", self.out, "--bin", BINARY,
                          prefix=("taskset", "-c", "0,1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        results = json.loads((self.out / "results.json").read_text())
        self.assertEqual(results["context"]["usable_cpus"], 2)
        found = {w["code"]: w["text"] for w in results["warnings"]}
        self.assertIn("Thread counts 3-8 exceed the 2 CPUs", found["oversubscribed"])
        eight = next(r for r in results["summary"] if r["threads"] == 8)
        self.assertAlmostEqual(eight["efficiency"], eight["median_speedup"] / 2)
        self.assertIn("thread counts 3-8 are above the 2 usable CPUs",
                      result.stdout)

    @unittest.skipUnless(PROBE, "SPLITBENCH_PROBE names no built probe")
    def test_version_is_the_projects(self):
        # The build takes its version from the package: the tool and the built probe agree.
        result = run_tool("--version")
        self.assertEqual(result.stdout.strip(), f"splitbench-plot {VERSION}")
        probe = subprocess.run([PROBE, "--version"], capture_output=True, text=True,
                               timeout=60, check=False)
        self.assertEqual(probe.stdout.strip(), f"splitbench-probe {VERSION}")


if __name__ == "__main__":
    unittest.main()
