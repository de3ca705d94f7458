"""The statistics of a comparison: Holm's adjustment, the overall line, intervals, floors."""

import math
import unittest

import numpy as np

import support  # noqa: F401  (puts the package on the path)
from splitbench_plot.analyse import comparison_stats as stats

BASE_FOUR = [4.00, 4.02, 3.98, 4.01, 3.99, 4.03]
KEYS = [("threads", 2), ("threads", 4), ("openmp", 4)]


def runs(values, keys=(("threads", 2), ("threads", 4))):
    """Per-run speedups: each value is the 4-thread speedup, scaled to each key's threads."""
    return [{key: v * key[1] / 4 for key in keys} for v in values]


def synthetic(rng, count, scale, shared=0.01, own=0.03):
    """Runs with a per-run effect common to every row and noise of each row's own."""
    result = []
    for _ in range(count):
        common = rng.normal(0, shared)
        result.append({key: key[1] * scale * math.exp(common + rng.normal(0, own))
                       for key in KEYS})
    return result


def any_decided(comparison):
    return any(line.verdict in ("faster", "slower")
               for line in [comparison.overall, *comparison.rows])


class Holm(unittest.TestCase):
    def test_adjusted_values(self):
        cases = {
            "step-down with a monotone fix": ([0.01, 0.04, 0.03, 0.005],
                                              [0.03, 0.06, 0.06, 0.02]),
            "capped at one": ([0.5, 0.6], [1.0, 1.0]),
            "a single test is left alone": ([0.2], [0.2]),
            "ties share the larger value": ([0.01, 0.01, 0.04], [0.03, 0.03, 0.04]),
            "nothing to adjust": ([], []),
        }
        for name, (p_values, expected) in cases.items():
            with self.subTest(name):
                adjusted = stats.holm_adjusted(p_values)
                self.assertEqual(len(adjusted), len(expected))
                for got, want in zip(adjusted, expected):
                    self.assertAlmostEqual(got, want, places=12)


class FixedSamples(unittest.TestCase):
    def test_a_clear_slowdown_against_hand_computed_values(self):
        comparison = stats.compare_runs(runs(BASE_FOUR), runs([v * 0.9 for v in BASE_FOUR]))
        overall = comparison.overall
        self.assertAlmostEqual(overall.change, -10.0, places=9)
        # 6 against 6 runs apart, in every row and so in the runs' scores: the exact test's
        # smallest p-value, 2 / C(12, 6); Holm multiplies all three by 3.
        self.assertAlmostEqual(overall.p_value, 2 / 924, places=12)
        self.assertEqual((overall.rows, overall.base_runs, overall.other_runs), (2, 6, 6))
        self.assertEqual(overall.verdict, "slower")
        self.assertLess(overall.change_high, 0)
        self.assertEqual([(r.stage, r.threads) for r in comparison.rows],
                         [("threads", 2), ("threads", 4)])
        for line in [overall, *comparison.rows]:
            self.assertAlmostEqual(line.p_adjusted, 6 / 924, places=12)
        four = comparison.rows[1]
        self.assertEqual((four.base_runs, four.other_runs, four.base_median), (6, 6, 4.005))
        self.assertAlmostEqual(four.change, -10.0, places=9)
        self.assertAlmostEqual(four.p_value, 2 / 924, places=12)
        self.assertEqual(four.verdict, "slower")
        self.assertTrue(comparison.slower)

    def test_the_overall_line_is_the_geometric_mean_of_the_median_ratios(self):
        base = [{("threads", 2): 2.0 + d, ("threads", 4): 4.0 + d} for d in (-.02, 0, .02)]
        other = [{("threads", 2): 1.8 + d, ("threads", 4): 4.4 + d} for d in (-.02, 0, .02)]
        comparison = stats.compare_runs(base * 2, other * 2)
        self.assertAlmostEqual(comparison.overall.change, (math.sqrt(0.9 * 1.1) - 1) * 100)
        self.assertEqual([round(r.change, 9) for r in comparison.rows], [-10.0, 10.0])
        self.assertEqual([r.verdict for r in comparison.rows], ["slower", "faster"])
        self.assertEqual(comparison.overall.verdict, "no change")

    def test_the_threshold_holds_back_a_small_but_clear_change(self):
        comparison = stats.compare_runs(runs(BASE_FOUR), runs([v * 0.99 for v in BASE_FOUR]))
        self.assertLess(comparison.overall.p_adjusted, 0.05)
        self.assertEqual({line.verdict for line in [comparison.overall, *comparison.rows]},
                         {"no change"})
        self.assertFalse(comparison.slower)

    def test_the_intervals_cover_the_shift_of_a_fixture(self):
        other = [v * 0.95 for v in reversed(BASE_FOUR + [4.05, 3.96, 4.0, 4.04])]
        comparison = stats.compare_runs(runs(BASE_FOUR + [3.97, 4.06, 4.0, 3.95]), runs(other))
        for line in [comparison.overall, *comparison.rows]:
            with self.subTest(getattr(line, "threads", "overall")):
                self.assertLess(line.change_low, -5.0)
                self.assertGreater(line.change_high, -5.0)
                self.assertLess(line.change_high - line.change_low, 3.0)

    def test_the_same_runs_give_the_same_figures(self):
        rng = np.random.default_rng(3)
        base, other = synthetic(rng, 8, 1.0), synthetic(rng, 8, 0.98)
        reordered = [dict(reversed(list(run.items()))) for run in other]
        self.assertEqual(stats.compare_runs(base, other), stats.compare_runs(base, reordered))


