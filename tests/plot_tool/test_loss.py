"""The loss split: passes of known times give known speedup points, which sum to the
shortfall and stay bounded whatever the schedule."""

import unittest

from support import fixture
from splitbench_plot.analyse.loss import (PassParts, loss_table, pass_parts, pass_shares,
                                          split_shortfall)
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


def limit(threads, speedup, blocks=None, capacity_micros=None, baseline=4000):
    """A limit pass of this speedup whose copies were busy for `blocks` (900 us each unless
    given), with the capacity of `capacity_micros` over the baseline's `baseline` us."""
    blocks = blocks or [900] * threads
    return ProbePass("limit", threads, None, 1000, speedup, [WorkerSpan(0, b) for b in blocks],
                     900, 900, speedup / threads, capacity_micros,
                     None if capacity_micros is None else baseline / capacity_micros)


# Three rounds of 4 threads: (start, imbalance, other) shares (0.1, 0.06, 0.02), (0.05, 0,
# 0.1) and (0.2, 0.06, 0.02), whose medians are 0.1, 0.06 and 0.02.
FOUR = [
    measured("threads", 3.4, [0, 10, 20, 100], [800, 800, 800, 880]),
    measured("threads", 3.6, [0, 0, 0, 50], [850] * 4),
    measured("threads", 3.5, [0, 5, 5, 200], [700, 700, 700, 780]),
]
LIMIT_FOUR = [3.8, 3.9, 3.86]
# Three rounds of 8 threads whose last thread starts 250, 300 and 350 us late, each worker
# busy for 1000 us as the copies are: nothing else is lost.
EIGHT = [measured("threads", 4000 / (1000 + s), [0] * 7 + [s], [1000] * 8, micros=1000 + s)
         for s in (250, 350, 300)]
LIMIT_EIGHT = [4.0, 4.0, 4.0]
TEAM = [measured("openmp", s, [0, 400], [500, 500], schedule=k)
        for s, k in ((1.5, "static"), (1.9, "dynamic,64"))]


