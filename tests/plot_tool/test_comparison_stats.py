"""The statistics of a comparison: the family's maxT adjustment, the curve's verdict,
intervals, floors, designs."""

import itertools
import math
import unittest
from typing import Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
from scipy.stats import mannwhitneyu

import support  # noqa: F401  (puts the package on the path)
from splitbench_plot.analyse import comparison_stats as stats
from splitbench_plot.analyse import max_t
from splitbench_plot.analyse.headline import headline as headline_text


def headline_of(name: str, comparison: stats.Comparison) -> str:
    return headline_text(name, comparison, apart=False)


BASE_FOUR = [4.00, 4.02, 3.98, 4.01, 3.99, 4.03]
KEYS = [("threads", 2), ("threads", 4), ("openmp", 4)]

Run = Dict[Tuple[str, int], float]
Line = Union[stats.OverallComparison, stats.RowComparison]


def runs(values: Sequence[float],
         keys: Sequence[Tuple[str, int]] = (("threads", 2), ("threads", 4))) -> List[Run]:
    """Per-run speedups: each value is the 4-thread speedup, scaled to each key's threads."""
    return [{key: v * key[1] / 4 for key in keys} for v in values]


def synthetic(rng: np.random.Generator, count: int, scale: float, shared: float = 0.01,
              own: float = 0.03) -> List[Run]:
    """Runs with a per-run effect common to every row and noise of each row's own."""
    result = []
    for _ in range(count):
        common = rng.normal(0, shared)
        result.append({key: key[1] * scale * math.exp(common + rng.normal(0, own))
                       for key in KEYS})
    return result


def lines(comparison: stats.Comparison) -> List[Line]:
    return [comparison.overall, *comparison.rows]


def any_decided(comparison: stats.Comparison) -> bool:
    return any(line.verdict in ("faster", "slower") for line in lines(comparison))


def bounds(line: Line) -> Tuple[float, float]:
    assert line.change_low is not None and line.change_high is not None
    return line.change_low, line.change_high


def known(value: Optional[float]) -> float:
    assert value is not None
    return value


def brute_force_step_down(base: np.ndarray, other: np.ndarray,
                          groups: Optional[List[List[int]]] = None) -> List[float]:
    """Step-down maxT over every split of the pooled runs, from scratch: each row's
    Mann-Whitney U (scipy's) standardized over the splits, each group's pooled line the
    sum of its rows standardized likewise."""
    pooled = np.concatenate([base, other], axis=1)
    total, count = pooled.shape[1], base.shape[1]
    every = []
    for chosen in itertools.combinations(range(total), count):
        rest = [i for i in range(total) if i not in chosen]
        every.append([mannwhitneyu(pooled[r, rest], pooled[r, list(chosen)]).statistic
                      for r in range(pooled.shape[0])])
    table = np.array(every)
    rows = (table - table.mean(axis=0)) / table.std(axis=0)
    pooled = [rows[:, group].sum(axis=1) for group in groups or [list(range(rows.shape[1]))]]
    lines = np.abs(np.column_stack([rows] + [one / one.std() for one in pooled]))
    real = lines[0]  # combinations() yields the real split, base's runs first, first
    order = list(np.argsort(-real))
    adjusted = [0.0] * len(real)
    running = 0.0
    for place, line in enumerate(order):
        below = lines[:, order[place:]].max(axis=1)
        running = max(running, float(np.mean(below >= real[line] - 1e-9)))
        adjusted[line] = running
    return adjusted


