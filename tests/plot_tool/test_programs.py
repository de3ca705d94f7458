"""Several programs in one folder: alternating rounds, redraws, picking one program, --label,
--precision, and what a comparison says about its inputs."""

import csv
import html
import json
import math
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

from support import (FIXTURES, STANDIN, folder_state, results_document, run_in_process, run_tool,
                     saved_results, svg_texts, temporary_folder)
from splitbench_plot.cli import parse_settings
from splitbench_plot.collect.series import round_order
from splitbench_plot.present.manifest import names
from splitbench_plot.present.output_dir import and_list
from splitbench_plot.present.programs_view import ProgramsView
from splitbench_plot.present.series_view import SeriesView
from splitbench_plot.results.schema import Series
from splitbench_plot.modes.compare import comparison_inputs
from splitbench_plot.modes.mode import ProgramsMode

BASE = [4.00, 4.02, 3.98, 4.01, 3.99]


def copies(folder, *names):
    """Copies of the stand-in under `names`, each a program of its own to the tool."""
    for name in names:
        shutil.copy(STANDIN, folder / name)
    return [f"{name}={folder / name}" for name in names]


def results_of(folder):
    return json.loads((Path(folder) / "results.json").read_text())


def compare_lines(folder, kind="scaling"):
    """compare.csv's lines of one answer."""
    with open(Path(folder) / "compare.csv", newline="") as file:
        return [line for line in csv.DictReader(file) if line["kind"] == kind]


def drifting(rounds, shift, seed):
    """Two programs' speedups over `rounds` rounds in which the machine drifts from 10%
    slow to 10% fast; the second program's scaled by `shift`."""
    rng = np.random.default_rng(seed)
    drift = [0.9 + 0.2 * r / (rounds - 1) for r in range(rounds)]
    return [[{t: t * 0.97 * d * factor * math.exp(rng.normal(0, 0.003)) for t in (1, 2, 4, 8)}
             for d in drift] for factor in (1.0, shift)]


def save_interleaved(folder, base, other):
    """One folder of two programs, a and b, measured in the same rounds."""
    document = results_document(base)
    document["programs"] = [dict(document["programs"][0], label=label, sha256=label * 64)
                            for label in ("a", "b")]
    document["series"] = [{"label": "", "environment": {}, "program": p} for p in (0, 1)]
    second = results_document(other)["runs"]
    document["runs"] = [dict(run, series=series) for pair in zip(document["runs"], second)
                        for series, run in enumerate(pair)]
    Path(folder).mkdir(parents=True, exist_ok=True)
    (Path(folder) / "results.json").write_text(json.dumps(document))


