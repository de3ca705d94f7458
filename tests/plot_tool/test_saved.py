"""Views of saved results: the comparison and its verdicts, and the HTML pages."""

import csv
import json
import unittest
from html.parser import HTMLParser

from support import run_in_process, saved_results, temporary_folder
from splitbench_plot.present.comparison_files import FILE_COLUMNS
from splitbench_plot.present.comparison_view import COLUMNS, ComparisonView, for_reading
from splitbench_plot.present.manifest import names

BASE = [4.00, 4.02, 3.98, 4.01, 3.99]


def runs(values, threads=(2, 4)):
    """Per-run speedups: the values for 4 threads, half of them for 2."""
    return [{t: v * t / 4 for t in threads} for v in values]


class Comparison(unittest.TestCase):
    def setUp(self):
        self.folder = temporary_folder(self)
        saved_results(self.folder / "base", runs(BASE))

    def compare(self, other_values, *options, **context):
        # Another build's runs; the same data of the same build would be a copy of the base.
        context.setdefault("sha", "e" * 64)
        saved_results(self.folder / "other", runs(other_values), **context)
        return run_in_process("--compare", self.folder / "base", self.folder / "other",
                              "-o", self.folder / "cmp", *options)

    def verdicts(self):
        with open(self.folder / "cmp" / "compare.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual(list(rows[0]), FILE_COLUMNS)
        return {(r["stage"], int(r["threads"])): r for r in rows if r["kind"] == "scaling"}

    def test_verdicts(self):
        cases = {
            "clear slowdown": ([3.60, 3.62, 3.58, 3.61, 3.59], "slower", 3),
            "the same data": (BASE, "no change", 0),
            "a change below the threshold": ([v * 0.99 for v in BASE], "no change", 0),
            "two runs": ([3.0, 3.1], "too few runs", 1),  # a guard that decided nothing
            "ties within each side": ([4.4] * 5, "faster", 0),
        }
        for name, (values, verdict, status) in cases.items():
            with self.subTest(name):
                result = self.compare(values, "--fail-on-slower")
                self.assertEqual(result.returncode, status, result.stderr)
                rows = self.verdicts()
                self.assertEqual({r["verdict"] for r in rows.values()}, {verdict})
                self.assertIn("| other | scaling | threads | 4 |", result.stdout)
        self.assertEqual(self.compare([3.6] * 5).returncode, 0)  # slower, but not asked to fail
        saved_results(self.folder / "other", [{8: 7.0}] * 5)  # shares no thread count
        nothing = run_in_process("--compare", self.folder / "base", self.folder / "other",
                                 "-o", self.folder / "cmp", "--fail-on-slower")
        self.assertEqual(nothing.returncode, 1, nothing.stderr)
        self.assertIn("nothing to compare", nothing.stderr)
        # One OTHER passing does not pass the guard for another that was not judged.
        saved_results(self.folder / "other", runs(BASE), sha="b" * 64)
        saved_results(self.folder / "few", runs([3.0, 3.1]), sha="c" * 64)
        partly = run_in_process("--compare", self.folder / "base", self.folder / "other",
                                self.folder / "few", "-o", self.folder / "cmp", "--fail-on-slower")
        self.assertEqual(partly.returncode, 1, partly.stderr)
        self.assertIn("few: no row has 5 runs a side: nothing decided", partly.stderr)

    def test_nothing_decided_is_said_once(self):
        result = self.compare([3.0, 3.1])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.count("nothing decided"), 1, result.stderr)
        self.assertIn("splitbench-plot: no row has 5 runs a side: nothing decided (-n)\n",
                      result.stderr)

    def test_change_and_p_value(self):
        self.compare([3.60, 3.62, 3.58, 3.61, 3.59])
        rows = self.verdicts()
        self.assertEqual(list(rows), [("overall", 2), ("threads", 2), ("threads", 4)])
        four = rows[("threads", 4)]
        self.assertAlmostEqual(float(four["change_pct"]), (3.60 / 4.00 - 1) * 100, places=2)
        self.assertAlmostEqual(float(four["p_value"]), 0.00794, places=4)  # exact, 5 vs 5
        # Three lines in the family, each at the smallest p of 5 runs a side: no split but
        # the real one and its mirror reaches any of them, so maxT leaves them there.
        self.assertAlmostEqual(float(four["p_adjusted"]), 0.00794, places=4)
        self.assertLess(float(four["change_low_pct"]), float(four["change_pct"]))
        self.assertGreaterEqual(float(four["change_high_pct"]), float(four["change_pct"]))
        self.assertEqual((four["base_runs"], four["runs"]), ("5", "5"))
        self.assertEqual(float(four["base_median"]), 4.0)
        self.assertEqual(rows[("overall", 2)]["verdict"], "slower")

    def test_a_change_that_rounds_to_zero_shows_no_sign_of_its_own(self):
        # (change, change_low, change_high) and how the table and the page show them
        cases = [((-1e-9, -0.004, 0.5), ["0.00%", "0.00%", "+0.50%"]),
                 ((-0.3, -2.5, -1e-07), ["-0.30%", "-2.50%", "0.00%"]),
                 ((0.0, -0.0, 0.004), ["0.00%", "0.00%", "0.00%"]),
                 ((-0.006, -12.0, 0.006), ["-0.01%", "-12.00%", "+0.01%"]),
                 ((None, float("nan"), float("inf")), ["", "", ""])]
        for changes, expected in cases:
            with self.subTest(changes):
                line = dict.fromkeys(COLUMNS, None)
                line.update(zip(("change", "change_low", "change_high"), changes))
                shown = for_reading(line)
                self.assertEqual([shown[k] for k in ("change", "change_low", "change_high")],
                                 expected)

    def test_contexts_that_make_it_unfair_and_the_same_program(self):
        result = self.compare(BASE, cpu="Other CPU", effective=4, omp={"OMP_PROC_BIND": "true"},
                              sha="a" * 64)
        self.assertIn("differ in CPU model (Test CPU against Other CPU); effective CPUs "
                      "(8 against 4); OpenMP settings", result.stderr)
        self.assertIn("ran the same program as the base", result.stderr)
        result = self.compare(BASE, sha="b" * 64)
        self.assertNotIn("warning", result.stderr)
        self.assertEqual({p.name for p in (self.folder / "cmp").iterdir()},
                         set(names(ComparisonView.outputs)))

    def test_unreadable_results(self):
        (self.folder / "empty").mkdir()
        saved_results(self.folder / "new", runs(BASE), schema=4)
        (self.folder / "bad").mkdir()
        (self.folder / "bad" / "results.json").write_text("{")
        cases = {"missing": "no such folder", "empty": "no results file here",
                 "new": "results of schema 4", "bad": "not valid JSON"}
        for name, message in cases.items():
            with self.subTest(name):
                result = run_in_process("--compare", self.folder / "base", self.folder / name,
                                        "-o", self.folder / "cmp")
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse((self.folder / "cmp").exists())


