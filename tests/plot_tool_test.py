"""Tests of tools/splitbench-plot: its report parser, its summary and real runs of it."""

import csv
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOL = HERE.parent / "tools" / "splitbench-plot"
FIXTURES = HERE / "fixtures"

_loader = SourceFileLoader("splitbench_plot", str(TOOL))
_module_spec = importlib.util.spec_from_loader("splitbench_plot", _loader)
plot = importlib.util.module_from_spec(_module_spec)
_loader.exec_module(plot)


def fixture(name):
    return (FIXTURES / name).read_text()


class ReportParsing(unittest.TestCase):
    def test_clean_report_gives_every_pass_in_order(self):
        report = plot.parse_report(fixture("clean_report.txt"))
        stages = [(p.stage, p.threads) for p in report.passes]
        self.assertEqual(stages, [("sequential_warmup", 1), ("sequential", 1)]
                         + [("threads", t) for t in range(1, 9)] + [("openmp", 4)])
        two_threads = report.passes[3]
        self.assertEqual((two_threads.micros, two_threads.ns_per_element, two_threads.speedup),
                         (441000, 213, 1.99546))
        self.assertEqual(report.passes[1].micros, 880000)
        self.assertEqual(report.openmp_team, 4)

    def test_openmp_warning_gives_the_team_that_ran(self):
        report = plot.parse_report(fixture("openmp_warning_report.txt"))
        self.assertEqual(report.openmp_team, 3)
        self.assertEqual(report.passes[-1].micros, 296000)

    def test_negative_time_is_a_valid_report(self):
        report = plot.parse_report(fixture("negative_time_report.txt"))
        three = report.passes[4]
        self.assertEqual((three.threads, three.micros, three.ns_per_element, three.speedup),
                         (3, -2500, -1, -352.0))

    def test_refused_reports_name_the_line(self):
        clean = fixture("clean_report.txt")
        cases = {
            "mismatch line": (fixture("mismatch_report.txt"),
                              "line 8: a result check failed: 'Problem with algorithm : 12"),
            "truncated": (fixture("truncated_report.txt"), "line 9: expected the line for 6"),
            "empty": ("", "line 1: expected the header"),
            "trailing newline after the prompt": (clean + "\n", "expected the prompt to end"),
            "thread counts out of order": (
                clean.replace("Runtime for 2 threads", "Runtime for 9 threads"),
                "line 5: expected 2 threads, got 9"),
            "inconsistent ns/op": (
                clean.replace("441000us 213ns/op", "441000us 214ns/op"),
                "line 5: 214ns/op does not follow from 441000us"),
            "garbled speedup": (clean.replace("Speedup = 1.99546", "Speedup = fast"),
                                "line 5: expected the line for 2 threads"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(plot.ReportError) as raised:
                    plot.parse_report(text)
                self.assertIn(message, str(raised.exception))


class Summary(unittest.TestCase):
    @staticmethod
    def report(speedup_of_four, openmp_team, openmp_speedup):
        return plot.Report(passes=[
            plot.Pass("sequential", 1, 1000, 0, 1.0),
            plot.Pass("threads", 4, 250, 0, speedup_of_four),
            plot.Pass("openmp", openmp_team, 250, 0, openmp_speedup),
        ])

    def test_median_spread_and_efficiency(self):
        reports = [self.report(3.0, 4, 3.2), self.report(4.0, 4, 3.6), self.report(3.5, 3, 2.9)]
        rows = plot.summarize(reports, cpus=2)
        self.assertEqual([(r["stage"], r["threads"], r["runs"]) for r in rows],
                         [("threads", 4, 3), ("openmp", 3, 1), ("openmp", 4, 2)])
        four = rows[0]
        self.assertEqual((four["median_speedup"], four["min_speedup"], four["max_speedup"]),
                         (3.5, 3.0, 4.0))
        self.assertEqual(four["efficiency"], 3.5 / 2)  # only 2 CPUs to share the work
        self.assertAlmostEqual(rows[2]["median_speedup"], 3.4)
        self.assertAlmostEqual(rows[2]["efficiency"], 3.4 / 2)
        rows = plot.summarize(reports, cpus=15)
        self.assertEqual(rows[0]["efficiency"], 3.5 / 4)

    def test_markdown_table(self):
        rows = plot.summarize([self.report(3.0, 4, 3.2)], cpus=8)
        self.assertEqual(plot.markdown_table(rows).splitlines(), [
            "| stage | threads | runs | median_speedup | min_speedup | max_speedup | efficiency |",
            "|---|---|---|---|---|---|---|",
            "| threads | 4 | 1 | 3 | 3 | 3 | 0.75 |",
            "| openmp | 4 | 1 | 3.2 | 3.2 | 3.2 | 0.8 |",
        ])


BINARY = os.environ.get("SPLITBENCH_BINARY", "")


@unittest.skipUnless(BINARY and Path(BINARY).is_file(), "SPLITBENCH_BINARY names no program")
class EndToEnd(unittest.TestCase):
    def run_tool(self, *arguments, path=None):
        environment = dict(os.environ, OMP_NUM_THREADS="4")
        if path is not None:
            environment["PATH"] = path
        return subprocess.run([sys.executable, str(TOOL), *arguments], capture_output=True,
                              text=True, env=environment, stdin=subprocess.DEVNULL, check=False)

    def setUp(self):
        self.out_dir = Path(tempfile.mkdtemp(prefix="splitbench-plot-test-"))
        self.addCleanup(shutil.rmtree, self.out_dir)

    def read_csv(self, name):
        with open(self.out_dir / name, newline="") as file:
            return list(csv.reader(file))

    def expect_csv_files(self, runs):
        rows = self.read_csv("runs.csv")
        self.assertEqual(rows[0], ["run", "stage", "threads", "micros", "ns_per_element", "speedup"])
        self.assertEqual(len(rows) - 1, runs * 11)  # 2 sequential, 8 threaded, 1 OpenMP pass
        summary = self.read_csv("summary.csv")
        self.assertEqual(summary[0], ["stage", "threads", "runs", "median_speedup", "min_speedup",
                                      "max_speedup", "efficiency"])
        self.assertEqual([row[:3] for row in summary[1:]],
                         [["threads", str(t), str(runs)] for t in range(1, 9)]
                         + [["openmp", "4", str(runs)]])

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_two_runs_give_the_csv_files_and_the_chart(self):
        result = self.run_tool("-n", "2", "-o", str(self.out_dir), "--bin", BINARY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run 1/2 ...", result.stderr)
        self.assertIn("run 2/2 ...", result.stderr)
        self.expect_csv_files(runs=2)
        self.assertTrue(result.stdout.startswith("| stage | threads | runs |"), result.stdout)
        png = (self.out_dir / "speedup.png").read_bytes()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(png), 1000)
        self.assertIn("<svg", (self.out_dir / "speedup.svg").read_text())

    def test_without_gnuplot_the_csv_files_are_still_written(self):
        empty = self.out_dir / "empty-path"
        empty.mkdir()
        result = self.run_tool("-n", "1", "-o", str(self.out_dir), "--bin", BINARY,
                               path=str(empty))
        self.assertEqual(result.returncode, 1)
        self.assertIn("install Debian's gnuplot-nox", result.stderr)
        self.expect_csv_files(runs=1)
        self.assertFalse((self.out_dir / "speedup.png").exists())

    def test_failing_or_foreign_programs_stop_the_tool(self):
        cases = {
            "/bin/false": "run 1: /bin/false exited with status 1",
            "/bin/echo": "run 1: line 1: expected the header, got ''",
            str(self.out_dir / "missing"): "run 1: cannot start",
        }
        for binary, message in cases.items():
            with self.subTest(binary):
                result = self.run_tool("-n", "3", "-o", str(self.out_dir), "--bin", binary)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertIn("nothing is drawn", result.stderr)
                self.assertFalse((self.out_dir / "runs.csv").exists())


if __name__ == "__main__":
    unittest.main()