class Rounds(unittest.TestCase):
    def test_each_round_runs_the_programs_in_the_order_drawn_from_its_seed(self):
        for programs in (("a", "b"), ("a", "b", "c")):
            with self.subTest(programs=programs):
                folder = temporary_folder(self)
                result = run_in_process(*[f"--bin={given}" for given in copies(folder, *programs)],
                                        "-n", "3", "-o", folder / "out",
                                        STANDIN_ORDER=str(folder / "order"))
                self.assertEqual(result.returncode, 0, result.stderr)
                ran = (folder / "order").read_text().split()
                seed = results_of(folder / "out")["round_seed"]
                self.assertIsInstance(seed, int)
                order = [results_of(folder / "out")["series"][i]["program"]
                         for r in range(1, 4)
                         for i in round_order(r, [Series("", {}, p)
                                                  for p in range(len(programs))],
                                              len(programs), seed)]
                self.assertEqual(ran, [programs[p] for p in order])
                # A new seed each measurement.
                again = run_in_process(*[f"--bin={given}" for given in copies(folder, *programs)],
                                       "-n", "1", "-o", folder / "again")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertNotEqual(results_of(folder / "again")["round_seed"], seed)
                self.assertEqual(round_order(2, [Series("", {}, p) for p in range(3)], 3, None),
                                 [1, 2, 0])  # a file without a seed: the next program first
                results = results_of(folder / "out")
                self.assertEqual([(p["label"], Path(p["path"]).name) for p in
                                  results["programs"]], [(p, p) for p in programs])
                self.assertEqual([s["program"] for s in results["series"]],
                                 list(range(len(programs))))
                self.assertEqual([results["series"][r["series"]]["program"] for r in
                                  results["runs"]], ["abc".index(p) for p in ran])
                for other in programs[1:]:
                    self.assertIn(f"| {other} | scaling | overall | 0 | 3/3 |", result.stdout)
                # Each program's runs are numbered on their own, by the progress line as by
                # runs.csv and the warnings, in the order they ran.
                shown = re.findall(r"^run (\d+)/(\d+) \((\w)\):", result.stderr, re.M)
                seen = {p: 0 for p in programs}
                expected = []
                for p in ran:
                    seen[p] += 1
                    expected.append((str(seen[p]), "3", p))
                self.assertEqual(shown, expected)
                with open(folder / "out" / "runs.csv", newline="") as file:
                    numbered = {(row["program"], row["run"]) for row in csv.DictReader(file)}
                self.assertEqual(numbered, {(p, str(n)) for p in programs for n in (1, 2, 3)})
                with open(folder / "out" / "compare.csv", newline="") as file:
                    self.assertEqual({row["result"] for row in csv.DictReader(file)},
                                     set(programs[1:]))


class OneFolder(unittest.TestCase):
    folder: Path
    two: Path

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="splitbench-plot-test-"))
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.two = cls.folder / "two"
        result = run_in_process(*[f"--bin={given}" for given in copies(cls.folder, "a", "b")],
                                "-n", "5", "-o", cls.two, STANDIN="noisy")
        assert result.returncode == 0, result.stderr

    def test_from_redraws_every_file_byte_for_byte(self):
        again = self.folder / "again"
        result = run_in_process("--from", self.two, "-o", again)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(folder_state(again), folder_state(self.two))
        self.assertIn("| b | scaling | overall |", result.stdout)

    def test_compare_picks_one_program_by_its_label(self):
        result = run_in_process("--compare", f"{self.two}:a", f"{self.two}:b",
                                "-o", self.folder / "picked")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.folder / "picked" / "compare.csv").read_bytes(),
                         (self.two / "compare.csv").read_bytes())
        one = self.folder / "one"
        saved_results(one, [{1: 1.0, 2: 1.9}] * 5)
        # Each names what can be given after the colon, or the folder alone.
        cases = [(f"{self.two}:c", "two: holds no program 'c' (it holds a, b)"),
                 (f"{one}:x", f"one: holds no program 'x' (its one program has no label: "
                              f"give {one} alone)")]
        for wrong, message in cases:
            with self.subTest(wrong):
                result = run_in_process("--compare", f"{self.two}:a", wrong,
                                        "-o", self.folder / "none")
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse((self.folder / "none").exists())