class PageChecker(HTMLParser):
    """Collects what a self-contained page must not have, and checks that tags close."""

    VOID = {"meta", "br", "wbr", "img", "input", "link", "hr", "path", "circle", "rect", "use",
            "line", "polyline", "polygon", "stop", "image"}

    def __init__(self):
        super().__init__()
        self.stack, self.outside, self.tags = [], [], set()

    def handle_starttag(self, tag, attributes):
        self.tags.add(tag)
        for name, value in attributes:
            if name in ("src", "href", "xlink:href") and value and ":" in value.split("/")[0]:
                self.outside.append(value)
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attributes):
        self.tags.add(tag)
        for name, value in attributes:
            if name in ("src", "href", "xlink:href") and value and ":" in value.split("/")[0]:
                self.outside.append(value)

    def handle_endtag(self, tag):
        if tag in self.VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            raise AssertionError(f"</{tag}> closes {self.stack[-1:]}")
        self.stack.pop()


class Pages(unittest.TestCase):
    HOSTILE = '<script>alert(1)</script> & "CPU"'

    def check_page(self, path):
        text = path.read_text()
        checker = PageChecker()
        checker.feed(text)
        checker.close()
        self.assertEqual(checker.stack, [])
        self.assertEqual(checker.outside, [])
        self.assertFalse(checker.tags & {"script", "link", "iframe", "img", "object"},
                         checker.tags)
        self.assertNotIn("url(", text)
        self.assertNotIn(self.HOSTILE, text)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt; &amp;", text)
        self.assertIn("<svg", text)
        return text

    def test_series_and_comparison_pages(self):
        folder = temporary_folder(self)
        # Backquotes would make gnuplot run the command, were the title not quoted safely.
        hostile = f"{self.HOSTILE} `touch {folder / 'ran'}` '"
        saved_results(folder / "a", runs(BASE, threads=(1, 2, 4)), cpu=hostile)
        result = run_in_process("--from", folder / "a")
        self.assertEqual(result.returncode, 0, result.stderr)
        page = self.check_page(folder / "a" / "index.html")
        for text in ("No warnings", "ci_level", "std::thread: no model: it needs 5",
                     'href="results.json"', 'name="viewport"'):
            self.assertIn(text, page)
        saved_results(folder / "b", runs([3.6] * 5, threads=(1, 2, 4)), cpu=hostile,
                      sha="c" * 64)
        (folder / "b" / "results.json").write_text(
            (folder / "b" / "results.json").read_text().replace('"busy_at_start": 0.0',
                                                                '"busy_at_start": 3.5'))
        self.assertEqual(run_in_process("--from", folder / "b").returncode, 0)
        self.assertIn("Warnings (1)", (folder / "b" / "index.html").read_text())
        self.assertEqual(run_in_process("--compare", folder / "a", folder / "b",
                                        "-o", folder / "c").returncode, 0)
        page = self.check_page(folder / "c" / "compare.html")
        self.assertIn('<tr class="slower">', page)
        self.assertFalse((folder / "ran").exists())
        self.assertIn("`touch", (folder / "a" / "speedup.svg").read_text())

    def test_a_newer_tools_context_fields_are_kept_and_shown(self):
        folder = temporary_folder(self)
        newer = {"power_profile": self.HOSTILE, "numa": [{"node": 0, "cpus": "0-7"}],
                 "isolated": None, "turbo_ratio": 1.25}
        saved = saved_results(folder / "a", runs(BASE, threads=(1, 2, 4)), schema=3,
                              probe_version=None, **newer)
        saved["probe"] = None
        saved["options"] = {"runs": 5, "timeout": 600.0, "precision": None, "max_runs": None,
                            "teams": None, "explain": None, "schedule": None,
                            "warmups": 2, "host": "spoofed\x1b[2J"}
        (folder / "a" / "results.json").write_text(json.dumps(saved))
        result = run_in_process("--from", folder / "a", "-o", folder / "b")
        self.assertEqual(result.returncode, 0, result.stderr)
        written = json.loads((folder / "b" / "results.json").read_text())
        self.assertEqual(written["context"], saved["context"])
        self.assertEqual(written["options"], saved["options"])
        page = self.check_page(folder / "b" / "index.html")
        newer = page[page.index("<p>Written by a newer splitbench-plot"):]
        self.assertIn("<dt>host</dt><dd>spoofed\\x1b[2J</dd>", newer)
        self.assertIn("<dt>warmups</dt><dd>2</dd>", newer)
        for shown in ("<dt>power_profile</dt><dd>&lt;script&gt;",
                      "<dt>numa</dt><dd>[{&quot;node&quot;: 0, &quot;cpus&quot;: "
                      "&quot;0-7&quot;}]</dd>",
                      "<dt>isolated</dt><dd>not known</dd>",
                      "<dt>turbo_ratio</dt><dd>1.25</dd>"):
            self.assertIn(shown, page)
        # Drawn again from the redrawn folder, the file stays as it is.
        first = (folder / "b" / "results.json").read_bytes()
        self.assertEqual(run_in_process("--from", folder / "b").returncode, 0)
        self.assertEqual((folder / "b" / "results.json").read_bytes(), first)


if __name__ == "__main__":
    unittest.main()
