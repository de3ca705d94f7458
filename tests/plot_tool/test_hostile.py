"""Saved results, folders and locales as a hostile or unlucky user hands them over: each
case ends in one line and its exit status, and nothing it should not touch is touched."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import STANDIN, TOOL, results_document, run_tool, temporary_folder
from splitbench_plot.present import output_dir

STEADY = [{1: 1.0, 2: 1.98, 4: 3.9}] * 5


def drop(*path):
    def change(document):
        *parents, last = path
        for key in parents:
            document = document[key]
        del document[last]
    return change


def put(value, *path):
    def change(document):
        *parents, last = path
        for key in parents:
            document = document[key]
        document[last] = value
    return change


class HostileResultsFiles(unittest.TestCase):
    """A results.json from elsewhere is refused with `splitbench-plot: DIR/results.json:
    <what, where>`, exit 1, before any output folder is made."""

    CHANGES = {
        "no kernel": (drop("context", "kernel"), "context.kernel: missing"),
        "no program": (drop("programs"), "programs: missing"),
        "a series of no program": (put(1, "series", 0, "program"),
                                   "series[0].program: 1 names no program"),
        "no start time": (drop("context", "started"), "context.started: missing"),
        "no CPU model": (drop("context", "cpu_model"), "context.cpu_model: missing"),
        "no OpenMP environment": (drop("context", "omp_environment"),
                                  "context.omp_environment: missing"),
        "no tool version": (drop("context", "tool_version"), "context.tool_version: missing"),
        "an unknown field": (put(1, "context", "colour"), "context.colour: not a field"),
        "no threads": (put(0, "runs", 0, "passes", 1, "threads"),
                       "runs[0].passes[1].threads: expected an integer from 1 to 4096, got 0"),
        "negative threads": (put(-3, "runs", 0, "passes", 1, "threads"), "got -3"),
        "fractional threads": (put(2.5, "runs", 0, "passes", 1, "threads"), "got 2.5"),
        "no effective CPUs": (put(0, "context", "effective_cpus"),
                              "context.effective_cpus: expected a finite number above 0"),
        "valid as a string": (put("false", "runs", 0, "valid"),
                              "runs[0].valid: expected true or false, got a string"),
        "a string speedup": (put("4.0", "runs", 0, "passes", 1, "speedup"),
                             "runs[0].passes[1].speedup: expected a finite number"),
        "a NaN speedup": (put(float("nan"), "runs", 0, "passes", 1, "speedup"),
                          "not valid JSON: NaN is not a JSON number"),
        "an infinite quota": (put(float("inf"), "context", "cpu_quota"),
                              "Infinity is not a JSON number"),
        "a valid run without a speedup": (put(None, "runs", 0, "passes", 1, "speedup"),
                                          "a valid run's threads pass needs a time"),
        "no runs": (put([], "runs"), "runs: none, and no probe rounds either"),
        "a run of no series": (put(3, "runs", 0, "series"), "runs[0].series: 3 names no series"),
        "a series without a valid run": (
            lambda d: [run.update(valid=False, reason="clock") for run in d["runs"]],
            "series[0]: no valid run"),
        "schema true": (put(True, "schema"), "schema: expected an integer, got true"),
        "schema 1.5": (put(1.5, "schema"), "schema: expected an integer, got 1.5"),
        "schema 4": (put(4, "schema"), "results of schema 4; this tool reads schemas 1 to 3"),
        "a bad digest": (put("xyz", "programs", 0, "sha256"),
                         "programs[0].sha256: 'xyz' is not of the form"),
        "a bad start time": (put("yesterday", "context", "started"),
                             "'yesterday' is not an ISO 8601 time"),
        "an unknown stage": (put("gpu", "runs", 0, "passes", 1, "stage"),
                             "runs[0].passes[1].stage: expected one of"),
        "a lone surrogate": (put("\udcff", "context", "kernel"), "holds a lone surrogate"),
        "a list for a file": (lambda d: d.clear(), "schema: expected an integer, got null"),
    }

    def setUp(self):
        self.folder = temporary_folder(self)
        self.source = self.folder / "source"
        self.source.mkdir()

    def refused(self, message):
        out = self.folder / "out"
        result = run_tool("--from", self.source, "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(
            f"splitbench-plot: {self.source}/results.json: "), result.stderr)
        self.assertIn(message, result.stderr)
        self.assertFalse(out.exists())

    def test_each_wrong_field_is_named(self):
        for name, (change, message) in self.CHANGES.items():
            with self.subTest(name):
                document = results_document(STEADY)
                change(document)
                (self.source / "results.json").write_text(json.dumps(document))
                self.refused(message)

    def test_files_that_are_not_results(self):
        path = self.source / "results.json"
        cases = {
            "deep nesting": (lambda: path.write_text("[" * 100000 + "]" * 100000),
                             "nested too deeply"),
            "not UTF-8": (lambda: path.write_bytes(b'{"schema": 2, "x": "\xff"}'),
                          "not UTF-8 (byte 0xff at offset 20)"),
            "too large": (lambda: path.write_bytes(b" " * (64 * 1024 * 1024 + 1)),
                          "larger than 64 MiB"),
            "a link to /dev/zero": (lambda: path.symlink_to("/dev/zero"), "not a regular file"),
            "a FIFO": (lambda: os.mkfifo(path), "not a regular file"),
            "a folder": (lambda: path.mkdir(), "not a regular file"),
        }
        for name, (make, message) in cases.items():
            with self.subTest(name):
                if path.is_dir() and not path.is_symlink():
                    path.rmdir()
                elif path.exists() or path.is_symlink():
                    path.unlink()
                make()
                self.refused(message)

    def test_older_files_load_through_the_upgrades(self):
        for schema in (1, 2):
            with self.subTest(schema=schema):
                (self.source / "results.json").write_text(json.dumps(results_document(
                    STEADY, schema=schema)))
                result = run_tool("--from", self.source)
                self.assertEqual(result.returncode, 0, result.stderr)
                upgraded = json.loads((self.source / "results.json").read_text())
                self.assertEqual(upgraded["schema"], 3)
                self.assertEqual(upgraded["programs"][0]["sha256"], "a" * 64)
                self.assertEqual(len(upgraded["runs"]), len(STEADY))
                self.assertIsNone(upgraded["probe"])
                self.assertIsNone(upgraded["context"]["probe_version"])
                if schema == 1:
                    self.assertIsNone(upgraded["programs"][0]["build_id"])
                    self.assertIsNone(upgraded["context"]["hostname"])


class Terminal(unittest.TestCase):
    def test_text_from_a_file_cannot_drive_the_terminal(self):
        folder = temporary_folder(self)
        saved = results_document(STEADY)
        (folder / "a").mkdir()
        (folder / "a" / "results.json").write_text(json.dumps(saved))
        saved["context"]["cpu_model"] = "Evil\x1b]0;owned\x07\nsplitbench-plot: fake\r"
        (folder / "b").mkdir()
        (folder / "b" / "results.json").write_text(json.dumps(saved))
        result = run_tool("--compare", folder / "a", folder / "b", "-o", folder / "c")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\x1b", result.stderr + result.stdout)
        self.assertNotIn("\r", result.stderr)
        unfair = [line for line in result.stderr.splitlines() if "differ in CPU model" in line]
        self.assertEqual(len(unfair), 1, result.stderr)
        self.assertIn("Evil\\x1b]0;owned\\x07 splitbench-plot: fake )", unfair[0])
        self.assertFalse(any(line.startswith("splitbench-plot: fake")
                             for line in result.stderr.splitlines()))


class Writes(unittest.TestCase):
    def test_a_link_swapped_in_for_a_staged_file_touches_nothing_else(self):
        folder = temporary_folder(self)
        victim = folder / "victim"
        victim.write_bytes(b"keep me")
        victim.chmod(0o600)
        shared = folder / "shared"
        shared.mkdir()
        shared.chmod(0o777)

        def swap(stage, name):
            os.unlink(name, dir_fd=stage)
            os.symlink(victim, name, dir_fd=stage)

        original = output_dir._staged
        output_dir._staged = swap
        self.addCleanup(setattr, output_dir, "_staged", original)
        output_dir.replace(shared, {"index.html": b"<html>", "runs.csv": b"a,b\n"})
        self.assertEqual(victim.read_bytes(), b"keep me")
        self.assertEqual(stat.S_IMODE(victim.stat().st_mode), 0o600)
        self.assertTrue((shared / "index.html").is_symlink())  # the link itself was moved
        self.assertEqual(sorted(p.name for p in shared.iterdir()), ["index.html", "runs.csv"])

    def test_what_a_killed_run_left_is_cleared(self):
        folder = temporary_folder(self)
        (folder / ".splitbench-stage-1a2b3c4d").mkdir()
        (folder / ".splitbench-stage-1a2b3c4d" / "index.html").write_text("half")
        (folder / ".results.json.k3j4h5g6").write_text("half")  # an earlier version's
        (folder / ".notes.txt.k3j4h5g6").write_text("someone else's")
        result = run_tool("--bin", STANDIN, "-n", "1", "-o", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        hidden = sorted(p.name for p in folder.iterdir() if p.name.startswith("."))
        self.assertEqual(hidden, [".notes.txt.k3j4h5g6"])


@unittest.skipUnless(shutil.which("localedef"), "needs localedef to build the locales")
class Locales(unittest.TestCase):
    """Every file is UTF-8 whatever the locale, and nothing outside UTF-8 ends a series."""

    locales: Path

    @classmethod
    def setUpClass(cls):
        cls.locales = Path(tempfile.mkdtemp(prefix="splitbench-plot-locales-"))
        cls.addClassCleanup(shutil.rmtree, cls.locales, ignore_errors=True)
        for name, charmap in (("latin", "ISO-8859-1"), ("cyrillic", "KOI8-R")):
            source = "en_US" if name == "latin" else "ru_RU"
            made = subprocess.run(["localedef", "-i", source, "-f", charmap,
                                   str(cls.locales / name)], capture_output=True, check=False)
            if not (cls.locales / name).exists():
                raise unittest.SkipTest(f"localedef could not build {charmap}: "
                                        f"{made.stderr.decode(errors='replace')[:200]}")

    def test_files_are_utf8_whatever_the_locale_and_the_bytes_of_names(self):
        # (locale, the name the locale gives the bytes 0xe9 0xff, as results.json keeps it)
        cases = (("latin", "prog\xe9\xff"), ("cyrillic", b"prog\xe9\xff".decode("koi8-r")),
                 ("C.UTF-8", "prog\\xe9\\xff"))
        for name, kept in cases:
            with self.subTest(name):
                folder = temporary_folder(self)
                odd = bytes(folder) + b"/prog\xe9\xff"
                shutil.copy(STANDIN, os.fsdecode(odd))
                out = folder / "out"
                environment = {os.fsencode(k): os.fsencode(v) for k, v in os.environ.items()}
                environment.update({b"LC_ALL": name.encode(), b"OMP_NUM_THREADS": b"4",
                                    b"OMP_PLACES": b"c\xf6res"})
                if name != "C.UTF-8":
                    environment[b"LOCPATH"] = bytes(self.locales)
                result = subprocess.run(
                    [bytes(TOOL), b"--bin", odd, b"-n", b"5", b"-o", bytes(out)],
                    capture_output=True, stdin=subprocess.DEVNULL, check=False, env=environment)
                stderr = result.stderr.decode("latin-1")
                self.assertEqual(result.returncode, 0, stderr)
                self.assertNotIn("Traceback", stderr)
                for path in out.iterdir():
                    if path.suffix != ".png":
                        path.read_bytes().decode("utf-8")  # raises if not UTF-8
                text = (out / "results.json").read_text(encoding="utf-8")
                context, programs = json.loads(text)["context"], json.loads(text)["programs"]
                self.assertTrue(programs[0]["path"].endswith(kept), programs[0]["path"])
                self.assertIn("OMP_PLACES", context["omp_environment"])
                self.assertIn("×", (out / "index.html").read_text(encoding="utf-8"))
                self.assertTrue((out / "speedup.svg").is_file())


class Gnuplot(unittest.TestCase):
    def test_a_hanging_or_failing_gnuplot_keeps_the_results(self):
        folder = temporary_folder(self)
        cases = {"hangs": ("sleep 1000", "gnuplot did not draw the PNG chart within 2 s"),
                 "fails": ("echo 'gnuplot: out of cheese' >&2; exit 1",
                           "gnuplot failed to draw the PNG chart (gnuplot: out of cheese)")}
        for name, (body, message) in cases.items():
            with self.subTest(name):
                path = folder / name
                path.mkdir()
                fake = path / "gnuplot"
                fake.write_text(f"#!/bin/sh\n{body}\n")
                fake.chmod(0o755)
                out = folder / f"out-{name}"
                result = run_tool("--bin", STANDIN, "-n", "1", "-o", out, "--timeout", "2",
                                  PATH=f"{path}:{os.environ['PATH']}")
                self.assertEqual(result.returncode, 1, result.stderr)
                last = result.stderr.strip().splitlines()[-1]
                self.assertIn(message, last)
                self.assertIn("index.html, results.json, runs.csv and summary.csv are in", last)
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 ["index.html", "results.json", "runs.csv", "summary.csv"])
                page = (out / "index.html").read_text()
                self.assertIn("No chart", page)
                self.assertNotIn('href="speedup.png"', page)


if __name__ == "__main__":
    unittest.main()
