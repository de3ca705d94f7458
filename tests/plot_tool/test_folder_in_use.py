"""A results folder that another run of the tool is measuring into is refused at start,
so that neither measurement's runs are lost; the folder is free again once a run ends,
however it ends. Nothing but a measurement writes over measured results, nor into a folder
that cannot be locked."""

import errno
import fcntl
import json
import os
import subprocess
import unittest
from unittest import mock

from support import (STANDIN, TOOL, folder_state, run_in_process, run_tool, saved_results,
                     temporary_folder, wait_until)


class FolderInUse(unittest.TestCase):
    def test_a_second_measurement_into_a_folder_in_use_is_refused(self):
        folder = temporary_folder(self)
        out = folder / "out"
        log = folder / "log"
        first = subprocess.Popen([str(TOOL), "--bin", str(STANDIN), "-n", "3", "-o", str(out)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, STANDIN_SLEEP="1", STANDIN_LOG=str(log)))
        try:
            wait_until(log.exists)
            cases: dict[str, list[object]] = {
                "a series": ["--bin", STANDIN, "-n", "1"],
                "several programs": ["--bin", f"a={STANDIN}", "--bin", f"b={STANDIN}", "-n", "1"]}
            for name, arguments in cases.items():
                with self.subTest(name):
                    second = run_tool(*arguments, "-o", out, STANDIN_LOG=str(folder / "other"))
                    self.assertEqual(second.returncode, 1, second.stderr)
                    self.assertEqual(second.stderr,
                                     f"splitbench-plot: {out}: in use by another run of "
                                     f"splitbench-plot; wait for it to end or choose another "
                                     f"-o DIR\n")
                    self.assertFalse((folder / "other").exists())
        finally:
            _, stderr = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, stderr)
        saved = json.loads((out / "results.json").read_text())
        self.assertEqual([run["index"] for run in saved["runs"]], [1, 2, 3])
        self.assertEqual(len(log.read_text().splitlines()), 3)

    def test_the_folder_is_free_again_after_a_run_that_failed(self):
        out = temporary_folder(self) / "out"
        out.mkdir()
        failed = run_in_process("--bin", STANDIN, "-n", "1", "-o", out, STANDIN="abort")
        self.assertEqual(failed.returncode, 1, failed.stderr)
        again = run_in_process("--bin", STANDIN, "-n", "1", "-o", out)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertTrue((out / "results.json").is_file())


def measuring(out, log):
    """A measurement of three runs into `out`, started and holding its lock; each run
    writes a line to `log`."""
    tool = subprocess.Popen([str(TOOL), "--bin", str(STANDIN), "-n", "3", "-o", str(out)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, STANDIN_SLEEP="1", STANDIN_LOG=str(log)))
    wait_until(log.exists)
    return tool


class MeasuredResultsKept(unittest.TestCase):
    """--from writes the results it read into -o, never over other measured results there:
    not over those found before it starts, nor those a measurement wrote while it waited
    for the folder's lock; --compare, which writes none, not over any."""

    def test_from_into_a_folder_of_other_measured_results_is_refused(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", [{1: 1.0, 2: 1.9}] * 3)
        drawn = folder / "drawn"
        first = run_in_process("--from", folder / "saved", "-o", drawn)
        self.assertEqual(first.returncode, 0, first.stderr)
        cases = {
            "another series' results": (
                lambda out: saved_results(out, [{1: 1.0, 2: 1.5}] * 4), 1),
            "a results.json that does not load": (
                lambda out: (out.mkdir(), (out / "results.json").write_text("{")), 1),
            "the same results, drawn there before": (lambda out: None, 0),
            "the folder they are read from": (lambda out: None, 0),
        }
        for name, (make, status) in cases.items():
            with self.subTest(name):
                out = {"the same results, drawn there before": drawn,
                       "the folder they are read from": folder / "saved"}.get(
                           name, folder / name.replace(" ", "-"))
                make(out)
                before = folder_state(out)
                result = run_in_process("--from", folder / "saved", "-o", out)
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    self.assertEqual(result.stderr,
                                     f"splitbench-plot: {out}: holds other measured results "
                                     f"(results.json) than those of {folder / 'saved'}; "
                                     f"write them into another folder (-o)\n")
                    self.assertEqual(folder_state(out), before)
                else:
                    self.assertEqual(json.loads((out / "results.json").read_text())["runs"],
                                     json.loads(before["results.json"])["runs"])

    def test_results_measured_while_waiting_for_the_lock_are_kept(self):
        folder = temporary_folder(self)
        for name in ("saved", "other"):
            saved_results(folder / name, [{1: 1.0, 2: 1.9}] * 3, sha="ab"[name == "other"] * 64)
        cases = {
            "--from": (["--from", folder / "saved"],
                       "holds other measured results (results.json) than those of "
                       f"{folder / 'saved'}; write them into another folder (-o)"),
            "--compare": (["--compare", folder / "saved", folder / "other"],
                          "holds measured results (results.json); write the comparison "
                          "into another folder (-o)"),
        }
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                out = folder / name.strip("-")
                measurement = measuring(out, folder / f"{name.strip('-')}.log")
                try:
                    # It waits for the measurement's lock, and finds its results then.
                    result = run_in_process(*arguments, "-o", out)
                finally:
                    _, stderr = measurement.communicate(timeout=120)
                self.assertEqual(measurement.returncode, 0, stderr)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"splitbench-plot: {out}: {message}\n"))
                saved = json.loads((out / "results.json").read_text())
                self.assertEqual([run["index"] for run in saved["runs"]], [1, 2, 3])
                self.assertEqual(saved["programs"][0]["path"], str(STANDIN))
                self.assertTrue((out / "runs.csv").is_file())


class FolderThatCannotBeLocked(unittest.TestCase):
    """A folder whose file system cannot lock it (NFS, where flock is a POSIX lock that a
    folder cannot take) is named as such, and nothing is run or written."""

    def test_the_lock_and_why_it_failed_are_named(self):
        folder = temporary_folder(self)
        for name in ("saved", "other"):
            saved_results(folder / name, [{1: 1.0, 2: 1.9}] * 3, sha="ab"[name == "other"] * 64)
        cases = {
            "a series": (["--bin", STANDIN, "-n", "1"], errno.EBADF,
                         "its file system takes the lock as a POSIX lock, which needs a file "
                         "open for writing (NFS does)"),
            "--from": (["--from", folder / "saved"], errno.ENOLCK,
                       "its file system's lock service gives no lock (NFS without its lock "
                       "daemon?)"),
            "--compare": (["--compare", folder / "saved", folder / "other"],
                          errno.EOPNOTSUPP, "its file system has no locks"),
        }
        for name, (arguments, number, why) in cases.items():
            with self.subTest(name):
                out = folder / "out" / "new"
                refused = OSError(number, os.strerror(number))
                with mock.patch.object(fcntl, "flock", side_effect=refused):
                    result = run_in_process(*arguments, "-o", out,
                                            STANDIN_LOG=str(folder / "log"))
                self.assertEqual(
                    (result.returncode, result.stderr),
                    (1, f"splitbench-plot: {out}: cannot be locked against another run of "
                        f"splitbench-plot (-o): {os.strerror(number)}: {why}; choose a "
                        f"folder on a local file system\n"))
                self.assertFalse((folder / "out").exists())
                self.assertFalse((folder / "log").exists())


if __name__ == "__main__":
    unittest.main()