def probe_record():
    """Three rounds; the OpenMP passes are in the first only, and have no limit of 2."""
    return ProbeRecord([4, 8], [2], [4, 8], ["dynamic,64", "static"], [
        ProbeRound(i + 1, [BASELINE, FOUR[i], EIGHT[i], limit(4, LIMIT_FOUR[i]),
                           limit(8, LIMIT_EIGHT[i], [1000] * 8)] + (TEAM if i == 0 else []),
                   NOISE)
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

    def test_median_parts_and_the_rest_make_the_shortfall_from_the_limit(self):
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
        # round 1's start: 4000/900 - 4000/1000; round 1's imbalance: 60 us of 820 beyond
        # the mean, 4000/840 - 4000/900; the rest of the 0.36 points is other
        self.assertAlmostEqual(four.start, 4000 / 900 - 4)
        self.assertAlmostEqual(four.imbalance, 4000 / 840 - 4000 / 900)
        self.assertAlmostEqual(four.other, 0.36 - four.start - four.imbalance)
        self.assertEqual(four.start + four.imbalance + four.other, four.shortfall)
        self.assertEqual((four.capacity, four.equal_split), (None, 0.0),
                         "rounds without a capacity give no equal split's share")
        self.assertEqual(rows[1].ideal, 4.0, "the ideal stops at the effective CPUs")
        self.assertAlmostEqual(eight.machine, 0.0)
        self.assertAlmostEqual(eight.start, 4.0 - 4000 / 1300, msg="a late start is the whole "
                                                                   "loss")
        self.assertAlmostEqual(eight.imbalance, 0.0)
        self.assertAlmostEqual(eight.other, 0.0)

    def test_a_point_without_its_limit_has_no_split(self):
        team = loss_table(probe_record(), effective_cpus=4)[3]
        self.assertEqual((team.rounds, team.ideal, team.measured), (1, 2.0, 1.5))
        self.assertIsNone(team.split)

    def test_parts_of_nothing_leave_the_shortfall_to_other(self):
        nothing = PassParts(0.0, 0.0)
        self.assertEqual(split_shortfall(0.25, [nothing, nothing]), (0.0, 0.0, 0.25))
        self.assertEqual(split_shortfall(0.25, []), (0.0, 0.0, 0.25))
        start, imbalance, other = split_shortfall(-0.2, [PassParts(0.1, 0.1)])
        self.assertEqual((start, imbalance), (0.1, 0.1),
                         "a point above its limit keeps its losses; other holds the gain")
        self.assertAlmostEqual(start + imbalance + other, -0.2)

    def test_known_machines_give_known_parts_that_stay_bounded(self):
        """Four workers, a baseline of 400,000 us. Uneven: one CPU does its block in 1.34
        times the others' 100,000 us, so equal blocks reach 4 * 100/134 while copies that
        take chunks reach 3 + 1/1.34. Late: every thread starts 30,000 us late. Cancelling:
        a dynamic team on the uneven machine, one thread 20,000 us late, the others cover."""
        t1, uneven = 400_000, [100_000] * 3 + [134_000]
        capacity = round(t1 / (3 + 1 / 1.34))

        def one(p, copies, capacity_micros):
            return ProbeRecord([4], [4], [4], ["static", "dynamic,64"], [ProbeRound(1, [
                ProbePass("baseline", 1, None, t1, 1.0, [WorkerSpan(0, t1)]), p,
                limit(4, 4 * 100_000 / max(copies), copies, capacity_micros, t1)], NOISE)])

        def team(schedule, starts, ends, micros):
            return ProbePass("openmp", 4, schedule, micros, t1 / micros,
                             [WorkerSpan(s, e) for s, e in zip(starts, ends)])

        d = 30_000
        cases = {
            # (round, expected start, imbalance, other, equal split, machine); None: any
            "equal blocks on the uneven machine": (
                one(team("static", [0] * 4, uneven, 134_000), uneven, capacity),
                (0.0, 0.0, 0.0, t1 / capacity - 4 * 100 / 134, 4 - t1 / capacity)),
            "threads 30 ms late": (
                one(measured("threads", t1 / 130_000, [d] * 4, [100_000] * 4, 130_000),
                    [100_000] * 4, 100_000),
                (4 ** 2 * d / (t1 + 4 * d), 0.0, 0.0, 0.0, 0.0)),
            "a dynamic schedule whose shares cancel": (
                one(team("dynamic,64", [0, 0, 0, 20_000], [107_000] * 4, 108_000), uneven,
                    capacity),
                (t1 / 102_000 - t1 / 108_000, 0.0, None, t1 / capacity - 4 * 100 / 134,
                 4 - t1 / capacity)),
        }
        for name, (record, expected) in cases.items():
            with self.subTest(name):
                row, = loss_table(record, effective_cpus=4)
                split = row.split
                assert split is not None
                for part, value in zip(("start", "imbalance", "other", "equal_split", "machine"),
                                       expected):
                    if value is not None:
                        self.assertAlmostEqual(getattr(split, part), value, places=3, msg=part)
                self.assertAlmostEqual(row.measured + sum(split.parts()), row.ideal, places=12)
                bound = max(1.5 * abs(split.shortfall), 0.5)
                self.assertTrue(all(abs(v) <= bound for v in (split.start, split.imbalance,
                                                              split.other)), split)
                self.assertGreaterEqual(min(split.start, split.imbalance), 0.0)

    def test_no_part_exceeds_what_every_wait_of_the_pass_is_worth(self):
        # a worker that starts almost at the end and takes one chunk: removing its start
        # cannot make the pass faster than its mean busy time allows
        p = ProbePass("openmp", 2, "dynamic,64", 1000, 4.0, [WorkerSpan(0, 1000),
                                                             WorkerSpan(990, 1000)])
        parts = pass_parts(p, 4000)
        assert parts is not None
        self.assertLessEqual(parts.start + parts.imbalance, 4000 / 505 - 4.0 + 1e-12)
        self.assertGreaterEqual(min(parts.start, parts.imbalance), 0.0)
        self.assertIsNone(pass_parts(ProbePass("threads", 1, None, 0, None, [WorkerSpan(0, 0)]),
                                     4000))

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
                self.assertAlmostEqual(split.machine + split.equal_split, row.ideal - split.limit,
                                       places=12)
                assert split.capacity is not None
                self.assertAlmostEqual(split.machine, row.ideal - split.capacity, places=12)

    def test_the_timeline_shows_the_round_of_median_time(self):
        slow, middle, fast = (measured("threads", 1.0, [0] * 4, [m - 10] * 4, micros=m)
                              for m in (1200, 1000, 900))
        chosen = [ProbeRound(1, [BASELINE, p], NOISE) for p in (slow, middle, fast)]
        self.assertIs(median_pass(chosen, "threads", 4), middle)
        self.assertIs(median_pass(chosen[:2], "threads", 4), middle, "the lower middle")
        self.assertIsNone(median_pass(chosen, "openmp", 4, "static"))


if __name__ == "__main__":
    unittest.main()
