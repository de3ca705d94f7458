"""--history: results over commits and days as one series, with its changes of level found,
placed, sized and given their likely causes."""

import csv
import datetime
import io
import json
import shutil
import time
import unittest
from pathlib import Path

import numpy as np

from support import results_document, run_in_process, run_tool, temporary_folder
from splitbench_plot.limits import ELEMENT_COUNT
from splitbench_plot.present.history_view import HistoryView
from splitbench_plot.present.manifest import names

SEQUENTIAL = 880_000  # microseconds
SPEEDUPS = {1: 1.0, 2: 1.98, 3: 2.9, 4: 3.8, 5: 4.6, 6: 5.4, 7: 6.1, 8: 6.7}


def session(rng, slower=1.0, loss_from=None, runs=5, scatter=0.01, **context):
    """One session's results: every pass `slower` times the base, the session shifted as a
    whole by `scatter` and each run by a tenth of it; with `loss_from`, the speedups from
    that thread count up 10% lower."""
    shift = slower * float(np.exp(rng.normal(0, scatter)))
    speedups = []
    for _ in range(runs):
        speedups.append({t: s * (0.9 if loss_from and t >= loss_from else 1.0)
                         * float(np.exp(rng.normal(0, scatter / 10)))
                         for t, s in SPEEDUPS.items()})
    document = results_document(speedups, team=4, **context)
    for run in document["runs"]:
        sequential = round(SEQUENTIAL * shift * float(np.exp(rng.normal(0, scatter / 10))))
        for one in run["passes"]:
            micros = sequential if one["stage"] == "sequential" else round(
                sequential / one["speedup"])
            one["micros"] = micros
            one["ns_per_element"] = int(micros * 1000 / ELEMENT_COUNT)
            one["speedup"] = 1.0 if one["stage"] == "sequential" else sequential / micros
    return document


def write_history(folder, documents):
    """Each result in a folder of its own, r01, r02, ..., started an hour apart."""
    paths = []
    for number, document in enumerate(documents, start=1):
        path = Path(folder) / f"r{number:02d}"
        path.mkdir(parents=True)
        started = datetime.datetime(2026, 12, 1, tzinfo=datetime.timezone.utc)
        document["context"]["started"] = (started + datetime.timedelta(hours=number)).isoformat()
        (path / "results.json").write_text(json.dumps(document))
        paths.append(path)
    return paths


def changes_of(out):
    return json.loads((out / "changes.json").read_text())