class Family(unittest.TestCase):
    def test_five_against_five_wholly_apart_in_one_row(self):
        # The 8-thread row is 8.0 in every base run and 6.0 in every other run; the rest
        # are alike on both sides. Of the C(10, 5) = 252 splits only the real one and its
        # mirror put the two values wholly apart.
        keys = [("threads", t) for t in range(1, 9)]
        base = [{k: float(k[1]) for k in keys} for _ in range(5)]
        other = [{**run, ("threads", 8): 6.0} for run in base]
        for run in base:
            run[("threads", 8)] = 8.0
        comparison = stats.compare_runs(base, other)
        eight = comparison.rows[-1]
        self.assertAlmostEqual(known(eight.p_value), 2 / 252, places=12)
        self.assertAlmostEqual(known(eight.p_adjusted), 2 / 252, places=12)
        self.assertEqual(eight.verdict, "slower")
        self.assertEqual({r.verdict for r in comparison.rows[:-1]}, {"no change"})
        self.assertEqual((comparison.overall.verdict, comparison.overall.where),
                         ("slower", "slower at 8 threads: -25.0%"))
        self.assertEqual((comparison.overall.arrangements, comparison.overall.exact),
                         (252, True))
        self.assertTrue(comparison.slower)

    def test_step_down_max_t_against_every_split_by_hand(self):
        rng = np.random.default_rng(8)
        base = np.exp(rng.normal(0, 0.05, (3, 4))) * np.array([[1.0], [2.0], [4.0]])
        other = np.exp(rng.normal(-0.04, 0.05, (3, 4))) * np.array([[1.0], [2.0], [4.0]])
        family = max_t.whole_runs(base, other)
        self.assertEqual((family.arrangements, family.exact), (70, True))
        expected = brute_force_step_down(np.log(base), np.log(other))
        for got, want in zip(family.p_adjusted, expected):
            self.assertAlmostEqual(got, want, places=12)
        self.assertLess(min(family.p_adjusted), 1.0)  # the fixture does move the lines

    def test_many_runs_are_drawn_in_seeded_permutations(self):
        rng = np.random.default_rng(2)
        base, other = synthetic(rng, 8, 1.0), synthetic(rng, 8, 0.97)
        comparison = stats.compare_runs(base, other, intervals=False)
        self.assertEqual((comparison.overall.arrangements, comparison.overall.exact),
                         (max_t.PERMUTATIONS + 1, False))
        self.assertEqual(comparison, stats.compare_runs(base, other, intervals=False))

    def test_where_the_curve_changes(self):
        keys = [("threads", t) for t in range(1, 9)] + [("openmp", 15)]

        def side(changes: Dict[int, float]) -> List[Run]:
            return [{k: k[1] * changes.get(k[1], 1.0) * math.exp(e) for k in keys}
                    for e in (-0.01, -0.005, 0, 0.005, 0.01, 0.002)]

        cases = {
            "from 6 threads up": ({6: 0.62, 7: 0.57, 8: 0.43},
                                  "slower", "slower from 6 threads up: -38.0% … -57.0%"),
            "one row in the middle": ({3: 0.9}, "slower", "slower at 3 threads: -10.0%"),
            "both ways": ({2: 0.9, 5: 1.1}, "mixed",
                          "slower at 2 threads: -10.0%; faster at 5 threads: +10.0%"),
            "every row": ({t: 1.2 for t in range(1, 16)}, "faster",
                          "faster at every thread count and for the OpenMP team of 15: "
                          "+20.0% … +20.0%"),
        }
        for name, (changes, verdict, where) in cases.items():
            with self.subTest(name):
                comparison = stats.compare_runs(side({}), side(changes), intervals=False)
                self.assertEqual((comparison.overall.verdict, comparison.overall.where),
                                 (verdict, where))
                self.assertEqual(comparison.slower, verdict in ("slower", "mixed"))


