"""The probe's grammar: what a round gives, and every round the parser refuses."""

import json
import os
import subprocess
import unittest

from support import fixture
from splitbench_plot import VERSION
from splitbench_plot.collect.probe_report import (
    ProbeReportError, ProbeSettings, expected_order, parse_probe_round)
from splitbench_plot.results.probe import WorkerSpan


PROBE = os.environ.get("SPLITBENCH_PROBE", "")


def objects(text):
    """The round's lines as JSON objects whose keys keep their order."""
    return [json.loads(line) for line in text.splitlines()]


def written(lines):
    """Objects written back as the probe writes them: compact, one per line."""
    return "".join(json.dumps(o, separators=(",", ":")) + "\n" for o in lines)


def edited(number, change, name="probe_round.jsonl"):
    """The fixture with line `number` (from 1) changed in place by `change(object)`."""
    lines = objects(fixture(name))
    change(lines[number - 1])
    return written(lines)


class RoundParsing(unittest.TestCase):
    def test_a_real_round_gives_every_pass_in_order(self):
        settings, r = parse_probe_round(fixture("probe_round.jsonl"), version="1.0.0")
        self.assertEqual(settings, ProbeSettings("1.0.0", 1, tuple(range(1, 9)),
                                                 tuple(range(1, 9)), tuple(range(1, 9)),
                                                 ("static",)))
        self.assertEqual((r.baseline.micros, r.baseline.speedup), (862763, 1.0))
        self.assertEqual([(p.kind, p.threads) for p in r.passes[1:]],
                         [(k, t) for k in ("threads", "openmp", "limit") for t in range(1, 9)])
        four = r.find("threads", 4)
        self.assertEqual((four.micros, len(four.workers)), (220731, 4))
        self.assertEqual(four.speedup, 862763 / 220731)
        self.assertEqual(r.find("openmp", 2, "static").workers[0], WorkerSpan(13988, 457247))
        limit = r.find("limit", 8)
        self.assertEqual((limit.alone_micros, limit.slowest_micros), (113161, 115290))
        self.assertEqual(limit.speedup, 8 * (113161 / 115290))

    def test_a_rotated_round_is_read_in_its_order(self):
        parsed = parse_probe_round(fixture("probe_round_rotated.jsonl"))
        self.assertEqual((parsed.settings.round, parsed.round.index), (2, 2))
        self.assertEqual([(p.kind, p.threads) for p in parsed.round.passes[1:]],
                         [("threads", 8), ("limit", 1), ("limit", 2), ("limit", 4), ("limit", 8),
                          ("threads", 4)])

    def test_expected_order_rotates_by_the_round(self):
        settings = ProbeSettings("1.0.0", 4, (1,), (2,), (3,), ("static", "dynamic,64"))
        self.assertEqual(expected_order(settings),
                         [("limit", 3, None), ("threads", 1, None), ("openmp", 2, "static"),
                          ("openmp", 2, "dynamic,64")])

    def test_zero_times_give_no_speedup_and_idle_team_threads_no_offsets(self):
        lines = objects(fixture("probe_round.jsonl"))
        lines[0]["teams"], lines[0]["schedules"] = [2], ["dynamic,64"]
        lines[0]["threads"], lines[0]["limit"] = [], [1]
        team = {"kind": "openmp", "threads": 2, "schedule": "dynamic,64", "micros": 0,
                "speedup": None, "workers": [[0, 0], None]}
        limit = {"kind": "limit", "threads": 1, "schedule": None, "micros": 0, "speedup": None,
                 "workers": [[0, 0]], "alone_micros": 5, "slowest_micros": 0, "factor": None,
                 "capacity_micros": 0, "capacity": None}
        r = parse_probe_round(written(lines[:2] + [team, limit])).round
        self.assertEqual(r.passes[1].workers, [WorkerSpan(0, 0), None])
        self.assertIsNone(r.passes[1].speedup)
        self.assertIsNone(r.passes[2].factor)
        self.assertIsNone(r.passes[2].capacity)

    def test_refused_rounds_name_the_line(self):
        clean = fixture("probe_round.jsonl")
        spaced = clean.split("\n", 1)
        cases = {
            "empty": ("", "the output ends after line 0: expected the settings"),
            "cut in a line": (clean[:-1], "ends in the middle of a line"),
            "cut after a line": ("".join(clean.splitlines(True)[:-1]),
                                 "the output ends after line 25: expected the limit pass of 8"),
            "a line more": (clean + clean.splitlines(True)[1], "line 27: expected the round"),
            "spaces": (json.dumps(json.loads(spaced[0])) + "\n" + spaced[1],
                       "line 1: expected the settings without spaces"),
            "not JSON": (clean.replace('"micros":887697', '"micros":887697.'),
                         "line 3: expected the threads pass of 1 as one JSON object"),
            "NaN": (clean.replace('"speedup":1,', '"speedup":NaN,'), "line 2: expected the base"),
            "an integer beyond a double": (
                clean.replace('"micros":887697', '"micros":' + "9" * 400, 1),
                "line 3: expected the threads pass of 1: a number of more than 20 digits"),
            "a number beyond a double": (
                clean.replace('"speedup":1,', '"speedup":1e999,', 1),
                "line 2: expected the baseline: a number too large for a double: 1e999"),
            "nested deeply within the line limit": (
                clean.replace('"speedup":1,', '"speedup":' + "[" * 5000 + "]" * 5000 + ",", 1),
                "line 2: expected the baseline: nested more than 32 deep"),
            "keys in another order": (
                edited(3, lambda o: o.update(micros=o.pop("micros"))),
                "line 3: expected the threads pass of 1 with the keys kind, threads, schedule,"),
            "a key more": (edited(4, lambda o: o.update(extra=1)), "line 4: expected the thr"),
            "a key given twice": (
                clean.replace('"micros":220731,', '"micros":1,"micros":220731,'),
                "line 6: expected the threads pass of 4: the key 'micros' is given twice in "
                "one object"),
            "another version": (edited(1, lambda o: o.update(version="1.0.1")),
                                "line 1: expected version 1.0.0"),
            "a bad version": (edited(1, lambda o: o.update(version="one")),
                              "line 1: expected a version such as 1.0.0"),
            "round 0": (edited(1, lambda o: o.update(round=0)), "expected a round of 1 to"),
            "other elements": (edited(1, lambda o: o.update(elements=1000)),
                               "line 1: expected 2062336 elements"),
            "counts not ascending": (edited(1, lambda o: o.update(threads=[2, 1])),
                                     "line 1: threads: not ascending counts, each once"),
            "count 4097": (edited(1, lambda o: o.update(limit=[4097])),
                           "line 1: limit[0]: expected an integer from 1 to 4096, got 4097"),
            "count true": (edited(1, lambda o: o.update(teams=[True])),
                           "line 1: teams[0]: expected an integer from 1 to 4096, got true"),
            "chunk 0": (edited(1, lambda o: o.update(schedules=["dynamic,0"])),
                        "line 1: schedules[0]: 'dynamic,0' is not of the form"),
            "a chunk of more than every element": (
                edited(1, lambda o: o.update(schedules=["guided,2062337"])),
                "line 1: schedules[0]: a chunk of 2062337 is more than the 2062336 elements"),
            "a schedule twice": (edited(1, lambda o: o.update(schedules=["static", "static"])),
                                 "line 1: schedules: a schedule named twice"),
            "nothing measured": (written([dict(objects(clean)[0], threads=[], teams=[],
                                               limit=[]), objects(clean)[1]]),
                                 "line 1: no thread count, team or limit to measure"),
            "passes out of order": (
                "".join(clean.splitlines(True)[i] for i in [0, 1, 3, 2] + list(range(4, 26))),
                "line 3: expected the threads pass of 1 next"),
            "a schedule on a threads pass": (edited(5, lambda o: o.update(schedule="static")),
                                             "line 5: expected the threads pass of 3 next"),
            "a speedup one ulp off": (
                clean.replace('"speedup":3.9086625802447323', '"speedup":3.908662580244733'),
                "line 6: speedup: 3.908662580244733 does not follow from its 220731 us and the "
                "baseline's 862763 us"),
            "a speedup as text": (edited(6, lambda o: o.update(speedup="3.9")),
                                  "line 6: speedup: expected a finite number from 0, got a string"),
            "micros true": (edited(6, lambda o: o.update(micros=True)),
                            "line 6: micros: expected an integer from 0 to"),
            "a worker past the pass": (
                edited(6, lambda o: o["workers"].__setitem__(0, [10, 220732])),
                "line 6: workers: an offset after the pass's 220731 us"),
            "a worker ending before it starts": (
                edited(6, lambda o: o["workers"].__setitem__(0, [10, 9])),
                "line 6: workers[0]: the first offset 10 is after the last 9"),
            "a threads worker without offsets": (
                edited(6, lambda o: o["workers"].__setitem__(0, None)),
                "line 6: workers: null offsets only for a team thread of a dynamic or guided"),
            "a static team thread without offsets": (
                edited(14, lambda o: o["workers"].__setitem__(0, None)),
                "line 14: workers: null offsets only for a team thread of a dynamic or guided"),
            "a worker less": (edited(6, lambda o: o["workers"].pop()),
                              "line 6: workers: 3 for a pass of 4"),
            "a team thread more": (edited(14, lambda o: o["workers"].append([0, 1])),
                                   "line 14: workers: 5 for a pass of 4"),
            "a limit factor that does not follow": (
                edited(26, lambda o: o.update(alone_micros=113162)),
                "line 26: factor: 0.981533524156475 does not follow from alone_micros 113162 "
                "and slowest_micros 115290"),
            "a limit speedup that is not t times the factor": (
                edited(26, lambda o: o.update(speedup=o["factor"])),
                "line 26: speedup: 0.981533524156475 is not 8 times the factor"),
            "a slowest copy longer than the pass": (
                edited(26, lambda o: o.update(slowest_micros=200000)),
                "line 26: slowest_micros: 200000 is longer than the pass's 115533 us"),
            "a long line": (clean.replace('"version":"1.0.0"', '"version":"' + "1" * 300000 + '"'),
                            "line 1: 300"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(ProbeReportError) as caught:
                    parse_probe_round(text, version="1.0.0")
                self.assertIn(message, str(caught.exception))
                self.assertLess(len(str(caught.exception)), 500, "one bounded message")

    @unittest.skipUnless(PROBE, "SPLITBENCH_PROBE names no built probe")
    def test_the_built_probe_writes_what_the_parser_reads(self):
        result = subprocess.run(
            [PROBE, "--threads", "3", "--teams", "3", "--schedule", "static,guided,64",
             "--limit", "3", "--round", "3"],
            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        r = parse_probe_round(result.stdout, version=VERSION).round
        self.assertEqual([(p.kind, p.threads, p.schedule) for p in r.passes[1:]],
                         [("openmp", 3, "guided,64"), ("limit", 3, None), ("threads", 3, None),
                          ("openmp", 3, "static")])


if __name__ == "__main__":
    unittest.main()
