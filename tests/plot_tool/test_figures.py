"""What the tool concludes from the figures: confidence bounds, warnings and the model."""

import math
import unittest

import support  # noqa: F401  (puts the package on the path)
from splitbench_plot import model, summary, warnings_found


def coverage(n, k):
    """P(x(k) <= median <= x(n+1-k)) counted directly: 1 - 2 P(Bin(n, 1/2) <= k - 1)."""
    return 1 - 2 * sum(math.comb(n, i) for i in range(k)) / 2 ** n


class ConfidenceBounds(unittest.TestCase):
    def test_known_samples(self):
        five = [3.1, 2.9, 3.0, 3.3, 2.7]
        self.assertEqual(summary.median_interval(five), (2.7, 3.3, coverage(5, 1)))
        self.assertEqual(coverage(5, 1), 0.9375)
        nine = [9, 1, 8, 2, 7, 3, 6, 4, 5]
        low, high, level = summary.median_interval(nine)
        self.assertEqual((low, high), (2, 8))  # k = 2: 96.1%; k = 3 would be 82%
        self.assertAlmostEqual(level, coverage(9, 2))
        self.assertLess(coverage(9, 3), 0.95)
        self.assertEqual(summary.median_interval([4.0]), (4.0, 4.0, 0.0))
        self.assertGreaterEqual(summary.median_interval(list(range(6)))[2], 0.95)

    def test_precision_needs_a_95_percent_interval_within_the_limit(self):
        def row(samples):
            low, high, level = summary.median_interval(samples)
            return {"median_speedup": sorted(samples)[len(samples) // 2], "ci_low": low,
                    "ci_high": high, "ci_level": level}
        steady_five = row([4.0, 4.01, 3.99, 4.0, 4.0])
        steady_six = row([4.0, 4.01, 3.99, 4.0, 4.0, 4.0])
        wide_six = row([4.0, 4.4, 3.6, 4.0, 4.0, 4.2])
        self.assertFalse(summary.precise_enough([steady_five], 1))  # only 93.75%
        self.assertTrue(summary.precise_enough([steady_six], 1))
        self.assertFalse(summary.precise_enough([steady_six, wide_six], 1))
        self.assertTrue(summary.precise_enough([wide_six], 11))


def results_for(speedups_per_run, **context_changes):
    """Results of runs with std::thread speedups {threads: speedup} per run."""
    context = {"effective_cpus": 8, "governor": "performance", "load_average": [0.1, 0.1, 0.1]}
    context.update(context_changes)
    runs = [{"series": 0, "index": i, "valid": True,
             "passes": [{"stage": "threads", "threads": t, "speedup": s}
                        for t, s in per_run.items()],
             "noise": {"steal_share": 0.0, "other_busy_cpus": 0.1, "involuntary_switches": 5}}
            for i, per_run in enumerate(speedups_per_run, start=1)]
    return {"context": context, "series": [{"label": "", "environment": {}}], "runs": runs}


def codes(results):
    rows = summary.summarize(results["runs"], results["context"]["effective_cpus"])
    return [w["code"] for w in warnings_found.find_warnings(results, rows)]


class Warnings(unittest.TestCase):
    STEADY = [{1: 1.0, 2: 1.98, 4: 3.9}, {1: 0.99, 2: 1.97, 4: 3.92}, {1: 1.0, 2: 1.99, 4: 3.91}]

    def test_a_steady_series_gives_none(self):
        self.assertEqual(codes(results_for(self.STEADY)), [])

    def test_each_code_fires_on_its_own_case(self):
        def noisy_noise(field, value):
            results = results_for(self.STEADY)
            results["runs"][1]["noise"][field] = value
            return results

        invalid = results_for(self.STEADY)
        invalid["runs"].append(dict(invalid["runs"][0], index=4, valid=False, reason="clock"))
        cases = {
            "oversubscribed": results_for(self.STEADY, effective_cpus=2),
            "noisy": results_for(self.STEADY + [{1: 1.0, 2: 1.98, 4: 3.2}]),
            "steal": noisy_noise("steal_share", 0.05),
            "busy": noisy_noise("other_busy_cpus", 1.2),
            "governor": results_for(self.STEADY, governor="powersave"),
            "load": results_for(self.STEADY, load_average=[2.5, 1.0, 0.5]),
            "superlinear": results_for([{1: 1.0, 2: 2.5, 4: 3.9}] * 3),
            "clock": invalid,
        }
        for code, results in cases.items():
            with self.subTest(code):
                self.assertEqual(codes(results), [code])

    def test_texts_say_what_was_seen_and_what_to_do(self):
        results = results_for(self.STEADY + [{1: 1.0, 2: 1.98, 4: 3.2}], effective_cpus=2.5)
        rows = summary.summarize(results["runs"], 2.5)
        found = {w["code"]: w["text"] for w in warnings_found.find_warnings(results, rows)}
        self.assertIn("Thread count 4 exceeds the 2.5 CPUs", found["oversubscribed"])
        self.assertIn("run where 4 CPUs are free", found["oversubscribed"])
        self.assertIn("4 std::threads spread over 18% of its median (3.2 to 3.92 in 4 runs)",
                      found["noisy"])
        short = warnings_found.short_text({"code": "noisy", "text": found["noisy"]})
        self.assertTrue(short.startswith("noisy: The speedup of 4 std::threads"), short)
        self.assertLessEqual(len(short), 118)


class ScalingModel(unittest.TestCase):
    THREADS = range(1, 9)

    def test_exact_amdahl_data_gives_back_its_serial_fraction(self):
        points = [(n, n / (1 + 0.05 * (n - 1))) for n in self.THREADS]
        fitted = model.fit_stage(points)
        self.assertAlmostEqual(fitted["serial_fraction"], 0.05, places=6)
        self.assertEqual(fitted["contention"], 0.0)
        self.assertIsNone(fitted["peak_threads"])
        self.assertAlmostEqual(fitted["r2"], 1.0, places=9)
        self.assertAlmostEqual(fitted["projected"]["128"], 128 / (1 + 0.05 * 127), places=4)
        self.assertIn("serial fraction 5.00%; at most 20× on any machine",
                      model.describe("std::thread", fitted))

    def test_linear_data_has_no_serial_fraction_and_no_peak(self):
        fitted = model.fit_stage([(n, float(n)) for n in self.THREADS])
        self.assertEqual(fitted["serial_fraction"], 0.0)
        self.assertIsNone(fitted["peak_threads"])
        self.assertAlmostEqual(fitted["projected"]["64"], 64, places=3)
        self.assertIn("std::thread: serial fraction 0.00%; linear scaling: no limit seen",
                      model.describe("std::thread", fitted))

    def test_contention_gives_a_peak(self):
        sigma, kappa = 0.02, 0.001
        points = [(n, float(model.usl(n, sigma, kappa))) for n in self.THREADS]
        fitted = model.fit_stage(points)
        self.assertAlmostEqual(fitted["serial_fraction"], sigma, places=5)
        self.assertAlmostEqual(fitted["contention"], kappa, places=6)
        self.assertAlmostEqual(fitted["peak_threads"], math.sqrt((1 - sigma) / kappa), places=2)
        self.assertIn("peak of", model.describe("OpenMP", fitted))

    def test_only_stages_with_three_counts_within_the_cpus_are_fitted(self):
        rows = [{"stage": "threads", "threads": n, "median_speedup": min(n, 2.0)}
                for n in self.THREADS]
        rows += [{"stage": "openmp", "threads": n, "median_speedup": float(n)} for n in (1, 2)]
        fitted = model.fit(rows, effective_cpus=4)
        self.assertEqual(list(fitted), ["threads"])
        self.assertEqual(fitted["threads"]["points"], 4)
        self.assertEqual(model.left_out(rows, 4), {"threads": [5, 6, 7, 8]})


if __name__ == "__main__":
    unittest.main()