class FixedSamples(unittest.TestCase):
    def test_a_clear_slowdown_against_hand_computed_values(self):
        comparison = stats.compare_runs(runs(BASE_FOUR), runs([v * 0.9 for v in BASE_FOUR]))
        overall = comparison.overall
        self.assertAlmostEqual(overall.change, -10.0, places=9)
        # 6 against 6 runs apart in every row: of the C(12, 6) = 924 ways to split the runs,
        # this one and its mirror are the most extreme.
        self.assertAlmostEqual(known(overall.p_value), 2 / 924, places=12)
        self.assertEqual((overall.rows, overall.base_runs, overall.other_runs), (2, 6, 6))
        self.assertEqual(overall.verdict, "slower")
        self.assertLess(bounds(overall)[1], 0)
        self.assertEqual([(r.stage, r.threads) for r in comparison.rows],
                         [("threads", 2), ("threads", 4)])
        # Every line of the family at its most extreme: no split but the real one and its
        # mirror reaches the largest of them.
        self.assertAlmostEqual(known(overall.p_adjusted), 2 / 924, places=12)
        for row in comparison.rows:
            self.assertAlmostEqual(known(row.p_adjusted), 2 / 924, places=12)
        four = comparison.rows[1]
        self.assertEqual((four.base_runs, four.other_runs, four.base_median), (6, 6, 4.005))
        self.assertAlmostEqual(four.change, -10.0, places=9)
        self.assertAlmostEqual(known(four.p_value), 2 / 924, places=12)
        self.assertEqual(four.verdict, "slower")
        self.assertTrue(comparison.slower)

    def test_the_curve_is_sized_where_it_changes(self):
        # The 1-thread row is steady (a tenth of the others' spread, or one value repeated
        # on both sides), which an inverse-variance mean would let decide the size; the size
        # is the geometric mean of the rows the verdict names, each counting once.
        def side(scales: Dict[int, float], steady: float) -> List[Run]:
            return [{("threads", t): t * scales.get(t, 1.0) * math.exp(
                         (steady if t == 1 else 1.0) * e * (-1) ** t)
                     for t in (1, 2, 4, 6, 8)}
                    for e in (-0.01, -0.005, 0, 0.005, 0.01, 0.002)]

        cases = {
            "from 6 threads up": ({6: 0.8, 8: 0.7}, 0.1, "slower",
                                  math.sqrt(0.8 * 0.7), "slower from 6 threads up"),
            "a tied row unchanged": ({2: 0.9, 4: 0.9, 6: 0.9, 8: 0.9}, 0.0, "slower", 0.9,
                                     "slower from 2 threads up"),
            "both ways": ({2: 0.9, 8: 1.1}, 0.1, "mixed", (0.9 * 1.1) ** (1 / 5),
                          "slower at 2 threads"),
        }
        for name, (scales, steady, verdict, ratio, place) in cases.items():
            with self.subTest(name):
                overall = stats.compare_runs(side({}, steady), side(scales, steady)).overall
                self.assertEqual(overall.verdict, verdict)
                self.assertTrue(overall.where.startswith(place), overall.where)
                self.assertAlmostEqual(overall.change, (ratio - 1) * 100, places=6)
                low, high = bounds(overall)
                self.assertTrue(low <= overall.change <= high, (low, overall.change, high))

    def test_the_threshold_holds_back_a_small_but_clear_change(self):
        comparison = stats.compare_runs(runs(BASE_FOUR), runs([v * 0.99 for v in BASE_FOUR]))
        self.assertLess(known(comparison.overall.p_adjusted), 0.05)
        self.assertEqual({line.verdict for line in lines(comparison)}, {"no change"})
        self.assertFalse(comparison.slower)

    def test_the_intervals_cover_the_shift_of_a_fixture(self):
        other = [v * 0.95 for v in reversed(BASE_FOUR + [4.05, 3.96, 4.0, 4.04])]
        comparison = stats.compare_runs(runs(BASE_FOUR + [3.97, 4.06, 4.0, 3.95]), runs(other))
        for line in lines(comparison):
            with self.subTest(getattr(line, "threads", "overall")):
                low, high = bounds(line)
                self.assertLess(low, -5.0)
                self.assertGreater(high, -5.0)
                self.assertLess(high - low, 3.0)
        # The overall interval is the changes its test keeps: no change inside exactly when
        # the test's p-value is 5% or more.
        same = stats.compare_runs(runs(BASE_FOUR), runs(list(reversed(BASE_FOUR))))
        self.assertGreaterEqual(known(same.overall.p_value), 0.05)
        low, high = bounds(same.overall)
        self.assertTrue(low <= 0 <= high and high - low < 3.0, (low, high))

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

    def test_the_programs_nine_rows_are_decided_at_five_runs_a_side(self):
        # With every row weighing the same under Holm, 5 runs a side and nine rows could
        # never reach a verdict, and a 20% slowdown everywhere passed a --fail-on-slower.
        keys = [("threads", t) for t in range(1, 9)] + [("openmp", 4)]
        base = runs(BASE_FOUR[:5], keys)
        other = runs([v * 0.8 for v in BASE_FOUR[:5]], keys)
        comparison = stats.compare_runs(base, other)
        self.assertEqual(comparison.overall.verdict, "slower")
        self.assertTrue(comparison.slower)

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
        # (runs a side, paired) -> the smallest adjusted p of any line, whatever the rows.
        cases = {
            # Whole runs: the real split and its mirror of C(2n, n); drawn beyond 9999.
            (3, False): 2 / 20, (4, False): 2 / 70, (5, False): 2 / 252,
            (10, False): 1 / 10000,
            # Paired rounds: the real signs and their mirror of 2^n.
            (3, True): 2 / 8, (4, True): 2 / 16, (5, True): 2 / 32, (10, True): 2 / 1024,
            (20, True): 1 / 10000,
        }
        for (count, paired), expected in cases.items():
            with self.subTest(runs=count, paired=paired):
                self.assertAlmostEqual(stats.smallest_adjusted_p(count, paired), expected,
                                       places=12)

    def test_paired_rounds_too_few_to_decide_fall_back_to_whole_runs(self):
        values = BASE_FOUR + [4.04, 3.97, 4.0, 3.96]
        slow = [v * 0.8 for v in values]
        cases = {stats.PAIRED_LEAST - 1: max_t.WHOLE_RUNS, stats.PAIRED_LEAST: max_t.PAIRED_ROUNDS}
        for count, design in cases.items():
            with self.subTest(rounds=count):
                comparison = stats.compare_runs(runs(values[:count]), runs(slow[:count]),
                                                paired=True)
                self.assertEqual(comparison.overall.design, design)
                self.assertEqual(comparison.overall.verdict, "slower")

    def test_rows_that_cannot_reach_the_level_decide_nothing(self):
        # 5 runs a side, the 8-thread row wholly apart (2/252 alone), and 8 rows of their own
        # noise, each wholly apart in 2 of the 252 splits too: beside them no row can reach
        # an adjusted p below about 0.07, so no row is decided, rather than "no change", and
        # a guard cannot pass the answer.
        rng = np.random.default_rng(51)
        keys = [("threads", t) for t in range(1, 9)] + [("openmp", 4)]
        base = [{k: k[1] * math.exp(rng.normal(0, 0.05)) for k in keys} for _ in range(5)]
        other = [{k: k[1] * math.exp(rng.normal(0, 0.05)) for k in keys} for _ in range(5)]
        for two in other:
            two[("threads", 8)] *= 0.5
        comparison = stats.compare_runs(base, other)
        self.assertEqual({row.verdict for row in comparison.rows}, {"too few runs"})
        self.assertIn("cannot reach an adjusted p-value below", comparison.rows[-2].note)
        self.assertEqual(comparison.overall.undecided, 9)
        self.assertFalse(comparison.scaling.decided)
        # The other rows the same on both sides, run for run: each value twice, they cannot
        # stand out as far, and the row wholly apart is called.
        together = [{k: v * (0.5 if k == ("threads", 8) else 1.0) for k, v in one.items()}
                    for one in base]
        shifted = stats.compare_runs(base, together)
        self.assertEqual(shifted.overall.verdict, "slower")


