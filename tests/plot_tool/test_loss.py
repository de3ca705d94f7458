"""The loss split: known shares of start, imbalance and the rest give known speedup points."""

import unittest

from support import fixture
from splitbench_plot.analyse.loss import loss_table, pass_shares, split_shortfall, PassShares
from splitbench_plot.analyse.timeline import median_pass
from splitbench_plot.collect.probe_report import parse_probe_round
from splitbench_plot.results.probe import ProbePass, ProbeRecord, ProbeRound, WorkerSpan
from splitbench_plot.results.schema import Noise

NOISE = Noise(0.0, 0.0, 3)
BASELINE = ProbePass("baseline", 1, None, 4000, 1.0, [WorkerSpan(0, 4000)])


def measured(kind, speedup, starts, blocks, micros=1000, schedule=None):
    """A pass of `micros` whose workers start at `starts` and work for `blocks`."""
    spans: list[WorkerSpan | None] = [WorkerSpan(s, s + b) for s, b in zip(starts, blocks)]
    return ProbePass(kind, len(starts), schedule, micros, speedup, spans)


def limit(threads, speedup):
    return ProbePass("limit", threads, None, 1000, speedup,
                     [WorkerSpan(0, 900) for _ in range(threads)], 900, 900, speedup / threads)


# Three rounds of 4 threads: (start, imbalance, other) shares (0.1, 0.06, 0.02), (0.05, 0,
# 0.1) and (0.2, 0.06, 0.02), whose medians are 0.1, 0.06 and 0.02.
FOUR = [
    measured("threads", 3.4, [0, 10, 20, 100], [800, 800, 800, 880]),
    measured("threads", 3.6, [0, 0, 0, 50], [850] * 4),
    measured("threads", 3.5, [0, 5, 5, 200], [700, 700, 700, 780]),
]
LIMIT_FOUR = [3.8, 3.9, 3.86]
# Three rounds of 8 threads whose last thread starts 300 us late: nothing else is lost.
EIGHT = [measured("threads", s, [0] * 7 + [300], [600] * 8, micros=900) for s in (3.0, 3.2, 3.1)]
LIMIT_EIGHT = [3.95, 4.0, 3.98]
TEAM = [measured("openmp", s, [0, 400], [500, 500], schedule=k)
        for s, k in ((1.5, "static"), (1.9, "dynamic,64"))]


def probe_record():
    """Three rounds; the OpenMP passes are in the first only, and have no limit of 2."""
    return ProbeRecord([4, 8], [2], [4, 8], ["dynamic,64", "static"], [
        ProbeRound(i + 1, [BASELINE, FOUR[i], EIGHT[i], limit(4, LIMIT_FOUR[i]),
                           limit(8, LIMIT_EIGHT[i])] + (TEAM if i == 0 else []), NOISE)
        for i in range(3)])


class LossSplit(unittest.TestCase):
    def assertShares(self, shares, expected):
        for part, value in zip(("start", "imbalance", "other"), expected):
            self.assertAlmostEqual(getattr(shares, part), value, places=12, msg=part)

    def test_shares_of_one_pass(self):
        self.assertShares(pass_shares(FOUR[0]), (0.1, 0.06, 0.02))
        self.assertShares(pass_shares(FOUR[1]), (0.05, 0.0, 0.1))
        idle = ProbePass("openmp", 2, "dynamic,64", 1000, 1.0, [WorkerSpan(0, 900), None])
        self.assertShares(pass_shares(idle), (0.0, 0.0, 0.1))
        self.assertIsNone(pass_shares(ProbePass("threads", 1, None, 0, None, [WorkerSpan(0, 0)])))

    def test_medians_scaled_to_the_shortfall_from_the_limit(self):
        rows = loss_table(probe_record(), effective_cpus=4)
        self.assertEqual([(r.stage, r.schedule, r.threads) for r in rows],
                         [("threads", None, 4), ("threads", None, 8), ("openmp", "dynamic,64", 2),
                          ("openmp", "static", 2)])
        four, eight = rows[0].split, rows[1].split
        assert four is not None and eight is not None
        self.assertEqual((rows[0].rounds, rows[0].ideal, four.limit, rows[0].measured),
                         (3, 4.0, 3.86, 3.5))
        self.assertAlmostEqual(four.machine, 0.14)
        self.assertAlmostEqual(four.shortfall, 0.36)
        # 0.36 points over shares 0.1 : 0.06 : 0.02
        self.assertAlmostEqual(four.start, 0.2)
        self.assertAlmostEqual(four.imbalance, 0.12)
        self.assertAlmostEqual(four.other, 0.04)
        self.assertEqual(four.start + four.imbalance + four.other, four.shortfall)
        self.assertEqual(rows[1].ideal, 4.0, "the ideal stops at the effective CPUs")
        self.assertAlmostEqual(eight.machine, 4.0 - 3.98)
        self.assertAlmostEqual(eight.start, 3.98 - 3.1, msg="a late start is the whole loss")
        self.assertEqual((eight.imbalance, eight.other), (0.0, 0.0))

    def test_a_point_without_its_limit_has_no_split(self):
        team = loss_table(probe_record(), effective_cpus=4)[3]
        self.assertEqual((team.rounds, team.ideal, team.measured), (1, 2.0, 1.5))
        self.assertIsNone(team.split)

    def test_medians_that_sum_to_nothing_leave_the_shortfall_to_other(self):
        nothing = PassShares(0.0, 0.0, 0.0)
        self.assertEqual(split_shortfall(0.25, [nothing, nothing]), (0.0, 0.0, 0.25))
        start, imbalance, other = split_shortfall(-0.2, [PassShares(0.1, 0.1, 0.0)])
        self.assertAlmostEqual(start, -0.1, msg="a measured point above the limit stays signed")
        self.assertAlmostEqual(start + imbalance + other, -0.2)

    def test_parts_sum_to_the_shortfall_on_a_real_round(self):
        settings, real = parse_probe_round(fixture("probe_round.jsonl"))
        probe = ProbeRecord(list(settings.threads), list(settings.teams), list(settings.limit),
                            list(settings.schedules), [real])
        rows = loss_table(probe, effective_cpus=15)
        self.assertEqual(len(rows), 16)
        for row in rows:
            with self.subTest(stage=row.stage, threads=row.threads):
                split = row.split
                assert split is not None
                self.assertAlmostEqual(split.start + split.imbalance + split.other,
                                       split.limit - row.measured, places=12)
                self.assertAlmostEqual(split.machine, row.ideal - split.limit, places=12)

    def test_the_timeline_shows_the_round_of_median_time(self):
        slow, middle, fast = (measured("threads", 1.0, [0] * 4, [m - 10] * 4, micros=m)
                              for m in (1200, 1000, 900))
        chosen = [ProbeRound(1, [BASELINE, p], NOISE) for p in (slow, middle, fast)]
        self.assertIs(median_pass(chosen, "threads", 4), middle)
        self.assertIs(median_pass(chosen[:2], "threads", 4), middle, "the lower middle")
        self.assertIsNone(median_pass(chosen, "openmp", 4, "static"))


if __name__ == "__main__":
    unittest.main()
