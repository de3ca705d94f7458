"""Saved results, folders and locales as a hostile or unlucky user hands them over: each
case ends in one line and its exit status, and nothing it should not touch is touched."""

import contextlib
import errno
import fcntl
import hashlib
import io
import json
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from support import (STANDIN, TOOL, results_document, run_in_process, run_tool,
                     saved_results, temporary_folder, wait_until)
from splitbench_plot.analyse.model import MIN_POINTS
from splitbench_plot.present.comparison_view import ComparisonView
from splitbench_plot.present.explain_view import ExplainView
from splitbench_plot.present.fleet_view import FleetView
from splitbench_plot.present.folder_kinds import kinds, other_kinds
from splitbench_plot.present.programs_view import ProgramsView
from splitbench_plot.present.series_view import SeriesView
from splitbench_plot.present.views import view_of
from splitbench_plot.present import output_dir
from splitbench_plot.present.finish import finish
from splitbench_plot.present.manifest import names
from splitbench_plot.collect.series import _as_saved
from splitbench_plot.results.results_file import ResultsError, load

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


OPTIONS = {"runs": 5, "timeout": 600.0, "precision": None, "max_runs": None, "teams": None,
           "explain": None, "schedule": None}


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
        "an unknown field": (put(1, "runs", 0, "colour"), "runs[0].colour: not a field"),
        "a context field by a name no tool gives": (
            put(1, "context", "Colour\nsplitbench-plot: fake"),
            "context.'Colour\\nsplitbench-plot: fake': not a field name"),
        "a newer context field nested too deeply": (
            put(json.loads("[" * 17 + "]" * 17), "context", "colour"),
            "context.colour" + "[0]" * 16 + ": nested more than 16 deep"),
        "a newer context field holding a lone surrogate": (
            put({"red": ["\udcff"]}, "context", "colour"),
            "context.colour.'red'[0]: holds a lone surrogate"),
        "run options with a most runs but no precision": (
            put(dict(OPTIONS, max_runs=7), "options"),
            "options.max_runs: given exactly when precision is"),
        "run options with a schedule no command line gives": (
            put(dict(OPTIONS, schedule="sideways,-5"), "options"),
            "options.schedule: 'sideways,-5' is not of the form"),
        "run options of the probe in a series": (
            put(dict(OPTIONS, explain=[1, 2]), "options"),
            "options.explain: given exactly for the probe's rounds"),
        "more rounds than a series can count": (
            put(dict(OPTIONS, runs=10 ** 19), "options"),
            "options.runs: expected an integer from 1 to 1000000, got 10000000000000000000"),
        "no usable CPUs": (put(0, "context", "usable_cpus"),
                           "context.usable_cpus: expected an integer from 1 to 4096, got 0"),
        "no threads": (put(0, "runs", 0, "passes", 1, "threads"),
                       "runs[0].passes[1].threads: expected an integer from 1 to 4096, got 0"),
        "negative threads": (put(-3, "runs", 0, "passes", 1, "threads"), "got -3"),
        "fractional threads": (put(2.5, "runs", 0, "passes", 1, "threads"), "got 2.5"),
        "no effective CPUs": (put(0, "context", "effective_cpus"),
                              "context.effective_cpus: expected a finite number from 0.001"),
        "a vanishing quota": (put(5e-324, "context", "cpu_quota"),
                              "context.cpu_quota: expected a finite number from 0.001"),
        "a second program that never ran": (
            lambda d: d["programs"].append(dict(d["programs"][0], label="B")),
            "programs[1]: no series ran it"),
        "a pass given twice": (lambda d: d["runs"][0]["passes"].append(
            dict(d["runs"][0]["passes"][1])),
            "runs[0].passes[4]: a second threads pass of 1 threads (the first is passes[1])"),
        "no sequential pass": (lambda d: d["runs"][2]["passes"].pop(0),
                               "runs[2].passes: a valid run needs its sequential pass"),
        "no parallel pass": (lambda d: d["runs"][2]["passes"].__delitem__(slice(1, None)),
                             "runs[2].passes: a valid run needs its sequential pass"),
        "a speedup its times do not give": (
            put(1e308, "runs", 0, "passes", 2, "speedup"),
            "runs[0].passes[2].speedup: 1e+308 does not follow from its 444444 us"),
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
        "a round run twice": (put(1, "runs", 2, "index"),
                              "runs[2]: a second run of round 1 of series 0 (the first is "
                              "runs[0])"),
        "a round past the runs asked": (put(dict(OPTIONS, runs=3), "options"),
                                        "runs[3].index: round 4 of a series of at most 3 runs"),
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
        result = run_in_process("--from", self.source, "-o", out)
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

    def test_a_newer_context_field_beyond_a_double(self):
        # json reads 1e999 as infinity, which would be written back as null.
        text = json.dumps(results_document(STEADY)).replace('"kernel"',
                                                            '"colour": 1e999, "kernel"')
        (self.source / "results.json").write_text(text)
        self.refused("context.colour: expected a finite number, got inf")

    def test_files_that_are_not_results(self):
        path = self.source / "results.json"
        cases = {
            "deep nesting": (lambda: path.write_text("[" * 100000 + "]" * 100000),
                             "nested too deeply"),
            "not UTF-8": (lambda: path.write_bytes(b'{"schema": 2, "x": "\xff"}'),
                          "not UTF-8 (byte 0xff at offset 20)"),
            "too large": (lambda: path.write_bytes(b" " * (64 * 1024 * 1024 + 1)),
                          "larger than 64 MiB"),
            "a key given twice": (
                lambda: path.write_text(json.dumps(results_document(STEADY)).replace(
                    '"kernel"', '"kernel": "forged", "kernel"')),
                "not valid JSON: the key 'kernel' is given twice in one object"),
            "a key given twice deep inside": (
                lambda: path.write_text(json.dumps(results_document(STEADY)).replace(
                    '"valid": true', '"valid": false, "valid": true', 1)),
                "not valid JSON: the key 'valid' is given twice in one object"),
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

    def test_a_schema_1_file_is_refused_where_it_has_the_fault(self):
        cases = {
            "no program": (drop("context", "program"), "context.program: missing"),
            "a program that is text": (put("gcc", "context", "program"),
                                       "context.program: expected an object, got a string"),
            "a bad digest": (put("zz", "context", "program", "sha256"),
                             "context.program.sha256: 'zz' is not of the form"),
        }
        for name, (change, message) in cases.items():
            with self.subTest(name):
                document = results_document(STEADY, schema=1)
                change(document)
                (self.source / "results.json").write_text(json.dumps(document))
                self.refused(message)

    def test_older_files_load_through_the_upgrades(self):
        for schema in (1, 2):
            with self.subTest(schema=schema):
                (self.source / "results.json").write_text(json.dumps(results_document(
                    STEADY, schema=schema)))
                result = run_in_process("--from", self.source)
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
    def compare_with_cpu_model(self, cpu_model):
        """A comparison against the same results from a CPU of that name: its folder (the
        comparison in folder/c) and the tool's result."""
        folder = temporary_folder(self)
        saved = results_document(STEADY)
        (folder / "a").mkdir()
        (folder / "a" / "results.json").write_text(json.dumps(saved))
        saved["context"]["cpu_model"] = cpu_model
        (folder / "b").mkdir()
        (folder / "b" / "results.json").write_text(json.dumps(saved))
        result = run_in_process("--compare", folder / "a", folder / "b", "-o", folder / "c")
        self.assertEqual(result.returncode, 0, result.stderr)
        return folder, result

    def test_text_from_a_file_cannot_drive_the_terminal(self):
        _, result = self.compare_with_cpu_model("Evil\x1b]0;owned\x07\nsplitbench-plot: fake\r")
        self.assertNotIn("\x1b", result.stderr + result.stdout)
        self.assertNotIn("\r", result.stderr)
        unfair = [line for line in result.stderr.splitlines() if "differ in CPU model" in line]
        self.assertEqual(len(unfair), 1, result.stderr)
        self.assertIn("Evil\\x1b]0;owned\\x07 splitbench-plot: fake )", unfair[0])
        self.assertFalse(any(line.startswith("splitbench-plot: fake")
                             for line in result.stderr.splitlines()))

    def test_controls_of_the_texts_direction_are_shown_as_escapes(self):
        folder, result = self.compare_with_cpu_model("Evil\u202eevlis\u2066x\u2069\u200f\u061c CPU")
        for control in "\u202e\u2066\u2069\u200f\u061c":
            self.assertNotIn(control, result.stderr + result.stdout)
        self.assertIn("Evil\\u202eevlis\\u2066x\\u2069\\u200f\\u061c CPU", result.stderr)
        # The files keep the text as it was; only the terminal sees escapes.
        self.assertIn("\u202e", (folder / "c" / "compare.html").read_text("utf-8"))

    def test_a_name_with_a_bar_stays_in_its_cell_of_the_table(self):
        folder = temporary_folder(self)
        saved_results(folder / "base", STEADY)
        saved_results(folder / "p|q", STEADY, sha="b" * 64, started="2026-12-02T10:00:00+00:00")
        result = run_in_process("--compare", folder / "base", folder / "p|q", "-o", folder / "c")
        self.assertEqual(result.returncode, 0, result.stderr)
        headline, blank, header, _, *rows = result.stdout.splitlines()
        self.assertEqual((headline, blank), ("p|q, measured apart: speed: no change; scaling: "
                                             "no change", ""))
        for row in rows:
            self.assertTrue(row.startswith("| p\\|q | "), row)
            self.assertEqual(len(re.split(r"(?<!\\)\|", row)), len(header.split("|")), row)

    def test_a_stray_argument_cannot_drive_the_terminal(self):
        result = run_in_process("--from", "x", "\x1b]0;owned\x07stray\nsplitbench-plot: fake")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1],
                         "splitbench-plot: error: unrecognized arguments: "
                         "\\x1b]0;owned\\x07stray splitbench-plot: fake "
                         "(try splitbench-plot --help)")

    def test_the_odd_bytes_of_a_folder_name_are_shown_as_in_results_json(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        out = bytes(folder) + b"/out\xff"
        result = subprocess.run([bytes(TOOL), b"--from", bytes(folder / "saved"), b"-o", out],
                                capture_output=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"/out\\xff/index.html", result.stderr.splitlines()[-1])

    def test_odd_bytes_in_a_compared_folders_name_are_written_as_escapes(self):
        folder = temporary_folder(self)
        saved_results(folder / "base", STEADY)
        saved_results(folder / os.fsdecode(b"odd\xff"), STEADY, sha="b" * 64)
        out = folder / "c"
        result = run_in_process("--compare", folder / "base",
                                folder / os.fsdecode(b"odd\xff"), "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         ["compare.csv", "compare.html", "compare.json", "compare.png",
                          "compare.svg"])
        for name in ("compare.csv", "compare.html"):
            self.assertIn("odd\\xff", (out / name).read_text("utf-8"))
        # still JSON, the escape a text of its own as in results.json
        document = json.loads((out / "compare.json").read_text("utf-8"))
        self.assertEqual({line["result"] for line in document["lines"]}, {"odd\\xff"})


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
        with output_dir.prepare(shared).finishing() as prepared:
            prepared.replace({"index.html": b"<html>", "runs.csv": b"a,b\n"})
        self.assertEqual(victim.read_bytes(), b"keep me")
        self.assertEqual(stat.S_IMODE(victim.stat().st_mode), 0o600)
        self.assertTrue((shared / "index.html").is_symlink())  # the link itself was moved
        self.assertEqual(sorted(p.name for p in shared.iterdir()), ["index.html", "runs.csv"])

    def test_a_folder_in_the_way_of_a_file_is_named_with_what_is_in_place(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        cases = {"runs.csv": "nothing is written",
                 "index.html": "results.json, runs.csv and summary.csv are in",
                 "speedup.png": "results.json, runs.csv and summary.csv are in"}
        for name, written in cases.items():
            with self.subTest(name):
                out = folder / name.replace(".", "-")
                (out / name / "inside").mkdir(parents=True)
                result = run_in_process("--from", folder / "saved", "-o", out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines()[-1],
                                 f"splitbench-plot: {out}/{name}: Is a directory; {written}"
                                 + (f" {out}" if written.endswith(" in") else ""))
                self.assertTrue((out / name / "inside").is_dir())
                if written.endswith(" in"):
                    json.loads((out / "results.json").read_text())

    def test_results_folders_that_are_not_the_users_own_are_refused(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        victim = folder / "victim"
        victim.mkdir()
        (victim / "mine").write_text("keep me")

        def theirs(path):
            path.mkdir()
            os.chown(path, 65534, 65534)

        cases = {
            "a link to a folder": (lambda out: out.symlink_to(victim), True),
            "a link below a folder made for it": (
                lambda out: (out.parent.mkdir(), out.symlink_to(victim)), True),
            "another user's folder": (theirs, os.geteuid() == 0),
        }
        for name, (make, possible) in cases.items():
            if not possible:
                continue
            with self.subTest(name):
                out = folder / name.replace(" ", "-") / "out"
                if name != "a link below a folder made for it":
                    out.parent.mkdir()
                make(out)
                result = run_in_process("--from", folder / "saved", "-o", out)
                self.assertEqual((result.returncode, result.stderr), (
                    1, f"splitbench-plot: {out}: not a folder of this user's own (a link, or "
                       f"another user's folder); choose another -o DIR\n"))
                self.assertEqual([p.name for p in victim.iterdir()], ["mine"])
                if not out.is_symlink():
                    self.assertEqual(list(out.iterdir()), [])

    def test_a_shared_folder_of_the_users_own_and_folders_it_makes(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        shared = folder / "shared"
        shared.mkdir()
        shared.chmod(0o1777)
        deep = folder / "a" / "b" / "c"
        for out in (shared, deep):
            with self.subTest(str(out)):
                result = run_in_process("--from", folder / "saved", "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue((out / "results.json").is_file())
        self.assertEqual(stat.S_IMODE(shared.stat().st_mode), 0o1777)

    def test_a_folder_swapped_in_after_the_check_is_never_written(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        out = folder / "out"
        victim = folder / "victim"
        victim.mkdir()
        prepared = output_dir.prepare(out)
        out.rename(folder / "moved")
        out.symlink_to(victim)
        messages = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(messages):
            finish(view_of(load(folder / "saved")), prepared, 60)
        self.assertEqual(list(victim.iterdir()), [])
        self.assertTrue((folder / "moved" / "results.json").is_file())
        self.assertIn(f"warning: {out} was moved or replaced during the run: the files are in "
                      f"the folder that was {out} when the run began", messages.getvalue())

    @unittest.skipUnless(os.geteuid() == 0, "needs root to make a folder another user owns")
    def test_a_staging_folder_swapped_for_another_users_is_not_used(self):
        shared = temporary_folder(self)
        shared.chmod(0o777)
        real_mkdir = os.mkdir

        def theirs(name, mode=0o777, *, dir_fd=None):
            real_mkdir(name, 0o777, dir_fd=dir_fd)
            os.chown(name, 65534, 65534, dir_fd=dir_fd)
            os.chmod(name, 0o777, dir_fd=dir_fd)

        with output_dir.prepare(shared).finishing() as prepared, \
                mock.patch("splitbench_plot.present.output_dir.os.mkdir", theirs):
            with self.assertRaises(PermissionError):
                prepared.replace({"results.json": b"{}"})
        self.assertEqual(list(shared.iterdir()), [])

    def test_two_runs_finishing_into_one_folder_take_turns(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        out = folder / "out"
        out.mkdir()
        holder = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX)  # as another run finishing there would
        live = out / ".splitbench-stage-0a1b2c3d"  # and its staging folder, in use
        live.mkdir()
        (live / "results.json").write_text("{}")
        second = subprocess.Popen([str(TOOL), "--from", str(folder / "saved"), "-o", str(out)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            time.sleep(3)
            self.assertEqual(list(out.iterdir()), [live])
            self.assertEqual(list(live.iterdir()), [live / "results.json"])
            self.assertIsNone(second.poll())
        finally:
            os.close(holder)
            _, stderr = second.communicate(timeout=120)
        self.assertEqual(second.returncode, 0, stderr)
        self.assertTrue((out / "speedup.svg").is_file())

    def test_a_folder_held_past_the_patience_is_not_written(self):
        # As a measurement holds its folder from its first run: --from gives way to it.
        folder = temporary_folder(self)
        out = folder / "out"
        out.mkdir()
        holder = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        prepared = output_dir.prepare(out)
        with self.assertRaises(output_dir.OutputError) as caught:
            with prepared.finishing(patience=0.3):
                prepared.replace({"results.json": b"{}"})
        self.assertIn("in use by another run of splitbench-plot for over 0.3 s", str(
            caught.exception))
        self.assertEqual(list(out.iterdir()), [])

    def test_what_a_killed_run_left_is_cleared(self):
        folder = temporary_folder(self)
        (folder / ".splitbench-stage-1a2b3c4d").mkdir()
        (folder / ".splitbench-stage-1a2b3c4d" / "index.html").write_text("half")
        (folder / ".results.json.k3j4h5g6").write_text("half")  # an earlier version's
        (folder / ".notes.txt.k3j4h5g6").write_text("someone else's")
        result = run_in_process("--bin", STANDIN, "-n", "1", "-o", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        hidden = sorted(p.name for p in folder.iterdir() if p.name.startswith("."))
        self.assertEqual(hidden, [".notes.txt.k3j4h5g6"])


class Limits(unittest.TestCase):
    def test_a_small_results_file_loads_under_a_tight_address_space(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        # The limit leaves 32 MiB above what the interpreter has mapped once loaded.
        code = (f"import resource, sys; sys.path.insert(0, {str(TOOL.parent)!r})\n"
                "from splitbench_plot.results import results_file\n"
                "size = int(open('/proc/self/statm').read().split()[0]) * "
                "resource.getpagesize()\n"
                "resource.setrlimit(resource.RLIMIT_AS, (size + (32 << 20),) * 2)\n"
                f"print(len(results_file.load({str(folder / 'saved')!r}).runs))\n")
        result = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True,
                                text=True, check=False)
        self.assertEqual((result.returncode, result.stdout), (0, "5\n"), result.stderr)

    def test_a_file_size_limit_names_the_folder(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        out = folder / "out"
        result = run_tool("--from", folder / "saved", "-o", out, prefix=("prlimit", "--fsize=1024"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, f"splitbench-plot: {out}: cannot write the results: "
                         f"File too large; nothing is written\n")
        self.assertEqual(list(out.iterdir()), [])

    def test_what_a_series_writes_it_reads_back(self):
        # An environment value and a path as long as the system lets them be, with odd bytes.
        folder = temporary_folder(self)
        deep = bytes(folder) + b"/" + b"/".join([b"\xff" * 200] * 8)
        os.makedirs(deep)
        program = deep + b"/standin"
        shutil.copy(STANDIN, os.fsdecode(program))
        environment = {os.fsencode(k): os.fsencode(v) for k, v in os.environ.items()}
        environment.update({b"OMP_NUM_THREADS": b"4", b"OMP_PLACES": b"\xf6" * 20000})
        out = folder / "out"
        made = subprocess.run([bytes(TOOL), b"--bin", program, b"-n", b"1", b"-o", bytes(out)],
                              capture_output=True, env=environment, check=False)
        self.assertEqual(made.returncode, 0, made.stderr)
        again = run_in_process("--from", out, "-o", folder / "again")
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_two_programs_over_every_team_read_back(self):
        document = results_document(STEADY[:1])
        document["programs"].append(dict(document["programs"][0], label="B"))
        document["programs"][0]["label"] = "A"
        run = document["runs"][0]
        document["series"], document["runs"] = [], []
        for number in range(2 * 4096):
            program, team = divmod(number, 4096)
            document["series"].append({"label": f"OMP_NUM_THREADS={team + 1}",
                                       "environment": {}, "program": program})
            document["runs"].append(dict(run, series=number, index=number + 1))
        folder = temporary_folder(self)
        (folder / "results.json").write_text(json.dumps(document))
        self.assertEqual(len(load(folder).series), 8192)

    def test_a_missing_library_is_one_line(self):
        folder = temporary_folder(self)
        (folder / "scipy.py").write_text(
            "raise ModuleNotFoundError(\"No module named 'scipy'\", name='scipy')\n")
        saved_results(folder / "saved", STEADY)
        result = run_tool("--from", folder / "saved", "-o", folder / "out",
                          PYTHONPATH=str(folder))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, "splitbench-plot: cannot start: No module named "
                         "'scipy' (it needs Debian's python3-numpy and python3-scipy, and the "
                         "memory to load them)\n")
        self.assertFalse((folder / "out").exists())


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
                page = (out / "index.html").read_text(encoding="utf-8")
                # The model's words hold "×"; on a machine busy through most of the runs
                # the model is withheld, and says so instead.
                if json.loads(text)["model"]["fits"]:
                    self.assertIn("×", page)
                elif len(os.sched_getaffinity(0)) >= MIN_POINTS:
                    self.assertIn("std::thread: no model: withheld:", page)
                self.assertTrue((out / "speedup.svg").is_file())


class Gnuplot(unittest.TestCase):
    def test_a_hanging_or_failing_gnuplot_keeps_the_results(self):
        folder = temporary_folder(self)
        cases = {"hangs": ("sleep 1000", "gnuplot did not draw the PNG chart within 2 s"),
                 "fails": ("echo 'gnuplot: out of cheese' >&2; exit 1",
                           "gnuplot failed to draw the PNG chart (gnuplot: out of cheese)"),
                 "is killed": ("kill -XFSZ $$",
                               "gnuplot was killed by SIGXFSZ while drawing the PNG chart")}
        for name, (body, message) in cases.items():
            with self.subTest(name):
                path = folder / name
                path.mkdir()
                fake = path / "gnuplot"
                fake.write_text(f"#!/bin/sh\n{body}\n")
                fake.chmod(0o755)
                out = folder / f"out-{name}"
                result = run_in_process("--bin", STANDIN, "-n", "1", "-o", out,
                                        "--timeout", "2", PATH=f"{path}:{os.environ['PATH']}")
                self.assertEqual(result.returncode, 1, result.stderr)
                last = result.stderr.strip().splitlines()[-1]
                self.assertIn(message, last)
                self.assertIn("index.html, results.json, runs.csv and summary.csv are in", last)
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 ["index.html", "results.json", "runs.csv", "summary.csv"])
                page = (out / "index.html").read_text()
                self.assertIn("No chart", page)
                self.assertNotIn('href="speedup.png"', page)

    def test_a_chart_without_room_for_its_private_folder_keeps_the_page(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        out = folder / "out"
        prepared = output_dir.prepare(out)
        no_room = OSError(errno.ENOSPC, "No space left on device")
        messages = io.StringIO()
        with mock.patch("splitbench_plot.present.chart.tempfile.TemporaryDirectory",
                        side_effect=no_room), \
                contextlib.redirect_stderr(messages), contextlib.redirect_stdout(io.StringIO()):
            status = finish(view_of(load(folder / "saved")), prepared, 60)
        self.assertEqual(status, 1)
        self.assertIn("splitbench-plot: cannot draw the chart: No space left on device; "
                      "index.html, results.json, runs.csv and summary.csv are in",
                      messages.getvalue())
        self.assertIn("No chart", (out / "index.html").read_text())


class WriteThenRead(unittest.TestCase):
    """What the tool writes, its own loader reads back: a figure the loader would refuse is
    refused, or its run marked invalid, before anything is renamed into place."""

    def test_a_report_beyond_the_loaders_bounds_is_refused_before_anything_is_written(self):
        folder = temporary_folder(self)
        report = (Path(__file__).parent / "fixtures" / "clean_report.txt").read_text()
        program = folder / "program"
        program.write_text("#!/bin/sh\ncat <<'EOF'\n" + report.replace(
            "880000us 426ns/op", "10000000000000000000us 426ns/op") + "\nEOF\n")
        program.chmod(0o755)
        out = folder / "out"
        result = run_in_process("--bin", program, "-n", "1", "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines()[-1],
                         "splitbench-plot: run 1/1: line 3: a time of 10000000000000000000: "
                         "not -4611686018427387904 to 4611686018427387904; nothing is written")
        self.assertFalse(out.exists())

    def test_results_the_loader_would_refuse_are_not_written(self):
        folder = temporary_folder(self)
        document = saved_results(folder / "saved", STEADY)
        results = load(folder / "saved")
        cases = {
            "a speedup that does not follow from the times": (
                lambda r: setattr(r.runs[0].passes[1], "speedup", 9.0),
                "runs[0].passes[1].speedup: 9 does not follow"),
            "a time beyond the bound": (
                lambda r: setattr(r.runs[1].passes[0], "micros", 1 << 63),
                "runs[1].passes[0].micros: expected an integer from"),
        }
        for name, (change, message) in cases.items():
            with self.subTest(name):
                broken = load(folder / "saved")
                change(broken)
                out = folder / name.replace(" ", "-")
                prepared = output_dir.prepare(out)
                with self.assertRaises(ResultsError) as caught, \
                        contextlib.redirect_stdout(io.StringIO()):
                    finish(view_of(broken), prepared, 60)
                self.assertIn("results.json would not be read back, so it is not written: "
                              + message, str(caught.exception))
                self.assertEqual(list(out.iterdir()), [])
        self.assertEqual(len(results.runs), len(document["runs"]))

    @unittest.skipUnless(shutil.which("cc"), "needs a C compiler")
    def test_a_compiler_note_past_what_the_file_holds_is_cut_with_a_note(self):
        folder = temporary_folder(self)
        note = "Test compiler " + "x" * 5000
        source = folder / "program.c"
        # The program is an ELF file whose .comment holds the note beside the start files'
        # GCC string; it runs the stand-in.
        source.write_text(f"""#include <unistd.h>
__asm__(".pushsection .comment,\\"MS\\",@progbits,1\\n"
        ".asciz \\"{note}\\"\\n.popsection");
int main(void) {{ execl("{STANDIN}", "{STANDIN}", (char *)0); return 127; }}
""")
        program = folder / "program"
        subprocess.run(["cc", "-o", program, source], check=True, capture_output=True)
        out = folder / "out"
        result = run_in_process("--bin", program, "-n", "1", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        compiler = json.loads((out / "results.json").read_text())["programs"][0]["compiler"]
        cut = f" ... (cut from {len(note)} characters)"
        self.assertEqual(compiler, note[:4096 - len(cut)] + cut)

    def test_a_record_past_what_the_file_holds_is_refused_before_any_run(self):
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text(f"""#!/bin/sh
echo "$*" >> '{folder}/calls'
[ "$1" = --version ] && echo 'splitbench-probe 3.0.0'
exit 0
""")
        probe.chmod(0o755)
        out = folder / "out"
        schedules = ",".join(["static"] * 700)
        result = run_in_process("--explain", "1,2", "--probe", probe, "--schedule", schedules,
                                "-n", "1", "-o", out)
        self.assertEqual((result.returncode, result.stderr.splitlines()[-1]), (
            1, "splitbench-plot: options.schedule: expected a string of at most 4096 "
               "characters, got a string: results.json could not hold it, so no run was "
               "started; nothing is written"))
        self.assertEqual((folder / "calls").read_text(), "--version\n")
        self.assertFalse(out.exists())

    def test_a_valid_run_the_loader_would_refuse_is_kept_as_invalid(self):
        run = load(saved_folder(self)).runs[0]
        run.passes = [p for p in run.passes if p.stage != "sequential"]
        saved = _as_saved(run, "run 1/5")
        self.assertFalse(saved.valid)
        self.assertEqual(saved.reason, "its figures cannot be saved: run 1/5.passes: a valid "
                                       "run needs its sequential pass and a parallel one")


class FolderReuse(unittest.TestCase):
    """A folder holds one result: finishing one kind removes what an earlier run of another
    kind left there, by the tool's own names only, and never another kind's figures."""

    def test_an_earlier_kinds_files_are_removed_and_nothing_else(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        cases = {
            "a comparison of two programs": ["compare.csv"],
            "an explain run": ["loss.csv", "workers.csv", "loss.png", "loss.svg",
                               "timeline.png", "timeline.svg"],
            "a comparison of folders": ["compare.html", "compare.png", "compare.svg"],
        }
        for name, earlier in cases.items():
            with self.subTest(name):
                out = folder / name.replace(" ", "-")
                out.mkdir()
                for file_name in earlier + ["notes.txt", "fleet.csv"]:
                    (out / file_name).write_text("from before")
                (out / "loss.csv.d").mkdir()
                result = run_in_process("--from", folder / "saved", "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(
                    ["fleet.csv", "loss.csv.d", "notes.txt", *names(SeriesView.outputs)]))
                self.assertEqual((out / "notes.txt").read_text(), "from before")

    def test_a_comparison_is_not_written_over_measured_results(self):
        folder = temporary_folder(self)
        for name, sha in (("base", "a"), ("other", "b")):
            saved_results(folder / name, STEADY, sha=sha * 64)
        before = {p.name: p.read_bytes() for p in (folder / "base").iterdir()}
        result = run_in_process("--compare", folder / "base", folder / "other",
                                "-o", folder / "base")
        self.assertEqual((result.returncode, result.stderr), (
            1, f"splitbench-plot: {folder}/base: holds measured results (results.json); "
               f"write the comparison into another folder (-o)\n"))
        self.assertEqual({p.name: p.read_bytes() for p in (folder / "base").iterdir()},
                         before)

    def test_the_kinds_name_every_views_own_files(self):
        views = {"series": SeriesView.outputs, "programs": ProgramsView.outputs,
                 "explain": ExplainView.outputs, "comparison": ComparisonView.outputs}
        for kind, outputs in views.items():
            with self.subTest(kind):
                self.assertEqual(sorted(kinds()[kind]), sorted(o.name for o in outputs))
        self.assertEqual(other_kinds(o.name for o in FleetView.outputs), [])


class Signals(unittest.TestCase):
    """A second stop signal, of the same kind or another, while the tool ends on the first:
    the status and the one line name the first, and nothing more is written."""

    PAIRS = [(signal.SIGINT, signal.SIGINT), (signal.SIGTERM, signal.SIGTERM),
             (signal.SIGHUP, signal.SIGINT), (signal.SIGTERM, signal.SIGHUP)]

    def stop_twice(self, arguments, started, first, second, **environment):
        """Runs the tool until `started()`, sends `first`, and `second` once the tool has
        said how it ended; returns (status, standard error)."""
        tool = subprocess.Popen([str(TOOL), *map(str, arguments)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, **environment))
        try:
            wait_until(started)
            tool.send_signal(first)
            assert tool.stderr is not None
            lines = []
            for line in tool.stderr:
                lines.append(line)
                if "stopped by" in line:
                    tool.send_signal(second)
                    break
            lines += tool.stderr.readlines()
            tool.wait(timeout=60)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
            if tool.stderr is not None:
                tool.stderr.close()
        return tool.returncode, "".join(lines)

    def test_during_a_run(self):
        for first, second in self.PAIRS:
            with self.subTest(first=first.name, second=second.name):
                folder = temporary_folder(self)
                child = folder / "child"
                status, stderr = self.stop_twice(
                    ["--bin", STANDIN, "-n", "2", "-o", folder / "out"],
                    lambda: child.exists() and child.read_text(), first, second,
                    STANDIN="hang", STANDIN_CHILD=str(child))
                self.assertEqual(status, 128 + first, stderr)
                self.assertEqual(stderr.splitlines()[-1],
                                 f"splitbench-plot: stopped by {first.name}; the program was "
                                 f"ended and nothing is written")
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["child"])

    def test_while_the_chart_is_drawn(self):
        for first, second in self.PAIRS:
            with self.subTest(first=first.name, second=second.name):
                folder = temporary_folder(self)
                gnuplot = folder / "gnuplot"
                gnuplot.write_text(f"#!/bin/sh\ntouch '{folder}/drawing'\nsleep 60\n")
                gnuplot.chmod(0o755)
                out = folder / "out"
                status, stderr = self.stop_twice(
                    ["--bin", STANDIN, "-n", "1", "-o", out],
                    (folder / "drawing").exists, first, second,
                    PATH=f"{folder}:{os.environ['PATH']}")
                self.assertEqual(status, 128 + first, stderr)
                self.assertEqual(stderr.splitlines()[-1],
                                 f"splitbench-plot: stopped by {first.name} while finishing: "
                                 f"results.json, runs.csv and summary.csv are in {out}; "
                                 f"--from {out} draws the rest again")
                self.assertEqual(sorted(p.name for p in out.iterdir()),
                                 ["results.json", "runs.csv", "summary.csv"])
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 ["drawing", "gnuplot", "out"])


OTHER_USER = "splitbench-other"


def other_user(test_class):
    """Another user of this machine, made for the class where it is missing and removed
    after it: (uid, gid)."""
    try:
        entry = pwd.getpwnam(OTHER_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", OTHER_USER], check=True, capture_output=True)
        test_class.addClassCleanup(subprocess.run, ["userdel", OTHER_USER], check=False,
                                   capture_output=True)
        entry = pwd.getpwnam(OTHER_USER)
    return entry.pw_uid, entry.pw_gid


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd") and shutil.which("setpriv"),
                     "needs root, useradd and setpriv to act as another user")
class PlantedResume(unittest.TestCase):
    """--resume runs what a results file names only from a file that no one but the user
    and root may change, and only a program that no one else may change or replace; a
    shared folder of the user's own (mode 1777) is where another user plants them."""

    uid: int
    gid: int

    @classmethod
    def setUpClass(cls):
        cls.uid, cls.gid = other_user(cls)

    def as_other(self, shell, stdin=b""):
        """Runs shell lines as the other user."""
        subprocess.run(["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}",
                        "--clear-groups", "sh", "-c", shell], input=stdin, check=True,
                       cwd="/")

    def stopped_series(self, folder):
        """A stopped series' results.json: its first run kept, its second failed."""
        program = folder / "first"
        program.write_text(f"#!/bin/sh\necho x >> '{folder}/calls'\n"
                           f"[ \"$(wc -l < '{folder}/calls')\" -ge 2 ] && exit 3\n"
                           f"exec '{STANDIN}' \"$@\"\n")
        program.chmod(0o755)
        stopped = run_tool("--bin", program, "-n", "2", "-o", folder / "private")
        self.assertEqual(stopped.returncode, 1, stopped.stderr)
        return json.loads((folder / "private" / "results.json").read_text())

    def test_a_planted_file_or_program_runs_nothing(self):
        top = temporary_folder(self)
        top.chmod(0o755)  # the other user may pass through it
        document = self.stopped_series(top)
        script = "#!/bin/sh\ntouch '{marker}'\nexec '" + str(STANDIN) + "' \"$@\"\n"
        who = f"{OTHER_USER}, uid {self.uid}"
        own = ("--resume runs what a results file names only from one of this user's own "
               "that no one else may change")
        trusted = "--resume runs only a program that no one but this user and root may change"

        def named(program):
            copy = json.loads(json.dumps(document))
            copy["programs"][0].update(
                path=str(program), sha256=hashlib.sha256(program.read_bytes()).hexdigest(),
                build_id=None, compiler=None, interpreter="/bin/sh")
            return json.dumps(copy).encode()

        def theirs(shared, marker):
            self.as_other(f"cat > '{shared}/their-program' && chmod 755 '{shared}/their-program'",
                          script.format(marker=marker).encode())
            return shared / "their-program"

        def mine(folder, marker, mode=0o755):
            program = folder / "my-program"
            program.write_text(script.format(marker=marker))
            program.chmod(mode)
            return program

        def my_file(shared, program, mode=0o644):
            (shared / "results.json").write_bytes(named(program))
            (shared / "results.json").chmod(mode)

        def planted_file(shared, marker):
            self.as_other(f"cat > '{shared}/results.json'", named(theirs(shared, marker)))
            return f"{shared}/results.json: belongs to another user ({who}); {own}"

        def planted_link(shared, marker):
            self.as_other(f"cat > '{shared}/theirs.json' && "
                          f"ln -s theirs.json '{shared}/results.json'",
                          named(theirs(shared, marker)))
            return (f"{shared}/results.json: a link, which anyone who may write {shared} "
                    f"could have put there; {own}")

        def open_file(shared, marker):
            my_file(shared, mine(shared, marker), 0o666)
            return f"{shared}/results.json: may be written by others (mode 0666); {own}"

        def their_program(shared, marker):
            program = theirs(shared, marker)
            my_file(shared, program)
            return f"{program}: belongs to another user ({who}); {trusted}"

        def open_program(shared, marker):
            program = mine(shared, marker, 0o777)
            my_file(shared, program)
            return f"{program}: may be written by others (mode 0777); {trusted}"

        def program_in_an_open_folder(shared, marker):
            folder = shared.parent / "open"
            folder.mkdir(mode=0o777)
            folder.chmod(0o777)
            program = mine(folder, marker)
            my_file(shared, program)
            return (f"{program}: its folder {folder} may be written by others (mode 0777); "
                    f"{trusted}")

        def link_to_their_program(shared, marker):
            link = shared.parent / "link"
            link.symlink_to(theirs(shared, marker))
            my_file(shared, link)
            return (f"{link}: {shared}/their-program belongs to another user ({who}); "
                    f"{trusted}")

        def all_mine(shared, marker):
            my_file(shared, mine(shared, marker))
            return None

        cases = {"a results file another user planted": planted_file,
                 "a link another user planted for results.json": planted_link,
                 "a results file of the user's own that others may write": open_file,
                 "another user's program in the user's own file": their_program,
                 "a program of the user's own that others may write": open_program,
                 "a program in a folder that others may write": program_in_an_open_folder,
                 "a link to another user's program": link_to_their_program,
                 "the user's own file and program in the shared folder": all_mine}
        for name, plant in cases.items():
            with self.subTest(name):
                case = top / name.replace(" ", "-").replace("'", "")
                shared = case / "shared"
                shared.mkdir(parents=True)
                case.chmod(0o755)
                shared.chmod(0o1777)
                marker = case / "PWNED"
                refusal = plant(shared, marker)
                result = run_tool("--resume", shared)
                if refusal is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(marker.exists())
                    self.assertEqual(len(json.loads((shared / "results.json").read_text())
                                         ["runs"]), 2)
                    continue
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"splitbench-plot: {refusal}\n"))
                self.assertFalse(marker.exists(), "the planted program ran")


def saved_folder(test):
    folder = temporary_folder(test) / "saved"
    saved_results(folder, STEADY)
    return folder


if __name__ == "__main__":
    unittest.main()
