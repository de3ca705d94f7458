"""The report grammar: what a report gives, and every report the tool refuses."""

import os
import subprocess
import unittest

from support import FIXTURES, STANDIN, fixture
from splitbench_plot.collect.report import (HEADER, MISMATCH, PROMPT, TEAM_WARNING, ReportError,
                                            parse_report)
from splitbench_plot.stages import STAGES


def off_grammar(text):
    """The lines of a report that are neither a stage's line in the stage table nor one of
    the report's other lines."""
    patterns = [stage.pattern for stage in STAGES] + [HEADER, TEAM_WARNING, MISMATCH]
    return [line for line in text.split("\n") if line not in ("", PROMPT)
            and not any(p.fullmatch(line) for p in patterns)]


def standin_report(mode, **environment):
    """What the stand-in prints in this mode, started as the tool starts a program."""
    env = dict(os.environ, STANDIN=mode, OMP_NUM_THREADS="4")
    env.update(environment)
    for name in ("STANDIN_LOG", "STANDIN_ORDER"):
        env.pop(name, None)
    done = subprocess.run([str(STANDIN)], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=60, check=False)
    return done.stdout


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
            "a time beyond any pass": (
                clean.replace("880000us 426ns/op", "10000000000000000000us 426ns/op"),
                "line 3: a time of 10000000000000000000: not -4611686018427387904 to "
                "4611686018427387904"),
            "digits of another script": (
                clean.replace("Runtime for 2 threads", "Runtime for \u0662 threads"),
                "line 5: expected the line for 2 threads"),
            "a time in fullwidth digits": (
                clean.replace("441000us", "\uff14\uff14\uff11000us"),
                "line 5: expected the line for 2 threads"),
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


class Grammar(unittest.TestCase):
    """The fixtures and the stand-in write the lines of the stage table, so that a change to
    a stage's line shows here rather than as a test of something else."""

    def test_every_fixture_line_is_a_line_of_the_grammar(self):
        reports = sorted(FIXTURES.glob("*_report.txt"))
        self.assertTrue(reports)
        for path in reports:
            with self.subTest(path.name):
                self.assertEqual(off_grammar(path.read_text()), [])

    def test_the_standin_writes_the_grammar_in_every_mode(self):
        cases: dict[str, tuple[dict[str, str], bool]] = {
            "steady": ({}, True),
            "noisy": ({}, True),
            "another team": ({"OMP_NUM_THREADS": "3"}, True),
            "bad_speedup": ({}, False),
            "mismatch": ({}, False),
            "negative": ({"STANDIN_RUNS": "1"}, True),
            "no_team": ({}, False),
        }
        for name, (environment, parses) in cases.items():
            with self.subTest(name):
                mode = "steady" if name == "another team" else name
                text = standin_report(mode, **environment)
                self.assertEqual(off_grammar(text), [])
                if parses:
                    report = parse_report(text)
                    self.assertEqual([p.stage for p in report.passes[:3]],
                                     [s.key for s in STAGES[:3]])
                    self.assertEqual(report.passes[-1].stage, STAGES[-1].key)
                else:
                    with self.assertRaises(ReportError):
                        parse_report(text)


if __name__ == "__main__":
    unittest.main()