class Floors(unittest.TestCase):
    def test_runs_a_side(self):
        slow = [v * 0.8 for v in BASE_FOUR]
        cases = {
            "4 against 6": (4, 6, "too few runs"),
            "6 against 4": (6, 4, "too few runs"),
            "5 against 5": (5, 5, "slower"),
        }
        for name, (base_count, other_count, verdict) in cases.items():
            with self.subTest(name):
                comparison = stats.compare_runs(runs(BASE_FOUR[:base_count]),
                                                runs(slow[:other_count]))
                self.assertEqual({r.verdict for r in comparison.rows}, {verdict})
                self.assertEqual(comparison.overall.verdict, verdict)
                if verdict == "too few runs":
                    self.assertIn(f"{base_count} and {other_count} runs: fewer than 5 a side",
                                  comparison.rows[0].note)
                    self.assertIsNone(comparison.rows[0].p_value)
                    self.assertIn("nothing decided", comparison.overall.note)
                    self.assertFalse(comparison.slower)

    def test_a_family_too_large_for_its_runs_decides_nothing(self):
        # The program's nine rows: with 10 lines, Holm multiplies the smallest p-value of
        # distinct speedups, 2 / C(10, 5) for 5 runs a side, by 10: 0.079.
        keys = [("threads", t) for t in range(1, 9)] + [("openmp", 4)]
        cases = {"5 a side": (5, "too few runs"), "6 a side": (6, "slower")}
        for name, (count, verdict) in cases.items():
            with self.subTest(name):
                base = runs(BASE_FOUR[:count], keys)
                other = runs([v * 0.8 for v in BASE_FOUR[:count]], keys)
                comparison = stats.compare_runs(base, other)
                self.assertEqual({comparison.overall.verdict}
                                 | {row.verdict for row in comparison.rows}, {verdict})
                if verdict == "too few runs":
                    self.assertIn("with 10 lines in the family no verdict can reach p < 0.05 "
                                  "after Holm's adjustment; take 6 runs a side",
                                  comparison.overall.note)
                    self.assertAlmostEqual(comparison.rows[0].p_value or 0.0, 2 / 252)

    def test_a_row_with_too_few_runs_stays_out_of_the_family(self):
        base, other = runs(BASE_FOUR), runs([v * 0.9 for v in BASE_FOUR])
        for index in range(3):
            base[index][("openmp", 8)] = 7.0
            other[index][("openmp", 8)] = 6.0
        other[0][("openmp", 2)] = 1.9
        base[1][("threads", 4)] = math.inf
        comparison = stats.compare_runs(base, other)
        rows = {(r.stage, r.threads): r for r in comparison.rows}
        self.assertEqual(list(rows), [("threads", 2), ("threads", 4), ("openmp", 8)])
        self.assertEqual(rows[("threads", 4)].base_runs, 5)
        self.assertEqual(rows[("openmp", 8)].verdict, "too few runs")
        self.assertEqual(comparison.overall.rows, 2)
        self.assertEqual(comparison.only_other, [("openmp", 2)])
        self.assertEqual(comparison.only_base, [])

    def test_smallest_reachable_p_values(self):
        cases = {
            # 3 a side, tied within each side: the normal approximation reaches 0.047.
            "3 tied": (3, 1, 0.0469, 0.0937),
            "5 tied": (5, 9, 0.00398, 0.0398),
            # 6 a side and more: the exact test, 2 / C(12, 6), gives no less than the ties.
            "6": (6, 9, 0.00126, 0.0126),
            "10": (10, 20, 1.59e-5, 3.35e-4),
        }
        for name, (count, rows, p_value, adjusted) in cases.items():
            with self.subTest(name):
                self.assertAlmostEqual(stats.smallest_p_value(count, count) / p_value, 1, 2)
                self.assertAlmostEqual(stats.smallest_adjusted_p(count, rows) / adjusted, 1, 2)
        self.assertEqual(stats.smallest_adjusted_p(3, 30), 1.0)


class Simulation(unittest.TestCase):
    """Synthetic pairs of 10 runs a side, 3 rows, seeded: the family-wise error and power."""

    def pairs(self, count, scale, seed):
        rng = np.random.default_rng(seed)
        return [stats.compare_runs(synthetic(rng, 10, 1.0), synthetic(rng, 10, scale))
                for _ in range(count)]

    def test_identical_programs_rarely_give_a_verdict(self):
        count = 300
        alarms = sum(map(any_decided, self.pairs(count, 1.0, seed=11)))
        self.assertLessEqual(alarms / count, 0.05 + 2 * math.sqrt(0.05 * 0.95 / count))

    def test_a_five_percent_slowdown_is_found_and_covered(self):
        comparisons = self.pairs(100, 0.95, seed=12)
        found = [c.slower for c in comparisons]
        self.assertGreaterEqual(sum(found) / len(found), 0.95)
        lines = [line for c in comparisons for line in [c.overall, *c.rows]]
        covered = [line.change_low <= -5.0 <= line.change_high for line in lines]
        self.assertGreaterEqual(sum(covered) / len(covered),
                                0.95 - 2 * math.sqrt(0.95 * 0.05 / len(comparisons)))


if __name__ == "__main__":
    unittest.main()
