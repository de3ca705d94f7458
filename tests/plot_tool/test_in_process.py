"""The command run inside the tests' interpreter: the same outcome as in a process of its
own, and nothing of the call left behind in the interpreter."""

import os
import re
import signal
import sys
import unittest
import warnings
from pathlib import Path
from unittest import mock

from support import STANDIN, TOOL, run_in_process, run_tool, saved_results, temporary_folder
from splitbench_plot import VERSION, cli

STEADY = [{1: 1.0, 2: 1.98, 4: 3.9}] * 5


def wakeup_descriptor():
    descriptor = signal.set_wakeup_fd(-1)
    signal.set_wakeup_fd(descriptor)
    return descriptor


def interpreter_state():
    return {"signal wakeup": wakeup_descriptor(),
            "signal handlers": {number: signal.getsignal(number)
                                for number in signal.valid_signals()},
            "signal mask": signal.pthread_sigmask(signal.SIG_BLOCK, ()),
            "streams": (sys.stdin, sys.stdout, sys.stderr),
            "environment": dict(os.environ), "folder": os.getcwd(), "argv": list(sys.argv),
            "warning filters": list(warnings.filters)}


def without_the_moment(text):
    """Messages without what the time taken and the machine's other work decide."""
    text = re.sub(r"\d+:\d\d (elapsed|left)", r"M:SS \1", text)
    return re.sub(r"(?m)^splitbench-plot: warning: Other processes kept .*\n", "", text)


class SameOutcome(unittest.TestCase):
    def test_status_and_both_streams_are_as_from_a_process(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        saved_results(folder / "other", STEADY, sha="b" * 64)
        (folder / "broken").mkdir()
        (folder / "broken" / "results.json").write_text("{")
        (folder / "blocked" / "runs.csv").mkdir(parents=True)
        cases = {
            "the version": ["--version"],
            "a usage error": ["--from", folder / "saved", "stray\x1b"],
            "a redraw": ["--from", folder / "saved", "-o", folder / "out"],
            # after a call that wrote files, a failure that wrote none must say so
            "a file in the way": ["--from", folder / "saved", "-o", folder / "blocked"],
            "a file that is not results": ["--from", folder / "broken"],
            "a comparison": ["--compare", folder / "saved", folder / "other",
                             "-o", folder / "cmp"],
            "a series": ["--bin", STANDIN, "-n", "2", "-o", folder / "series"],
        }
        for name, argv in cases.items():
            with self.subTest(name):
                process = run_tool(*argv, STANDIN="steady")
                here = run_in_process(*argv, STANDIN="steady")
                self.assertEqual((here.returncode, here.stdout, without_the_moment(here.stderr)),
                                 (process.returncode, process.stdout,
                                  without_the_moment(process.stderr)))
        self.assertIn(f"splitbench-plot {VERSION}", run_in_process("--version").stdout)

    def test_the_tool_sees_its_interpreter_as_a_process_would(self):
        folder = temporary_folder(self)
        seen: dict[str, object] = {}

        def dispatch(settings):
            seen.update(argv=list(sys.argv), folder=os.getcwd(),
                        threads=os.environ.get("OMP_NUM_THREADS"),
                        extra=os.environ.get("EXTRA"))
            warnings.warn("an old call in a library", DeprecationWarning)
            return 0

        with mock.patch.object(cli, "dispatch", side_effect=dispatch):
            result = run_in_process("--from", folder, cwd=folder, EXTRA="given")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(seen, {"argv": [str(TOOL), "--from", str(folder)],
                                "folder": str(folder), "threads": "4",
                                "extra": "given"})


class NothingLeftBehind(unittest.TestCase):
    def test_the_interpreter_is_as_before_the_call(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        elsewhere = temporary_folder(self)
        argv = ["--from", folder / "saved", "-o", folder / "out"]
        before = interpreter_state()
        with self.subTest("a call that wrote its files"):
            result = run_in_process(*argv, cwd=elsewhere, EXTRA="1")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(interpreter_state(), before)
        with self.subTest("a call that raised"):
            with mock.patch.object(cli, "dispatch", side_effect=RuntimeError("unexpected")):
                with self.assertRaises(RuntimeError):
                    run_in_process(*argv, cwd=elsewhere, EXTRA="1")
            self.assertEqual(interpreter_state(), before)

    def test_a_closed_standard_input_is_closed_again(self):
        folder = temporary_folder(self)
        saved_results(folder / "saved", STEADY)
        kept = os.dup(0)
        os.close(0)
        try:
            result = run_in_process("--from", folder / "saved")
            with self.assertRaises(OSError):
                os.fstat(0)
        finally:
            os.dup2(kept, 0)
            os.close(kept)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(Path(folder / "saved" / "index.html").is_file())


if __name__ == "__main__":
    unittest.main()
