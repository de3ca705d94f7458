"""The CSV files of a series: each column a reader can use without results.json."""

import csv
import shutil
import unittest
from pathlib import Path

from support import STANDIN, run_in_process, temporary_folder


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
                self.assertTrue(summary)
                for row in summary:
                    low, median, high = (float(row[c]) for c in
                                         ("ci_low", "median_speedup", "ci_high"))
                    self.assertLessEqual(low, median)
                    self.assertLessEqual(median, high)
                    self.assertGreaterEqual(float(row["ci_level"]), 0.95)  # 6 runs: 96.9%


if __name__ == "__main__":
    unittest.main()
