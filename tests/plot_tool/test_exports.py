"""The CSV files of a series: each column a reader can use without results.json."""

import csv
import json
import math
import os
import re
import shutil
import unittest
from pathlib import Path

import numpy as np

from support import STANDIN, results_document, run_in_process, saved_results, temporary_folder
from splitbench_plot.analyse.loss import LossRow, LossSplit
from splitbench_plot.analyse.summary import SummaryRow
from splitbench_plot.present import comparison_files, explain_view, tables
from splitbench_plot.present.series_view import SeriesView
from splitbench_plot.present.strip_chart import SPREAD, strip_points
from splitbench_plot.results import schema
from splitbench_plot.stages import BY_KEY


STEADY = [{1: 1.0, 2: 1.98, 4: 3.9}] * 5


def rows_of(path: Path) -> list[dict[str, str]]:
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


class Exports(unittest.TestCase):
    def test_the_team_of_each_run_and_the_interval_of_each_median(self):
        folder = temporary_folder(self)
        copy = folder / "b"
        shutil.copy(STANDIN, copy)
        cases = {
            "teams": (["--bin", STANDIN, "--teams", "2,3", "-n", "6"], ["run", "team"]),
            "one series": (["--bin", STANDIN, "-n", "6"], ["run", "stage"]),
            "two programs": (["--bin", STANDIN, "--bin", copy, "-n", "6"],
                             ["program", "run", "stage"]),
        }
        for name, (arguments, head) in cases.items():
            with self.subTest(name):
                out = folder / name.replace(" ", "-")
                result = run_in_process(*arguments, "-o", out, STANDIN="noisy")
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out / "runs.csv", newline="") as file:
                    self.assertEqual(next(csv.reader(file))[:len(head)], head)
                runs = rows_of(out / "runs.csv")
                if name == "teams":
                    # The OpenMP pass of each run has the run's team as its threads.
                    openmp = {(row["run"], row["team"], row["threads"]) for row in runs
                              if row["stage"] == "openmp"}
                    self.assertEqual({team for _, team, _ in openmp}, {"2", "3"})
                    self.assertTrue(all(team == threads for _, team, threads in openmp))
                summary = rows_of(out / "summary.csv")
                # The sequential pass first, with its time alone; then every parallel point
                # with its speedup and its time, each median inside its interval.
                self.assertEqual((summary[0]["stage"], summary[0]["median_speedup"]),
                                 ("sequential", ""))
                self.assertGreater(len(summary), 1)
                for row in summary:
                    columns = [("ns_ci_low", "median_ns", "ns_ci_high")]
                    if row["stage"] != "sequential":
                        columns.append(("ci_low", "median_speedup", "ci_high"))
                    for names in columns:
                        low, median, high = (float(row[c]) for c in names)
                        self.assertLessEqual(low, median)
                        self.assertLessEqual(median, high)
                    self.assertGreaterEqual(float(row["ci_level"]), 0.95)  # 6 runs: 96.9%