class PairedRounds(unittest.TestCase):
    def test_a_drifting_machine_cancels_within_rounds(self):
        cases = {
            # name: (shift of b, verdict in one folder, verdict as two folders)
            "the same program": (1.0, "no change", "no change"),
            "b 3% slower": (0.97, "slower", "no change"),
        }
        for name, (shift, paired_verdict, apart_verdict) in cases.items():
            with self.subTest(name):
                folder = temporary_folder(self)
                base, other = drifting(10, shift, seed=4)
                save_interleaved(folder / "one", base, other)
                result = run_in_process("--from", folder / "one", "-o", folder / "redrawn")
                self.assertEqual(result.returncode, 0, result.stderr)
                overall = compare_lines(folder / "redrawn")[0]
                self.assertEqual((overall["design"], overall["arrangements"], overall["exact"]),
                                 ("paired rounds", "1024", "yes"))
                self.assertEqual(overall["verdict"], paired_verdict)
                saved_results(folder / "base", base)
                # Measured at another time: another start in its context.
                saved_results(folder / "other", other, sha="b" * 64,
                              started="2026-12-21T08:00:00+00:00")
                result = run_in_process("--compare", folder / "base", folder / "other",
                                        "-o", folder / "apart")
                self.assertEqual(result.returncode, 0, result.stderr)
                overall = compare_lines(folder / "apart")[0]
                self.assertEqual((overall["design"], overall["arrangements"], overall["exact"]),
                                 ("whole runs, measured apart", "10000", "no"))
                self.assertEqual(overall["verdict"], apart_verdict)

    def test_the_paired_change_and_its_interval_are_of_the_rounds_ratios(self):
        folder = temporary_folder(self)
        base, other = drifting(10, 0.97, seed=5)
        save_interleaved(folder / "one", base, other)
        self.assertEqual(run_in_process("--from", folder / "one", "-o", folder / "out")
                         .returncode, 0)
        four = [line for line in compare_lines(folder / "out")
                if (line["stage"], line["threads"]) == ("threads", "4")][0]
        ratios = sorted(o[4] / b[4] for b, o in zip(base, other))
        self.assertAlmostEqual(float(four["change_pct"]),
                               ((ratios[4] * ratios[5]) ** 0.5 - 1) * 100, places=2)
        # The drift spreads each side by 20%; the rounds' ratios by well under 1%.
        self.assertLess(float(four["change_high_pct"]) - float(four["change_low_pct"]), 1.0)
        self.assertLess(float(four["change_low_pct"]), float(four["change_pct"]))