class RowInterval(unittest.TestCase):
    def test_a_row_interval_is_the_95_percent_percentile_bootstrap(self):
        # Fixed samples, 40 runs a side; the bounds against a bootstrap of our own with
        # many more resamples. A 90% interval would be about a fifth narrower.
        rng = np.random.default_rng(21)
        base = list(4.0 * np.exp(rng.normal(0, 0.03, 40)))
        other = list(3.8 * np.exp(rng.normal(0, 0.03, 40)))
        comparison = stats.compare_runs([{("threads", 4): v} for v in base],
                                        [{("threads", 4): v} for v in other])
        low, high = bounds(comparison.rows[0])
        draws = np.random.default_rng(22)
        ratios = [np.median(draws.choice(other, 40)) / np.median(draws.choice(base, 40))
                  for _ in range(40000)]
        want_low, want_high = (np.percentile(ratios, [2.5, 97.5]) - 1) * 100
        width = want_high - want_low
        self.assertAlmostEqual(low, want_low, delta=0.05 * width)
        self.assertAlmostEqual(high, want_high, delta=0.05 * width)


def timed(rng: np.random.Generator, count: int, slower: Dict[int, float],
          shared: float = 0.02, own: float = 0.01) -> Tuple[List[Run], List[Run]]:
    """Runs of a program of 8 threads and a team of 4: each run's pass times share one
    factor (the machine's state while it ran), and a pass of t threads or more in `slower`
    takes that many times as long. Returns (speedups, times), the speedups over the run's
    own sequential pass."""
    speedups, times = [], []
    for _ in range(count):
        common = rng.normal(0, shared)
        sequential = 426.0 * slower.get(0, 1.0) * math.exp(common + rng.normal(0, own))
        run = {("sequential", 1): sequential}
        for key in [("threads", t) for t in range(1, 9)] + [("openmp", 4)]:
            factor = max([f for least, f in slower.items() if key[1] >= least] or [1.0])
            run[key] = 426.0 / key[1] * factor * math.exp(common + rng.normal(0, own))
        times.append(run)
        speedups.append({k: sequential / v for k, v in run.items() if k[0] != "sequential"})
    return speedups, times


