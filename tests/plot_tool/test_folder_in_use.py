"""A results folder that another run of the tool is measuring into is refused at start,
so that neither measurement's runs are lost; the folder is free again once a run ends,
however it ends."""

import json
import os
import subprocess
import unittest

from support import STANDIN, TOOL, run_in_process, run_tool, temporary_folder, wait_until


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


if __name__ == "__main__":
    unittest.main()