class DataFirst(unittest.TestCase):
    def test_what_draws_a_chart_again_is_what_made_the_folder(self):
        folder = temporary_folder(self)
        for name, sha in (("base", "a"), ("other", "b")):
            saved_results(folder / name, [{1: 1.0, 2: 1.98, 4: 3.9}] * 5, sha=sha * 64)
        no_gnuplot = temporary_folder(self)
        (no_gnuplot / "python3").symlink_to("/usr/bin/python3")
        result = run_in_process("--compare", folder / "base", folder / "other", "-o",
                                folder / "cmp", PATH=str(no_gnuplot))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"are in {folder / 'cmp'}: the same --compare draws the charts again",
                      result.stderr)

    def test_a_comparison_that_fails_keeps_the_runs_for_from(self):
        folder = temporary_folder(self)
        out = folder / "out"
        with mock.patch("splitbench_plot.analyse.comparison_stats.compare_runs",
                        side_effect=MemoryError):
            result = run_in_process(*[f"--bin={given}" for given in copies(folder, "a", "b")],
                                    "-n", "3", "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        # Every file of either view but the records, each once, in the order of the views.
        kept = {"results.json", "runs.csv"}
        missing = [name for name in dict.fromkeys(names(SeriesView.outputs)
                                                  + names(ProgramsView.outputs))
                   if name not in kept]
        self.assertIn(f"{and_list(missing)} not made: --from {out} draws them again",
                      result.stderr)
        self.assertIn(f"out of memory (a limit such as ulimit -v?); results.json and runs.csv "
                      f"are in {out}", result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["results.json", "runs.csv"])
        self.assertEqual(len(results_of(out)["runs"]), 6)
        again = run_in_process("--from", out, "-o", folder / "again")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual((folder / "again" / "runs.csv").read_bytes(),
                         (out / "runs.csv").read_bytes())
        self.assertTrue((folder / "again" / "compare.csv").is_file())


class Bounds(unittest.TestCase):
    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_thousands_of_runs_a_side_are_compared_in_bounded_memory(self):
        # All 9999 splits of 2 x 2000 runs of 4 rows at once would be 4 x 9999 x 4000 values,
        # 1.3 GB; in batches the whole comparison fits in 600 MB of address space.
        folder = temporary_folder(self)
        rng = np.random.default_rng(9)
        for name, scale, sha in (("base", 1.0, "a"), ("other", 0.97, "b")):
            saved_results(folder / name, [{t: t * scale * math.exp(rng.normal(0, 0.03))
                                           for t in (1, 2, 4, 8)} for _ in range(2000)],
                          sha=sha * 64)
        result = run_tool("--compare", folder / "base", folder / "other", "-o", folder / "cmp",
                          prefix=("prlimit", "--as=600000000"))
        self.assertEqual(result.returncode, 0, result.stderr)
        overall = compare_lines(folder / "cmp")[0]
        self.assertEqual((overall["base_runs"], overall["runs"], overall["verdict"]),
                         ("2000", "2000", "slower"))


class Cells(unittest.TestCase):
    def test_the_table_and_the_page_show_what_compare_csv_holds(self):
        folder = temporary_folder(self)
        rng = np.random.default_rng(6)
        base = [{t: t * math.exp(rng.normal(0, 0.02)) for t in (1, 2, 4, 8)} for _ in range(8)]
        other = [{t: t * (0.97 if t < 8 else 1.0) * math.exp(rng.normal(0, 0.02))
                  for t in (1, 2, 4, 8)} for _ in range(8)]
        saved_results(folder / "base", base)
        saved_results(folder / "other", other, sha="b" * 64)
        result = run_in_process("--compare", folder / "base", folder / "other",
                                "-o", folder / "cmp")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = compare_lines(folder / "cmp", "speed") + compare_lines(folder / "cmp")
        # The fixture has lines whose adjusted p differs from their own.
        self.assertTrue(any(float(line["p_adjusted"]) > 1.5 * float(line["p_value"])
                            for line in lines))
        rows = [[cell.strip() for cell in row.strip().strip("|").split("|")]
                for row in result.stdout.splitlines() if row.startswith("| ")]
        head, table = rows[0], [row for row in rows if row[0] == "other"]
        page = (folder / "cmp" / "compare.html").read_text()
        header = re.search(r"<thead><tr>(.*?)</tr></thead>", page)
        assert header is not None
        columns = [re.sub(r"<[^>]+>", "", c) for c in re.findall(r"<th[^>]*>(.*?)</th>",
                                                                 header[1])]
        cells = [[html.unescape(re.sub(r"<[^>]+>", "", c))
                  for c in re.findall(r"<td[^>]*>(.*?)</td>", row)]
                 for row in re.findall(r"<tr[^>]*>(<td.*?)</tr>", page)]
        self.assertEqual((len(table), len(cells)), (len(lines), len(lines)))
        # The table's name of each figure and the files'.
        in_file = {"p_value": "p_value", "p_adjusted": "p_adjusted", "change": "change_pct",
                   "change_low": "change_low_pct", "change_high": "change_high_pct"}
        for line, shown, page_row in zip(lines, table, cells):
            with self.subTest(stage=line["stage"], threads=line["threads"]):
                by_column = dict(zip(head, shown))
                on_page = dict(zip(columns, page_row))
                # compare.csv keeps 4 digits, the table 3 (2 decimals for a change).
                for key, file_key in in_file.items():
                    value = float(line[file_key])
                    self.assertAlmostEqual(float(by_column[key].rstrip("%")), value,
                                           delta=max(abs(value) * 0.006, 0.0051))
                    self.assertEqual(on_page[key], by_column[key])
                for key in ("verdict", "where"):
                    self.assertEqual((by_column[key], on_page[key]), (line[key], line[key]))
                runs = f"{line['base_runs']}/{line['runs']}"
                self.assertEqual((by_column["runs"], on_page["runs"]), (runs, runs))
                # The design in words, from the file's design and count of arrangements.
                self.assertEqual(on_page["design"], by_column["design"])
                if line["design"]:
                    counted = int(line["arrangements"]) - (line["exact"] == "no")
                    self.assertTrue(by_column["design"].startswith(
                        f"{line['design']}: {'all ' if line['exact'] == 'yes' else ''}"
                        f"{counted} "), by_column["design"])
                else:
                    self.assertEqual((by_column["design"], line["arrangements"],
                                      line["exact"]), ("", "", ""))


class ComparisonChart(unittest.TestCase):
    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_long_titles_are_listed_under_the_plot_and_cover_no_point(self):
        folder = temporary_folder(self)
        names = ["gcc-12-release-lto-with-a-long-name", "clang-14-release-lto-with-a-long-name",
                 "clang-15-release-lto-pgo-with-a-long-name"]
        for number, name in enumerate(names):
            saved_results(folder / name, [{t: v * t / 4 for t in range(1, 9)} for v in BASE],
                          sha=f"{number}" * 64, cpu="AMD EPYC 7763 64-Core Processor")
        result = run_in_process("--compare", *(folder / name for name in names),
                                "-o", folder / "cmp")
        self.assertEqual(result.returncode, 0, result.stderr)
        texts = svg_texts(folder / "cmp" / "compare.svg")
        box = re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"',
                        (folder / "cmp" / "compare.svg").read_text())
        assert box is not None
        width, height = float(box[1]), float(box[2])
        axis = next(y for x, y, _, words in texts if words == "threads")
        legend = [(x, y, anchor, words) for x, y, anchor, words in texts
                  if "(median, min-max)" in words or words.startswith("ideal:")]
        footnote = [y for x, y, _, words in texts if words.startswith("base ")
                    or any(words.startswith(f"{name}: AMD") for name in names)]
        self.assertEqual((len(legend), len(footnote)), (1 + len(names), 1 + len(names)))
        for x, y, anchor, words in legend:
            with self.subTest(words):
                # Below the axis's label, so that no point is under it; above the footnote.
                self.assertGreater(y, axis)
                self.assertLess(y, min(footnote))
                # Whole: it starts inside the picture and, at a generous 7 px a character
                # of the 12 px font, ends inside it.
                self.assertEqual(anchor, "start")
                self.assertGreaterEqual(x, 0)
                self.assertLessEqual(x + 7 * len(words), width)
        self.assertLess(max(footnote), height)