def two_answers(base: Tuple[List[Run], List[Run]], other: Tuple[List[Run], List[Run]],
                **options: object) -> stats.Comparison:
    return stats.compare_runs(base[0], other[0], base_times=base[1], other_times=other[1],
                              **options)  # type: ignore[arg-type]


class TwoAnswers(unittest.TestCase):
    def test_what_each_answer_and_the_headline_say(self):
        # name: (OTHER's slower passes {from threads: factor}, 0 for every pass with the
        # sequential ones, speed's verdict, scaling's verdict, headline)
        every = {0: 1.1, 1: 1.1}
        cases: Dict[str, Tuple[Dict[int, float], str, str, str]] = {
            "every pass 10% longer": (every, "slower", "no change",
                                      r"^o: 1\.1\d× slower \(1\.\d\d× … 1\.\d\d×\) in every "
                                      r"pass; scaling: no change$"),
            "the passes from 6 threads up 25% longer": (
                {6: 1.25}, "slower", "slower",
                r"^o: speed: slower from 6 threads up: 1\.2\d×( … 1\.2\d×)?; scales worse from "
                r"6 threads up: -(19|20|21)\.\d% … -(19|20|21)\.\d%$"),
            "nothing": ({}, "no change", "no change", r"^o: speed: no change; scaling: no change$"),
        }
        for name, (slower, speed, scaling, headline) in cases.items():
            with self.subTest(name):
                rng = np.random.default_rng(41)
                comparison = two_answers(timed(rng, 8, {}, shared=0.01, own=0.005),
                                         timed(rng, 8, slower, shared=0.01, own=0.005))
                assert comparison.speed is not None
                self.assertEqual((comparison.speed.overall.verdict, comparison.overall.verdict),
                                 (speed, scaling))
                self.assertRegex(headline_of("o", comparison), headline)
                self.assertEqual(comparison.slower, speed == "slower")
        # Every pass 10% longer: the speed rows' changes are the times', +10%.
        rng = np.random.default_rng(41)
        comparison = two_answers(timed(rng, 8, {}, shared=0.01, own=0.005),
                                 timed(rng, 8, every, shared=0.01, own=0.005))
        assert comparison.speed is not None
        for row in comparison.speed.rows:
            self.assertAlmostEqual(row.change, 10.0, delta=2.0)
            self.assertEqual(row.verdict, "slower")
        self.assertTrue(comparison.speed.overall.every)

    def test_the_size_is_of_the_rows_named(self):
        # Only the 3- and 4-thread passes are 20% longer: "at 3-4 threads", and the size
        # is theirs, not a mean over rows that did not move.
        rng = np.random.default_rng(43)
        base = timed(rng, 8, {})
        other = timed(rng, 8, {})
        for run in other[1]:
            for t in (3, 4):
                run[("threads", t)] *= 1.2
        other = ([{k: run[("sequential", 1)] / v for k, v in run.items()
                   if k[0] != "sequential"} for run in other[1]], other[1])
        comparison = two_answers(base, other)
        assert comparison.speed is not None
        overall = comparison.speed.overall
        self.assertEqual(overall.verdict, "slower")
        self.assertTrue(overall.where.startswith("slower at 3-4 threads: "), overall.where)
        self.assertAlmostEqual(overall.change, 20.0, delta=2.0)
        self.assertEqual(overall.sized, 2)
        self.assertTrue(comparison.overall.where.startswith("slower at 3-4 threads"))

    def test_identical_programs_give_no_verdict_on_either_answer(self):
        rng = np.random.default_rng(44)
        count = 200
        alarms = 0
        for _ in range(count):
            comparison = two_answers(timed(rng, 10, {}, shared=0.04, own=0.02),
                                     timed(rng, 10, {}, shared=0.04, own=0.02),
                                     intervals=False)
            every_line: List[Line] = []
            for answer in comparison.answers:
                every_line += [answer.overall, *answer.rows]
            alarms += any(line.verdict != "no change" for line in every_line)
        self.assertLessEqual(alarms / count, 0.05 + 2 * math.sqrt(0.05 * 0.95 / count))