class SignedZeros(unittest.TestCase):
    """No CSV file holds -0, and a printed figure that rounds to zero carries no sign."""

    def test_every_writer_of_figures(self):
        loss = explain_view.loss_line(LossRow("threads", None, 4, 3, 4.0, -0.0, LossSplit(
            4.0, None, -0.0, 0.0, -0.0, -1e-12, -0.0, 0.25)))
        comparison = [-0.0, -1e-07, -0.0, 0.5, 0.5]  # change_pct ... p_adjusted
        shown = explain_view.for_reading(loss)
        summary = SummaryRow("threads", 4, 5, 3.5, 3.0, 4.0, -0.0, -0.0, 4.0, 0.95)
        # (what writes it, the cells it writes, the cells expected)
        cases = {
            "loss.csv": (explain_view.for_file(loss),
                         ["threads", "", "4", "3", "4", "", "4", "0", "0", "0", "0",
                          "-1e-12", "0", "0.25"]),
            "the loss table": ([shown[c] for c in explain_view.LOSS_COLUMNS],
                               ["threads", "", "4", "3", "4.000", "", "4.000", "0.000",
                                "0.000", "0.000", "0.000", "0.000", "0.000", "0.250"]),
            "compare.csv": ([comparison_files.csv_cell(v) for v in comparison],
                            ["0", "-1e-07", "0", "0.5", "0.5"]),
            "compare.csv's medians": ([comparison_files.csv_cell(v) for v in (-0.0, 3.5)],
                                      ["0", "3.5"]),
            "summary.csv and fleet.csv": (
                [tables.cell(getattr(summary, c)) for c in tables.SUMMARY_FILE_COLUMNS],
                ["threads", "4", "5", "3.5", "3", "4", "0", "0", "4", "0.95"]),
        }
        for name, (written, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(written, expected)


def same_figure(in_csv: str, in_json: object) -> bool:
    """A cell of compare.csv and the value compare.json holds for it: a figure to 4
    significant digits, a yes or no, nothing for null."""
    if in_json is None:
        return in_csv == ""
    if isinstance(in_json, bool):
        return in_csv == ("yes" if in_json else "no")
    if isinstance(in_json, int):
        return in_csv == str(in_json)
    if isinstance(in_json, float):
        return math.isclose(float(in_csv), in_json, rel_tol=5e-4, abs_tol=1e-12)
    return in_csv == in_json


class ComparisonFiles(unittest.TestCase):
    def test_compare_json_holds_the_lines_of_compare_csv(self):
        folder = temporary_folder(self)
        rng = np.random.default_rng(3)
        base = [{t: t * math.exp(rng.normal(0, 0.02)) for t in (1, 2, 4)} for _ in range(6)]
        slower = [{t: t * 0.95 * math.exp(rng.normal(0, 0.02)) for t in (1, 2, 4, 8)}
                  for _ in range(7)]
        saved_results(folder / "base", base)
        # A row only one side has, another CPU (unfair) and too few runs to decide.
        saved_results(folder / "slower", slower, sha="b" * 64, cpu="Other CPU")
        saved_results(folder / "few", base[:3], sha="c" * 64)
        copy = folder / "b"
        shutil.copy(STANDIN, copy)
        cases = {
            "folders": (["--compare", folder / "base", folder / "slower", folder / "few"],
                        "cmp", "compare.html", 2),
            "programs in rounds": (["--bin", f"a={STANDIN}", "--bin", f"b={copy}", "-n", "5"],
                                   "programs", "index.html", 1),
        }
        for name, (arguments, out_name, page_name, results) in cases.items():
            with self.subTest(name):
                out = folder / out_name
                result = run_in_process(*arguments, "-o", out, STANDIN="steady")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = rows_of(out / "compare.csv")
                with open(out / "compare.csv", newline="") as file:
                    header = next(csv.reader(file))
                document = json.loads((out / "compare.json").read_text())
                self.assertEqual(len(document["lines"]), len(lines))
                # An overall line per answer (speed, scaling) of each result.
                self.assertEqual(sum(line["stage"] == "overall" for line in document["lines"]),
                                 2 * results)
                self.assertEqual([h["result"] for h in document["headlines"]],
                                 sorted({line["result"] for line in document["lines"]},
                                        key=[line["result"] for line in lines].index))
                for in_csv, in_json in zip(lines, document["lines"]):
                    with self.subTest(stage=in_json["stage"], threads=in_json["threads"],
                                      result=in_json["result"]):
                        self.assertEqual(list(in_json), header)
                        # An empty text is null, as for a figure not known.
                        self.assertNotIn("", in_json.values())
                        for column in header:
                            self.assertTrue(same_figure(in_csv[column], in_json[column]),
                                            f"{column}: {in_csv[column]!r} in compare.csv, "
                                            f"{in_json[column]!r} in compare.json")
                        # Counts are numbers, not "5/8".
                        self.assertIsInstance(in_json["base_runs"], int)
                        self.assertIsInstance(in_json["runs"], int)
                self.assertIn("compare.json", result.stderr.splitlines()[-1])
                self.assertIn('<a href="compare.json">', (out / page_name).read_text())
        document = json.loads((folder / "cmp" / "compare.json").read_text())
        by_line = {(line["result"], line["stage"], line["threads"]): line
                   for line in document["lines"] if line["kind"] == "scaling"}
        overall = by_line[("slower", "overall", 3)]
        self.assertEqual((overall["base_runs"], overall["runs"]), (6, 7))
        self.assertEqual((overall["design"], overall["arrangements"], overall["exact"]),
                         ("whole runs, measured apart", math.comb(13, 6), True))
        self.assertEqual(overall["verdict"], "slower")
        self.assertIsNone(by_line[("slower", "threads", 1)]["design"])
        self.assertLess(overall["change_low_pct"], overall["change_pct"])
        self.assertLess(overall["change_pct"], -3)
        self.assertEqual(by_line[("few", "overall", 0)]["verdict"], "too few runs")
        self.assertEqual(by_line[("few", "threads", 4)]["verdict"], "too few runs")
        self.assertEqual(len(document["not_compared"]), 1)
        self.assertIn("slower", document["not_compared"][0])
        self.assertIn(("unfair", None), [(w["code"], w["result"]) for w in document["warnings"]])
        self.assertEqual((document["base"], document["threshold_pct"]), ("base", 2.0))


# A number as a spreadsheet reads one, and what a spreadsheet takes a text to begin a
# formula with.
NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
FORMULA = ("=", "+", "-", "@", "\t", "\r")


class OutsideTexts(unittest.TestCase):
    """Texts from outside (folder names, labels, host names, CPU models) in the files."""

    def test_compared_names_that_read_alike_only_as_escapes_are_told_apart(self):
        folder = temporary_folder(self)
        saved_results(folder / "base", STEADY)
        byte, escape = folder / os.fsdecode(b"odd\xff"), folder / "odd\\xff"
        saved_results(byte, STEADY, sha="b" * 64)
        saved_results(escape, STEADY, sha="c" * 64)
        out = folder / "cmp"
        result = run_in_process("--compare", folder / "base", byte, escape, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = [f"{folder}/odd\\xff", f"{folder}/odd\\xff#2"]
        document = json.loads((out / "compare.json").read_text("utf-8"))
        self.assertEqual([h["result"] for h in document["headlines"]], names)
        self.assertEqual(sorted({line["result"] for line in document["lines"]}), names)
        self.assertEqual(sorted({row["result"] for row in rows_of(out / "compare.csv")}), names)

    def test_a_text_cell_that_a_spreadsheet_would_run_is_inert(self):
        folder = temporary_folder(self)
        formula = '=HYPERLINK("x.example","y")'
        cpu = "=cmd|' /C calc'!A0"
        saved_results(folder / "cmp-in" / "base", STEADY)
        saved_results(folder / "cmp-in" / formula, [{1: 1.0, 2: 1.8, 4: 3.5}] * 5,
                      sha="b" * 64)
        for index, (name, eight) in enumerate([("=1+2", 7.0), ("@SUM(A1)", 7.05),
                                               ("\tplain", 6.95), ("-x", 5.9)]):
            saved_results(folder / "fleet" / name, [{2: 1.95, 4: 3.8, 8: eight * f}
                                                    for f in (0.995, 1.0, 1.005)],
                          cpu=cpu, hostname=f"+host{index}")
        copy = folder / "copy"
        shutil.copy(STANDIN, copy)
        cases = {
            "a compared folder's name": (
                ["--compare", folder / "cmp-in" / "base", folder / "cmp-in" / formula,
                 "-o", folder / "cmp"], folder / "cmp", {"compare.csv": [formula]}),
            "a fleet's folders, host names and CPU model": (
                ["--fleet", folder / "fleet"], folder / "fleet",
                {"fleet.csv": ["=1+2", "@SUM(A1)", "\tplain", "-x", "+host0", cpu]}),
            "the labels of several programs": (
                [f"--bin=-2+3={STANDIN}", f"--bin=+A={copy}", "-n", "2",
                 "-o", folder / "programs"], folder / "programs",
                {"runs.csv": ["-2+3", "+A"], "compare.csv": ["+A"]}),
        }
        for name, (arguments, out, planted) in cases.items():
            with self.subTest(name):
                result = run_in_process(*arguments)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                negative = []
                for file_name in sorted(p.name for p in out.glob("*.csv")):
                    with open(out / file_name, newline="", encoding="utf-8") as file:
                        cells = [cell for row in list(csv.reader(file))[1:] for cell in row]
                    for text in planted.get(file_name, []):
                        self.assertTrue("'" + text in cells,
                                        f"{file_name}: {text!r} is not a cell made inert")
                    running = [cell for cell in cells if cell.startswith(FORMULA)
                               and not NUMBER.fullmatch(cell)]
                    self.assertEqual(running, [], file_name)
                    negative += [cell for cell in cells if NUMBER.fullmatch(cell)
                                 and float(cell) < 0]
                self.assertTrue(set(planted) <= {p.name for p in out.glob("*.csv")})
                if name != "the labels of several programs":  # too few runs for a change
                    self.assertTrue(negative, "a negative number is left a number")


class StripChart(unittest.TestCase):
    def test_every_valid_run_is_a_point_beside_its_thread_count(self):
        speedups = [{1: 1.0, 2: 1.9 + run / 100, 4: 3.0 + run} for run in range(5)]
        document = results_document(speedups, team=4)
        document["runs"][2]["valid"] = False
        document["runs"][2]["reason"] = "clock"
        points = strip_points(schema.parse(document))
        self.assertEqual(sorted(points), ["openmp", "threads"])
        self.assertEqual(len(points["threads"]), 4 * 3)  # the invalid run left out
        self.assertEqual(len(points["openmp"]), 4)
        at_four = sorted((x, y) for x, y in points["threads"] if round(x) == 4)
        self.assertEqual([y for _, y in at_four], [3.0, 4.0, 6.0, 7.0])  # in the order run
        self.assertAlmostEqual(at_four[-1][0] - at_four[0][0], SPREAD)
        # The OpenMP points keep their stage's shift, as on the speedup chart.
        xs = [x for x, _ in points["openmp"]]
        self.assertAlmostEqual(sum(xs) / len(xs), 4 + BY_KEY["openmp"].shift)

    def test_a_series_writes_it_and_shows_it(self):
        folder = temporary_folder(self)
        result = run_in_process("--bin", STANDIN, "-n", "3", "-o", folder / "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((folder / "out" / "runs.png").read_bytes().startswith(b"\x89PNG"))
        page = (folder / "out" / "index.html").read_text()
        self.assertIn("<h2>Every run</h2>", page)
        # Each chart drawn at the page's width and narrow, for a phone's.
        self.assertEqual(page.count('<div class="chart both">'), len(SeriesView.charts))
        self.assertEqual(page.count("<svg"), 2 * len(SeriesView.charts))
        self.assertIn('<a href="runs.svg">runs.svg</a>', page)


if __name__ == "__main__":
    unittest.main()