class Labels(unittest.TestCase):
    def test_label_names_the_program_in_the_file_its_page_and_a_comparison(self):
        folder = temporary_folder(self)
        result = run_in_process("--bin", STANDIN, "--label", "mine", "-n", "5",
                                "-o", folder / "run")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(results_of(folder / "run")["programs"][0]["label"], "mine")
        self.assertIn("<dt>program mine</dt>", (folder / "run" / "index.html").read_text())
        saved_results(folder / "base", [{t: v * t / 4 for t in range(1, 9)} for v in BASE])
        result = run_in_process("--compare", folder / "base", folder / "run", "-o", folder / "cmp")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("| mine | scaling | overall |", result.stdout)
        self.assertIn("splitbench comparison: base vs mine",
                      (folder / "cmp" / "compare.html").read_text())

    def test_inputs_that_share_a_name_are_each_shown_by_their_folder(self):
        folder = temporary_folder(self)
        runs = [{t: v * t / 4 for t in range(1, 9)} for v in BASE]
        inputs = {"x": "mine", "y": "mine", "p/run": "", "q/run": ""}
        for index, (name, label) in enumerate(inputs.items()):
            saved_results(folder / name, runs, label=label, sha=str(index) * 64)
        shown, _ = comparison_inputs([folder / name for name in inputs])
        self.assertEqual(shown, [f"{folder / 'x'}:mine", f"{folder / 'y'}:mine",
                                 str(folder / "p/run"), str(folder / "q/run")])

    def test_unnamed_programs_take_letters_that_no_named_one_has(self):
        cases = {"a label B given": (["B=" + str(STANDIN), str(STANDIN)], ["B", "A"]),
                 "more than 26": ([str(STANDIN)] * 28, [chr(ord("A") + i) for i in range(26)]
                                  + ["AA", "AB"])}
        for name, (bins, labels) in cases.items():
            with self.subTest(name):
                argv = [option for given in bins for option in ("--bin", given)]
                mode = parse_settings(argv)
                assert isinstance(mode, ProgramsMode)
                self.assertEqual([label for label, _ in mode.run.programs], labels)