class Pins(unittest.TestCase):
    """Faults the rest of the suite would let through, each pinned by a case."""

    def test_drawn_sign_flips_are_drawn_per_round(self):
        # 20 rounds of a drifting machine, OTHER 3% slower in every row: drawn sign flips
        # (2^20 are too many to count) find it; one sign per arrangement for every round
        # would leave the real arrangement as extreme as half of them.
        rng = np.random.default_rng(45)
        drift = [0.9 + 0.2 * r / 19 for r in range(20)]
        base = [{k: k[1] * d * math.exp(rng.normal(0, 0.004)) for k in KEYS} for d in drift]
        other = [{k: k[1] * d * 0.97 * math.exp(rng.normal(0, 0.004)) for k in KEYS}
                 for d in drift]
        comparison = stats.compare_runs(base, other, paired=True, intervals=False)
        self.assertEqual((comparison.overall.design, comparison.overall.exact),
                         (max_t.PAIRED_ROUNDS, False))
        self.assertEqual(comparison.overall.verdict, "slower")

    def test_step_down_with_groups_against_every_split_by_hand(self):
        # Several seeds, two groups of rows, each with its pooled line, all 70 splits.
        for seed in range(5):
            with self.subTest(seed=seed):
                rng = np.random.default_rng(seed)
                scale = np.array([[1.0], [2.0], [4.0], [8.0]])
                base = np.exp(rng.normal(0, 0.05, (4, 4))) * scale
                other = np.exp(rng.normal(-0.03, 0.05, (4, 4))) * scale
                family = max_t.whole_runs(base, other, [[0, 1], [2, 3]])
                expected = brute_force_step_down(np.log(base), np.log(other), [[0, 1], [2, 3]])
                for got, want in zip(family.p_adjusted, expected):
                    self.assertAlmostEqual(got, want, places=12)

    def test_no_adjusted_p_below_its_own_with_drawn_arrangements(self):
        rng = np.random.default_rng(46)
        base = np.exp(rng.normal(0, 0.03, (5, 16)))
        other = np.exp(rng.normal(-0.01, 0.03, (5, 16)))
        for family in (max_t.whole_runs(base, other), max_t.paired_rounds(base, other)):
            with self.subTest(design=family.design):
                self.assertFalse(family.exact)
                for own, adjusted in zip(family.p_values, family.p_adjusted):
                    self.assertGreaterEqual(adjusted, own)

    def test_the_curve_interval_is_95_percent_against_a_reference(self):
        # Every row 5% slower, 30 runs a side: the curve's interval against a bootstrap of
        # our own, with another generator and many more resamples. A 90% one would be
        # about a fifth narrower.
        rng = np.random.default_rng(47)
        base, other = synthetic(rng, 30, 1.0), synthetic(rng, 30, 0.95)
        low, high = bounds(stats.compare_runs(base, other).overall)
        b = np.log([[run[k] for k in KEYS] for run in base])
        o = np.log([[run[k] for k in KEYS] for run in other])
        draws = np.random.default_rng(48)
        estimates = [np.mean(np.median(o[draws.integers(0, 30, 30)], axis=0)
                             - np.median(b[draws.integers(0, 30, 30)], axis=0))
                     for _ in range(20000)]
        want_low, want_high = (np.exp(np.percentile(estimates, [2.5, 97.5])) - 1) * 100
        width = want_high - want_low
        self.assertAlmostEqual(low, want_low, delta=0.06 * width)
        self.assertAlmostEqual(high, want_high, delta=0.06 * width)