class Changes(unittest.TestCase):
    def test_steps_are_found_at_their_place_and_sized(self):
        # Each case its own seeded sessions; a history of no change is called changed in
        # 5% of seeds, by design, and this one's is not.
        cases: dict[str, tuple[list[float], dict[int, int], list[int], list[float] | None]] = {
            # name: (sessions' slowness, scaling loss from where, the places to find, and
            # the sizes of the pooled speed line's changes there)
            "one step of 8% on speed": ([1.0] * 11 + [1.08] * 9, {}, [12], [8.0]),
            "two steps that cancel": ([1.0] * 7 + [1.08] * 7 + [1.0] * 8, {}, [8, 15],
                                      [8.0, -100 * (1 - 1 / 1.08)]),
            "a loss of 10% from 6 threads up": ([1.0] * 20, {i: 6 for i in range(10, 20)},
                                                [11], None),
            "none": ([1.0] * 20, {}, [], []),
        }
        for seed, (name, (slowness, losses, places, sizes)) in enumerate(cases.items()):
            with self.subTest(name):
                rng = np.random.default_rng(seed)
                folder = temporary_folder(self)
                documents = [session(rng, slower, losses.get(index))
                             for index, slower in enumerate(slowness)]
                out = folder / "out"
                result = run_in_process("--history", *write_history(folder / "in", documents),
                                        "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                found = changes_of(out)
                self.assertEqual(sorted({c["index"] for c in found["changes"]}), places)
                self.assertEqual(found["outlier_sessions"], [])
                for change in found["changes"]:
                    self.assertLessEqual(change["p_adjusted"], 0.05)
                pooled = [c for c in found["changes"] if c["line"] == "speed:all"]
                if sizes is not None:
                    self.assertEqual(len(pooled), len(sizes))
                for change, size in zip(sorted(pooled, key=lambda c: c["index"]), sizes or []):
                    self.assertLess(change["change_low_pct"], size)
                    self.assertGreater(change["change_high_pct"], size)
                if losses:
                    moved = {c["line"] for c in found["changes"]}
                    self.assertIn("scaling:threads:8", moved)
                    self.assertNotIn("scaling:threads:2", moved)
                    self.assertNotIn("speed:sequential:1", moved)

    def test_one_session_far_off_is_an_outlier_not_a_change(self):
        rng = np.random.default_rng(3)
        slowness = [1.0] * 9 + [1.6] + [1.0] * 10
        folder = temporary_folder(self)
        out = folder / "out"
        paths = write_history(folder / "in", [session(rng, s) for s in slowness])
        result = run_in_process("--history", *paths, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        found = changes_of(out)
        self.assertEqual(found["changes"], [])
        self.assertEqual(found["outlier_sessions"], [{"index": 10, "result": "r10"}])
        self.assertIn("outlier sessions: r10", result.stdout)
        rows = list(csv.DictReader(io.StringIO((out / "history.csv").read_text())))
        self.assertEqual({row["result"] for row in rows if row["outlier"] == "yes"}, {"r10"})

    def test_fail_on_slower_judges_the_latest_level(self):
        rng = np.random.default_rng(11)
        cases = {"ends slower": ([1.0] * 10 + [1.1] * 8, 3),
                 "slower, then recovered": ([1.0] * 8 + [1.1] * 7 + [1.0] * 8, 0),
                 # The fewest results a level needs, at the end: none of them an outlier.
                 "ends with three slower": ([1.0] * 17 + [1.3] * 3, 3),
                 "too short to tell": ([1.0] * 3 + [1.5] * 2, 1)}
        for name, (slowness, status) in cases.items():
            with self.subTest(name):
                folder = temporary_folder(self)
                paths = write_history(folder / "in", [session(rng, s) for s in slowness])
                result = run_in_process("--history", *paths, "-o", folder / "out",
                                        "--fail-on-slower")
                self.assertEqual(result.returncode, status, result.stderr)
                if name == "ends slower":
                    self.assertIn("splitbench-plot: --fail-on-slower: r11 (result 11): speed: "
                                  "1.10× slower", result.stderr)
                if name == "too short to tell":
                    self.assertIn("too short to call a change: 5 results, where a history "
                                  "needs 6 or more", result.stdout)

    def test_a_context_change_at_the_step_is_its_cause_and_elsewhere_is_not(self):
        rng = np.random.default_rng(5)
        documents = [session(rng, 1.0 if index < 10 else 1.08) for index in range(20)]
        for index, document in enumerate(documents):
            if index >= 10:
                document["programs"][0]["compiler"] = "clang version 14.0.6"
            if index >= 4:
                document["context"]["kernel"] = "6.1.0-28-amd64"
        folder = temporary_folder(self)
        out = folder / "out"
        write_history(folder / "in", documents)
        # One folder of result folders: read in the order they started.
        result = run_in_process("--history", folder / "in", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        found = changes_of(out)
        self.assertEqual({c["index"] for c in found["changes"]}, {11})
        self.assertTrue(all(c["causes"] == "compiler: GCC: (Debian 12.2.0-14) 12.2.0 -> clang "
                            "version 14.0.6" for c in found["changes"]), found["changes"])
        self.assertEqual([(c["index"], c["changed"]) for c in found["context_changes"]],
                         [(5, ["kernel: 6.1.0 -> 6.1.0-28-amd64"]),
                          (11, ["compiler: GCC: (Debian 12.2.0-14) 12.2.0 -> clang version "
                                "14.0.6"])])
        self.assertIn("context changed: compiler", result.stdout)


class Inputs(unittest.TestCase):
    def test_pooled_lines_pool_the_passes_every_result_has(self):
        rng = np.random.default_rng(9)
        documents = [session(rng) for _ in range(20)]
        for document in documents[10:]:  # from result 11 on, no passes of 7 threads up
            for run in document["runs"]:
                run["passes"] = [one for one in run["passes"]
                                 if not (one["stage"] == "threads" and one["threads"] >= 7)]
        folder = temporary_folder(self)
        result = run_in_process("--history", *write_history(folder / "in", documents), "-o",
                                folder / "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(changes_of(folder / "out")["changes"], [])

    def test_another_machine_is_refused_by_name(self):
        rng = np.random.default_rng(1)
        folder = temporary_folder(self)
        documents = [session(rng) for _ in range(3)] + [session(rng, cpu_model="Other CPU")]
        result = run_in_process("--history", *write_history(folder, documents), "-o",
                                folder / "out")
        self.assertEqual(result.returncode, 1)
        self.assertIn("r04: another machine than r01 (CPU: Other CPU, not Test CPU)",
                      result.stderr)
        self.assertFalse((folder / "out").exists())
        explained = Path(__file__).resolve().parents[2] / "docs" / "data" / "explain-1-15"
        result = run_in_process("--history", explained, explained, "-o", folder / "out")
        self.assertEqual(result.returncode, 1)
        self.assertIn("the probe's rounds of --explain; a history reads the program's runs",
                      result.stderr)

    def test_the_files_of_a_history(self):
        rng = np.random.default_rng(2)
        folder = temporary_folder(self)
        out = folder / "out"
        paths = write_history(folder / "in", [session(rng) for _ in range(8)])
        result = run_in_process("--history", *paths, "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = set(names(HistoryView.outputs))
        if not shutil.which("gnuplot"):
            expected -= {o.name for o in HistoryView.outputs if o.kind == "chart"}
        self.assertEqual({p.name for p in out.iterdir()}, expected)
        rows = list(csv.DictReader(io.StringIO((out / "history.csv").read_text())))
        lines = {row["line"] for row in rows}
        self.assertEqual(len(rows), 8 * len(lines))
        self.assertIn("speed:all", lines)
        self.assertIn("scaling:openmp:4", lines)
        self.assertIn("no change of level in 8 results", (out / "index.html").read_text())


class Scale(unittest.TestCase):
    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
    def test_a_thousand_results_within_a_gigabyte(self):
        rng = np.random.default_rng(9)
        folder = temporary_folder(self)
        base = session(rng)
        documents = []
        for index in range(1000):
            document = json.loads(json.dumps(base))
            factor = (1.05 if index >= 600 else 1.0) * float(np.exp(rng.normal(0, 0.01)))
            for run in document["runs"]:
                for one in run["passes"]:
                    one["micros"] = round(one["micros"] * factor)
                    one["ns_per_element"] = int(one["micros"] * 1000 / ELEMENT_COUNT)
                sequential = run["passes"][0]["micros"]
                for one in run["passes"][1:]:
                    one["speedup"] = sequential / one["micros"]
            documents.append(document)
        write_history(folder / "in", documents)
        started = time.monotonic()
        result = run_tool("--history", folder / "in", "-o", folder / "out", "-q",
                          prefix=["prlimit", f"--as={1 << 30}", "--"], timeout=600)
        seconds = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        found = changes_of(folder / "out")
        self.assertIn(601, {c["index"] for c in found["changes"]})
        print(f"\n1000 results: {seconds:.1f} s", end=" ")  # written down, not asserted


if __name__ == "__main__":
    unittest.main()