class Precision(unittest.TestCase):
    def test_rounds_go_on_until_every_program_is_tight(self):
        cases = {
            "both steady": (("steady", "steady2"), "precision reached", 6),
            "one noisy": (("steady", "noisy"), "max runs (widest interval", 8),
        }
        for name, (programs, stopped, rounds) in cases.items():
            with self.subTest(name):
                folder = temporary_folder(self)
                shutil.copy(STANDIN, folder / programs[0])
                shutil.copy(STANDIN, folder / programs[1])
                result = run_in_process("--bin", folder / programs[0],
                                        "--bin", folder / programs[1], "-n", "3",
                                        "--precision", "1", "--max-runs", "8",
                                        "-o", folder / "out", STANDIN="by_name")
                self.assertEqual(result.returncode, 0, result.stderr)
                results = results_of(folder / "out")
                self.assertTrue(results["stopped"].startswith(stopped), results["stopped"])
                per_program = [sum(results["series"][r["series"]]["program"] == index
                                   for r in results["runs"]) for index in (0, 1)]
                self.assertEqual(per_program, [rounds, rounds])


class Inputs(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self)

    def compare(self, **other):
        saved_results(self.folder / "base", [{2: v / 2, 4: v} for v in BASE], team=8)
        saved_results(self.folder / "other", [{2: v / 2, 4: v} for v in BASE], sha="b" * 64,
                      **other)
        result = run_in_process("--compare", self.folder / "base", self.folder / "other",
                                "-o", self.folder / "cmp")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result, (self.folder / "cmp" / "compare.html").read_text()

    def test_each_inputs_own_warnings_are_listed_under_its_name(self):
        result, page = self.compare(team=8, busy_at_start=3.5)
        warnings = [line for line in result.stderr.splitlines() if "warning:" in line]
        self.assertEqual(len(warnings), 1, result.stderr)
        self.assertIn("warning: other: load: Other processes kept 3.5 CPUs busy just before "
                      "the first run", warnings[0])
        self.assertIn("<strong>other: load</strong>: Other processes kept 3.5 CPUs", page)
        self.assertNotIn("No warnings", page)
        result, page = self.compare(team=8)
        self.assertNotIn("warning:", result.stderr)
        self.assertIn("No warnings: the results come from the same CPU model", page)

    def test_a_row_on_one_side_only_is_named(self):
        result, page = self.compare(team=15)
        line = ("openmp: base has a team of 8, other of 15: not compared; run both with the "
                "same OMP_NUM_THREADS or --teams")
        self.assertIn(f"splitbench-plot: {line}\n", result.stderr)
        self.assertIn(f"<li>{line}</li>", page)
        with open(self.folder / "cmp" / "compare.csv", newline="") as file:
            self.assertEqual({row["stage"] for row in csv.DictReader(file)
                              if row["kind"] == "scaling"}, {"overall", "threads"})

    def test_teams_one_side_lacks_are_named_by_the_side_that_has_them(self):
        # OMP_NUM_THREADS=4: the plain series runs a team of 4, as one of the teams does.
        series: dict[str, list[str]] = {"plain": [], "teams": ["--teams", "2,4,9"]}
        for name, arguments in series.items():
            measured = run_in_process("--bin", STANDIN, "-n", "1", *arguments,
                                      "-o", self.folder / name)
            self.assertEqual(measured.returncode, 0, measured.stderr)
        line = ("openmp: teams has teams of 2, 9, which plain lacks: not compared; run both "
                "with the same OMP_NUM_THREADS or --teams")
        for order in (["plain", "teams"], ["teams", "plain"]):
            with self.subTest(base=order[0]):
                out = self.folder / f"cmp-{order[0]}"
                result = run_in_process("--compare", *[self.folder / n for n in order],
                                        "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"splitbench-plot: {line}\n", result.stderr)
                document = json.loads((out / "compare.json").read_text())
                self.assertEqual(document["not_compared"], [line])


class TwoAnswers(unittest.TestCase):
    def test_a_slower_build_and_one_that_scales_worse_through_the_command_line(self):
        # name: (b's STANDIN_SLOWER, the headline, the line --fail-on-slower says)
        cases = {
            "every pass 10% longer, the sequential ones too": (
                "1.1", "b: 1.10× slower (1.10× … 1.10×) in every pass; scaling: no change",
                "--fail-on-slower: b: 1.10× slower (1.10× … 1.10×) in every pass"),
            "the passes from 6 threads up 30% longer": (
                "1.3@6", "b: speed: slower from 6 threads up: 1.30×; scales worse from 6 "
                         "threads up: -23.1%",
                "--fail-on-slower: b: speed: slower from 6 threads up: 1.30×; scales worse "
                "from 6 threads up: -23.1%"),
        }
        for name, (slower, headline, guard) in cases.items():
            with self.subTest(name):
                folder = temporary_folder(self)
                result = run_in_process(*[f"--bin={given}" for given in copies(folder, "a", "b")],
                                        "-n", "6", "-o", folder / "out", "--fail-on-slower",
                                        f"--env=b:STANDIN_SLOWER={slower}")
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(result.stdout.splitlines()[0], headline)
                self.assertIn(f"splitbench-plot: {guard}\n", result.stderr)
                self.assertIn(f"<li>{html.escape(headline)}</li>",
                              (folder / "out" / "index.html").read_text())
                speed = compare_lines(folder / "out", "speed")
                self.assertEqual(speed[0]["verdict"], "slower")
                self.assertTrue(all(line["design"] == "" for line in speed[1:]))
                again = run_in_process("--compare", f"{folder / 'out'}:a", f"{folder / 'out'}:b",
                                       "-o", folder / "cmp", "--fail-on-slower")
                # Two programs of one folder: paired as they ran, the same answers.
                self.assertEqual(again.returncode, 3, again.stderr)
                self.assertEqual(again.stdout.splitlines()[0], headline)
                self.assertIn(f"splitbench-plot: {guard}\n", again.stderr)
        # Not asked to fail, the same runs exit 0; --threshold above the change holds it back.
        folder = temporary_folder(self)
        given = [f"--bin={one}" for one in copies(folder, "a", "b")]
        quiet = run_in_process(*given, "-n", "6", "-o", folder / "out",
                               "--env=b:STANDIN_SLOWER=1.1")
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        held = run_in_process(*given, "-n", "6", "-o", folder / "held", "--fail-on-slower",
                              "--threshold", "15", "--env=b:STANDIN_SLOWER=1.1")
        self.assertEqual(held.returncode, 0, held.stderr)
        self.assertEqual(held.stdout.splitlines()[0], "b: speed: no change; scaling: no change")


class Guard(unittest.TestCase):
    def test_the_guard_acts_on_what_the_family_could_find(self):
        # Two folders of 5 rounds of stand-ins whose passes share one noise factor a run:
        # the rows from 3 threads up 9% lower, wholly apart, each with its twin of the other
        # answer just as far out (they are decided, exit 3); and a change the pooled lines
        # alone call faster while no row could have been found changed alone beside the
        # others, one of them 22% longer (not passed: exit 1).
        cases = {
            "guard-twin-rows": (3, "--fail-on-slower: d: scales worse from 3 threads up"),
            "guard-faster-pooled": (1, "d: speed: 9 of 10 rows could not have been found "
                                       "changed alone beside the others"),
        }
        for name, (status, line) in cases.items():
            with self.subTest(name):
                out = temporary_folder(self) / "out"
                result = run_in_process("--from", FIXTURES / name, "-o", out,
                                        "--fail-on-slower")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(line, result.stderr)
                rows = compare_lines(out)
                if status == 3:
                    self.assertFalse(any(row["verdict"] == "too few runs"
                                         and float(row["p_adjusted"]) < 0.05 for row in rows))


if __name__ == "__main__":
    unittest.main()
