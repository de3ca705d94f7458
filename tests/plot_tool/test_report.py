"""The report grammar: what a report gives, and every report the tool refuses."""

import unittest

from support import fixture
from splitbench_plot.collect.report import ReportError, parse_report


class ReportParsing(unittest.TestCase):
    def test_clean_report_gives_every_pass_in_order(self):
        report = parse_report(fixture("clean_report.txt"))
        stages = [(p.stage, p.threads) for p in report.passes]
        self.assertEqual(stages, [("sequential_warmup", 1), ("sequential", 1)]
                         + [("threads", t) for t in range(1, 9)] + [("openmp", 4)])
        two_threads = report.passes[3]
        self.assertEqual((two_threads.micros, two_threads.ns_per_element, two_threads.speedup),
                         (441000, 213, 1.99546))
        self.assertEqual(report.passes[1].micros, 880000)
        self.assertEqual(report.openmp_team, 4)
        self.assertIsNone(report.invalid_reason)

    def test_openmp_warning_gives_the_team_that_ran(self):
        report = parse_report(fixture("openmp_warning_report.txt"))
        self.assertEqual(report.openmp_team, 3)
        self.assertEqual(report.passes[-1].micros, 296000)

    def test_a_pass_that_took_no_time_parses_but_marks_the_run_invalid(self):
        report = parse_report(fixture("negative_time_report.txt"))
        three = report.passes[4]
        self.assertEqual((three.threads, three.micros, three.ns_per_element, three.speedup),
                         (3, -2500, -1, -352.0))
        self.assertIn("the 3-thread pass took -2500 us", report.invalid_reason or "")
        zero = fixture("clean_report.txt").replace(
            "Runtime for OpenMP with 4 threads: 225000us 109ns/op - Speedup = 3.91111",
            "Runtime for OpenMP with 4 threads: 0us 0ns/op - Speedup = inf")
        report = parse_report(zero)
        self.assertIsNone(report.passes[-1].speedup)  # inf, which JSON cannot hold
        self.assertIn("the OpenMP pass took 0 us", report.invalid_reason or "")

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
            "speedup that does not follow from the times": (
                clean.replace("Speedup = 1.99546", "Speedup = 1.99547"),
                "line 5: Speedup = 1.99547 does not follow from 441000us and the sequential "
                "880000us"),
            "infinite speedup of a timed pass": (
                clean.replace("Speedup = 3.91111", "Speedup = inf"),
                "line 12: Speedup = inf does not follow"),
            "an OpenMP team of no threads": (
                clean.replace("Runtime for OpenMP", "OpenMP used 0 threads (expected 4 threads) "
                              "...\nRuntime for OpenMP"),
                "line 12: an OpenMP team of 0 threads cannot have run a pass"),
            "a flood on one line is quoted short": (
                clean.replace("Runtime for 1 threads", "x" * 100000 + "Runtime for 1 threads"),
                "(cut at 200 of 100061 characters)"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(ReportError) as raised:
                    parse_report(text)
                self.assertIn(message, str(raised.exception))
                self.assertLess(len(str(raised.exception)), 400)


if __name__ == "__main__":
    unittest.main()