class Simulation(unittest.TestCase):
    """Synthetic pairs of 10 runs a side, 3 rows, seeded: the family-wise error and power."""

    def pairs(self, count: int, scale: float, seed: int,
              intervals: bool = False) -> List[stats.Comparison]:
        rng = np.random.default_rng(seed)
        return [stats.compare_runs(synthetic(rng, 10, 1.0), synthetic(rng, 10, scale),
                                   intervals=intervals) for _ in range(count)]

    def test_identical_programs_rarely_give_a_verdict(self):
        count = 300
        alarms = sum(map(any_decided, self.pairs(count, 1.0, seed=11)))
        self.assertLessEqual(alarms / count, 0.05 + 2 * math.sqrt(0.05 * 0.95 / count))

    def test_changes_of_one_row_and_of_the_shape_are_found_and_placed(self):
        # 6 runs a side, all 924 splits; the steadier rows' noise of 3% and a per-run
        # effect common to the rows.
        keys = [("threads", t) for t in range(1, 9)]

        def side(rng: np.random.Generator, changes: Dict[int, float]) -> List[Run]:
            runs = []
            for _ in range(6):
                common = rng.normal(0, 0.01)
                runs.append({k: k[1] * changes.get(k[1], 1.0)
                             * math.exp(common + rng.normal(0, 0.03)) for k in keys})
            return runs

        cases: Dict[str, Tuple[Dict[int, float], Optional[set]]] = {
            "nothing changed": ({}, None),
            "one row 25% slower": ({3: 0.75}, {3}),
            "from 6 threads up 25% slower": ({6: 0.75, 7: 0.75, 8: 0.75}, {6, 7, 8}),
            "every row 8% slower": ({t: 0.92 for t in range(1, 9)}, set(range(1, 9))),
        }
        count = 60
        for name, (changes, slowed) in cases.items():
            with self.subTest(name):
                rng = np.random.default_rng(31)
                found = placed = 0
                for _ in range(count):
                    comparison = stats.compare_runs(side(rng, {}), side(rng, changes),
                                                    intervals=False)
                    slower = {r.threads for r in comparison.rows if r.verdict == "slower"}
                    if slowed is None:
                        found += any_decided(comparison)
                        continue
                    found += comparison.slower
                    placed += comparison.slower and slower <= slowed
                if slowed is None:
                    self.assertLessEqual(found / count,
                                         0.05 + 2 * math.sqrt(0.05 * 0.95 / count))
                else:
                    self.assertGreaterEqual(found / count, 0.9)
                    self.assertGreaterEqual(placed / count, 0.9)

    def test_a_five_percent_slowdown_is_found_and_covered(self):
        found = [c.slower for c in self.pairs(200, 0.95, seed=12)]
        self.assertGreaterEqual(sum(found) / len(found), 0.95)
        comparisons = self.pairs(30, 0.95, seed=13, intervals=True)
        self.assertEqual([c.slower for c in comparisons], [True] * len(comparisons))
        for comparison in comparisons:
            if comparison.overall.verdict == "slower":
                self.assertLess(bounds(comparison.overall)[1], 0)
        covered = [bounds(line)[0] <= -5.0 <= bounds(line)[1]
                   for c in comparisons for line in lines(c)]
        self.assertGreaterEqual(sum(covered) / len(covered),
                                0.95 - 2 * math.sqrt(0.95 * 0.05 / len(comparisons)))


if __name__ == "__main__":
    unittest.main()
