"""--explain: the probe's rounds in the results file, the views drawn from them, and a real
run of the built probe."""

import csv
import dataclasses
import json
import os
import re
import shutil
import unittest
from pathlib import Path

from support import (fixture, results_document, run_in_process, run_tool, svg_size,
                     svg_texts, temporary_folder)
from splitbench_plot import VERSION
from splitbench_plot.analyse import probe_checks
from splitbench_plot.analyse.explain import explain
from splitbench_plot.analyse.loss import LossRow, LossSplit
from splitbench_plot.program_paths import default_probe
from splitbench_plot.collect.probe_report import parse_probe_round
from splitbench_plot.present.explain_charts import (PARTS, bar_parts, bar_spans,
                                                    draw_timelines, timeline_script)
from splitbench_plot.present.explain_view import ExplainView
from splitbench_plot.present.manifest import Drawing, draw_charts, names
from splitbench_plot.results.probe import ProbeRecord, WorkerSpan
from splitbench_plot.results.schema import SCHEMA, Noise, SchemaError, parse, to_json

PROBE = os.environ.get("SPLITBENCH_PROBE", "")
QUIET = Noise(0.0, 0.0, 3)


def explain_document(rounds=3):
    """A results file of `rounds` copies of the real round in the fixture (8 threads, teams
    and copies, static), the copies' team thread 1 of 4 starting 2 ms later each round."""
    records = []
    for index in range(1, rounds + 1):
        parsed = parse_probe_round(fixture("probe_round.jsonl")).round
        record = dataclasses.replace(parsed, index=index, noise=QUIET)
        team = next(p for p in record.passes if (p.kind, p.threads) == ("openmp", 4))
        late = team.workers[1]
        assert late is not None
        team.workers[1] = WorkerSpan(late[0] + 2000 * index, late[1])
        records.append(record)
    document = results_document([{1: 1.0}], schema=SCHEMA, probe_version="1.0.0")
    document["series"], document["runs"] = [], []
    document["probe"] = to_json(ProbeRecord(list(range(1, 9)), list(range(1, 9)),
                                            list(range(1, 9)), ["static"], records))
    return document


class ProbeRounds(unittest.TestCase):
    def test_rounds_survive_the_file_and_wrong_ones_are_named(self):
        document = explain_document()
        results = parse(json.loads(json.dumps(document)))
        self.assertEqual(to_json(results)["probe"], document["probe"])

        def changed(edit):
            copy = json.loads(json.dumps(document))
            edit(copy)
            return copy

        def first_pass(copy, kind, threads):
            return next(p for p in copy["probe"]["rounds"][0]["passes"]
                        if (p["kind"], p["threads"]) == (kind, threads))

        cases = {
            "a point missing": (lambda d: d["probe"]["rounds"][0]["passes"].pop(),
                                "probe.rounds[0].passes: not every point"),
            "a point twice": (lambda d: d["probe"]["rounds"][1]["passes"].append(
                d["probe"]["rounds"][1]["passes"][3]), "probe.rounds[1].passes: not every"),
            "baseline not first": (lambda d: d["probe"]["rounds"][0]["passes"].reverse(),
                                   "the baseline comes first"),
            "rounds out of order": (lambda d: d["probe"]["rounds"][1].update(index=1),
                                    "probe.rounds[1].index: 1 does not follow round 1"),
            "a worker past the pass": (
                lambda d: first_pass(d, "threads", 2)["workers"][0].__setitem__(1, 10 ** 7),
                "an offset after the pass's"),
            "a worker backwards": (
                lambda d: first_pass(d, "threads", 2).update(workers=[[9, 8], [0, 1]]),
                "the first offset 9 is after the last 8"),
            "a worker less": (lambda d: first_pass(d, "threads", 3)["workers"].pop(),
                              ".workers: 2 for a pass of 3"),
            "a static team thread idle": (
                lambda d: first_pass(d, "openmp", 2)["workers"].__setitem__(0, None),
                "null offsets only for a team thread of a dynamic or guided pass"),
            "a limit figure on a threads pass": (
                lambda d: first_pass(d, "threads", 2).update(alone_micros=5),
                "alone_micros and slowest_micros belong to a limit pass"),
            "a limit pass without its figures": (
                lambda d: first_pass(d, "limit", 2).update(slowest_micros=None),
                "alone_micros and slowest_micros belong to a limit pass"),
            "no speedup for a time": (lambda d: first_pass(d, "threads", 2).update(speedup=None),
                                      "speedup: null only for a time of 0"),
            "a speedup not of the times": (
                lambda d: first_pass(d, "threads", 2).update(speedup=50.0),
                ".speedup: 50 does not follow from its 433455 us and the baseline's 862763 us"),
            "a factor not of the copies' times": (
                lambda d: first_pass(d, "limit", 2).update(factor=9.0),
                ".factor: 9 does not follow from alone_micros 448922 and slowest_micros 464827"),
            "no factor for the copies' times": (
                lambda d: first_pass(d, "limit", 2).update(factor=None, speedup=None),
                ".factor: null does not follow from alone_micros 448922"),
            "a limit speedup not of the factor": (
                lambda d: first_pass(d, "limit", 2).update(speedup=7.0),
                ".speedup: 7 is not 2 times the factor"),
            "the slowest copy past the pass": (
                lambda d: first_pass(d, "limit", 2).update(slowest_micros=10 ** 7),
                ".slowest_micros: 10000000 is longer than the pass's"),
            "a capacity not of its time": (
                lambda d: first_pass(d, "limit", 2).update(capacity=3.0),
                ".capacity: 3 does not follow from its 431813 us and the baseline's 862763 us"),
            "a capacity without its time": (
                lambda d: first_pass(d, "limit", 2).update(capacity_micros=None),
                ".capacity: a capacity without its capacity_micros"),
            "a capacity on a threads pass": (
                lambda d: first_pass(d, "threads", 2).update(capacity_micros=5, capacity=1.0),
                "capacity_micros and capacity belong to a limit pass"),
            "a bad schedule": (lambda d: d["probe"].update(schedules=["dynamic,0"]),
                               "probe.schedules[0]: 'dynamic,0' is not of the form"),
            "counts not ascending": (lambda d: d["probe"].update(teams=[2, 1]),
                                     "probe.teams: not ascending"),
            "probe rounds beside runs": (
                lambda d: d.update(runs=results_document([{1: 1.0}])["runs"]),
                "a file of probe rounds holds no series or runs"),
            "no probe version field": (lambda d: d["context"].pop("probe_version"),
                                       "context.probe_version: missing"),
        }
        for name, (edit, message) in cases.items():
            with self.subTest(name):
                with self.assertRaises(SchemaError) as caught:
                    parse(changed(edit))
                self.assertIn(message, str(caught.exception))

    def test_schedules_read_as_series_and_the_limit_as_its_own_rows(self):
        done = explain(parse(explain_document()))
        (name, one, analysis), = done.schedules
        self.assertEqual((name, len(one.runs)), ("static", 3))
        self.assertEqual([p.stage for p in one.runs[0].passes],
                         ["sequential"] + ["openmp"] * 8 + ["threads"] * 8)
        four = next(r for r in analysis.summary if r.point == ("threads", 4))
        self.assertEqual(four.median_speedup, 862763 / 220731)
        self.assertEqual([(r.stage, r.threads, r.runs) for r in done.limits],
                         [("limit", t, 3) for t in range(1, 9)])
        self.assertEqual(done.limits[-1].median_speedup, 8 * (113161 / 115290))


class ProbeAnswers(unittest.TestCase):
    def test_a_round_of_other_points_or_another_round_is_refused(self):
        folder = temporary_folder(self)

        def replaying(name, round_text):
            (folder / f"{name}.jsonl").write_text(round_text)
            probe = folder / name
            probe.write_text("#!/bin/sh\n"
                             "[ \"$1\" = --version ] && echo 'splitbench-probe 1.0.0' && exit 0\n"
                             f"cat '{folder / name}.jsonl'\n")
            probe.chmod(0o755)
            return probe

        real = fixture("probe_round.jsonl")
        probe = replaying("replaying-probe", real)
        team = next(line for line in real.splitlines()
                    if line.startswith('{"kind":"openmp","threads":4,'))
        smaller = team.rsplit(",[", 1)[0] + "]}"
        cases = {
            "round 1 again for round 2": (["1-8", "-n", "2"],
                                          "run 2/2 (probe): the probe measured round 1, "
                                          "not round 2"),
            "other counts": (["1-4", "-n", "1"], "run 1/1 (probe): the probe measured other "
                                                 "points than asked for"),
            "another schedule": (["1-8", "-n", "1", "--schedule", "dynamic"],
                                 "the probe measured other points than asked for"),
            "a smaller team": (["1-8", "-n", "1"], "run 1/1 (probe): the OpenMP team of 4 "
                                                   "formed only 3 threads"),
            "a team of one thread": (["1-8", "-n", "1"], "the OpenMP team of 4 formed only 1 "
                                                         "thread (OMP_DYNAMIC"),
            "no round with a measurable pass": (
                ["1-8", "-n", "1"], "splitbench-plot: no valid round under static: in every "
                                    "round a pass took no measurable time"),
        }
        one_thread = team.split(',"workers":')[0] + ',"workers":[[0,10]]}'
        first = next(line for line in real.splitlines()
                     if line.startswith('{"kind":"threads","threads":1,'))
        timeless = ('{"kind":"threads","threads":1,"schedule":null,"micros":0,"speedup":null,'
                    '"workers":[[0,0]]}')
        changed = {"a smaller team": real.replace(team, smaller),
                   "a team of one thread": real.replace(team, one_thread),
                   "no round with a measurable pass": real.replace(first, timeless)}
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                out = folder / name.replace(" ", "-")
                round_probe = (replaying("probe-" + name.replace(" ", "-"), changed[name])
                               if name in changed else probe)
                result = run_in_process("--explain", *arguments, "--probe", round_probe, "-o", out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(out.exists())

    @unittest.skipUnless(PROBE, "SPLITBENCH_PROBE names no probe")
    def test_a_team_that_forms_smaller_in_a_later_round_keeps_the_rounds_before(self):
        # The real probe, with the last worker of its OpenMP team of 4 taken out in round 2:
        # that round failed, and round 1, which measured the team asked for, is kept.
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text(
            "#!/bin/sh\n"
            f"case \" $* \" in *' --round 2 '*) '{PROBE}' \"$@\" | sed "
            "'/^{\"kind\":\"openmp\",\"threads\":4,/s/,\\[[0-9]*,[0-9]*\\]\\]}$/]}/' ;; "
            f"*) exec '{PROBE}' \"$@\" ;; esac\n")
        probe.chmod(0o755)
        out = folder / "kept"
        result = run_in_process("--explain", "1,4", "-n", "2", "--probe", probe, "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("its 1 finished round is kept", result.stderr)
        saved = json.loads((out / "results.json").read_text())
        self.assertEqual(len(saved["probe"]["rounds"]), 1)
        self.assertIn("the OpenMP team of 4 formed only 3 threads", saved["stopped"])


class Pictures(unittest.TestCase):
    def test_stacked_bars_reach_the_ideal(self):
        view = ExplainView(parse(explain_document()))
        for _, rows in view.loss_groups():
            for row in rows:
                split = row.split
                assert split is not None
                if min(split.start, split.imbalance, split.other, split.machine) >= 0:
                    with self.subTest(stage=row.stage, threads=row.threads):
                        self.assertAlmostEqual(sum(bar_parts(row)), row.ideal, places=9)

    def test_no_bar_stands_above_its_ideal_and_gains_lie_inside_the_measured_bar(self):
        view = ExplainView(parse(explain_document()))
        rows = [row for _, group in view.loss_groups() for row in group]
        self.assertTrue(any(min(bar_parts(row)[1:]) < 0 for row in rows),
                        "the fixture has a point above its limit")
        for row in rows:
            with self.subTest(stage=row.stage, threads=row.threads):
                parts = bar_parts(row)
                self.assertAlmostEqual(sum(parts), row.ideal, places=9)
                spans = bar_spans(parts, row.ideal)
                for (bottom, top), value in zip(spans, parts):
                    self.assertAlmostEqual(top - bottom, abs(value), places=9)
                self.assertAlmostEqual(max(top for _, top in spans),
                                       max(row.ideal, row.measured), places=9)
                gains = [span for span, v in zip(spans, parts) if v < 0]
                losses = [span for span, v in zip(spans[1:], parts[1:]) if v >= 0]
                for bottom, top in gains:
                    self.assertGreaterEqual(bottom, -1e-9)
                    self.assertLessEqual(top, row.measured + 1e-9)
                if losses and row.measured <= row.ideal:
                    # The losses reach down to where the gains end: their overlap with the
                    # measured bar is the gains.
                    self.assertAlmostEqual(min(b for b, _ in losses),
                                           row.measured + sum(v for v in parts if v < 0),
                                           places=9)
        # measured, start, imbalance, other, equal split, machine of an ideal of 14, the rest
        # 2.3 below 0: 16.3 stacked, drawn to 14 at most.
        spans = bar_spans([12.0, 0.5, 1.0, -2.3, 1.5, 1.3], 14.0)
        expected = [(0.0, 12.0), (9.7, 10.2), (10.2, 11.2), (9.7, 12.0), (11.2, 12.7),
                    (12.7, 14.0)]
        for (bottom, top), (low, high) in zip(spans, expected):
            self.assertAlmostEqual(bottom, low, places=9)
            self.assertAlmostEqual(top, high, places=9)

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_titles_stand_clear_of_the_top_edge_at_both_widths(self):
        folder = temporary_folder(self)
        view = ExplainView(parse(explain_document()))
        pictures = draw_charts(view, view.charts, 60)
        for stem, title in (("loss", "Where the speedup went"),
                            ("timeline", "Workers of the pass")):
            for kind in ("svg", "narrow.svg"):
                with self.subTest(stem=stem, kind=kind):
                    path = folder / f"{stem}.{kind}"
                    path.write_bytes(pictures[f"{stem}.{kind}"])
                    width, _ = svg_size(path)
                    texts = svg_texts(path)
                    heading = [y for _, y, _, words in texts if words.startswith(title)]
                    self.assertEqual(len(heading), 1)
                    # Its baseline two lines of the 12 px font down, a line clear above it.
                    self.assertGreaterEqual(heading[0], 24)
                    self.assertEqual(min(y for _, y, _, words in texts if words.strip()),
                                     heading[0])

    def test_the_page_opens_with_the_best_speedup_and_marks_the_largest_loss(self):
        view = ExplainView(parse(explain_document()))
        page = view.page(Drawing()).decode()
        parts = [(value, row) for row in view.explained.loss if row.split
                 for value in row.split.parts()]
        largest, row = max(parts, key=lambda item: item[0])
        self.assertEqual(page.count('<tr class="largest">'), 1)
        row_text = re.search(r'<tr class="largest">(.*?)</tr>', page)
        assert row_text is not None
        marked = row_text[1]
        self.assertEqual(re.findall(r'<td class="marked">([^<]*)</td>', marked),
                         [f"{largest:.3f}"])
        self.assertIn(f"<td>{row.threads}</td>", marked)
        opening = re.search(r'</h1>\n<ul class="headline">\n(.*?)</ul>', page, re.S)
        assert opening is not None, "no headline under the title"
        headline = opening[1]
        self.assertIn(f"the largest loss: {largest:.2f} speedup points to ", headline)
        self.assertRegex(headline, r"\d+\.\d× at \d+ threads, efficiency \d\.\d\d")

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_legends_and_footnotes_cover_no_bar_point_or_title(self):
        folder = temporary_folder(self)
        view = ExplainView(parse(explain_document()))
        for name, data in draw_charts(view, view.charts, 60).items():
            (folder / name).write_bytes(data)
        # At 8 px a character of the 12 px font, a line of text stays inside the picture.
        width, height = svg_size(folder / "loss.svg")
        texts = svg_texts(folder / "loss.svg")
        legend = [y for _, y, _, words in texts if words in {p[1] for p in PARTS}]
        panels = [y for _, y, _, words in texts if words in {"std::thread", "OpenMP static"}]
        axis = next(y for _, y, _, words in texts if words == "threads")
        self.assertEqual((len(legend), len(panels)), (len(PARTS), 2))
        self.assertLess(max(legend), min(panels))  # above the first panel's title
        for x, y, anchor, words in texts:
            with self.subTest(words):
                half = 4 * len(words) if anchor == "middle" else 0
                self.assertGreaterEqual(x - half, 0)
                self.assertLessEqual(x + half + (8 * len(words) if anchor == "start" else 0),
                                     width)
        footnote = [y for _, y, _, words in texts if words.startswith("3 rounds of")]
        self.assertEqual(len(footnote), 1)
        self.assertGreater(footnote[0], axis + 10)
        self.assertLess(footnote[0], height)
        # The timeline's panel titles and time tics stay apart along a row of four schedules.
        row = ExplainView(parse(explain_document())).timeline_rows()[0]
        names = ["std::thread, 8 threads"] + [f"OpenMP {kind}, team of 8" for kind in (
            "static", "dynamic,8192", "guided,8192")]
        four = [dataclasses.replace(row[1], title=f"{name}: 154.6 ms", scale=160_000)
                for name in names]
        (folder / "four.svg").write_bytes(draw_timelines([four], "title", "footnote", 60)["svg"])
        texts = svg_texts(folder / "four.svg")
        titled = [(x, y, words) for x, y, _, words in texts
                  if words.startswith(("std::thread, ", "OpenMP "))]
        zero = {y for _, y, anchor, words in texts if words.strip() == "0" and anchor == "middle"}
        tics = [(x, y, words.strip()) for x, y, anchor, words in texts
                if words.strip().isdigit() and anchor == "middle" and y in zero]
        self.assertTrue(titled and tics)
        for texts_along, size in ((titled, 8.2), (tics, 8.2)):  # px a character at 12 px
            along = sorted(texts_along, key=lambda t: (t[1], t[0]))
            for (x1, y1, a), (x2, y2, b) in zip(along, along[1:]):
                if abs(y1 - y2) < 1:
                    with self.subTest(f"{a} | {b}"):
                        self.assertGreater(x2 - x1, size * (len(a) + len(b)) / 2)
        # The speedup chart's legend, whose entries are long, lies under its axis's label.
        texts = svg_texts(folder / "speedup.svg")
        axis = next(y for _, y, _, words in texts if words == "threads")
        legend = [(x, y, words) for x, y, _, words in texts if "(median, interval)" in words]
        self.assertTrue(legend)
        width, _ = svg_size(folder / "speedup.svg")
        for x, y, words in legend:
            with self.subTest(words):
                self.assertGreater(y, axis)
                self.assertLessEqual(x + 8 * len(words), width)

    def test_late_starts_are_named_and_a_plain_round_raises_none(self):
        document = explain_document()
        for r in document["probe"]["rounds"]:
            for p in r["passes"]:
                p["workers"] = [w and [min(w[0], 400), w[1]] for w in p["workers"]]
        plain = explain(parse(document))
        self.assertEqual([w.code for w in plain.warnings], [])
        for r in document["probe"]["rounds"]:
            four = next(p for p in r["passes"] if (p["kind"], p["threads"]) == ("threads", 4))
            shift = 30_000
            four["workers"] = [[a + shift, b + shift] for a, b in four["workers"]]
            four["micros"] += shift
            four["speedup"] = r["passes"][0]["micros"] / four["micros"]
        late = explain(parse(document))
        warning = next(w for w in late.warnings if w.code == "late_start")
        self.assertIn("Threads started up to 30.2 ms late at 4 std::threads", warning.text)
        # LD_PRELOAD is named as the likely cause only where it was set.
        self.assertIn("Nothing was preloaded", warning.text)
        self.assertNotIn("LD_PRELOAD", warning.text)
        # What the probe was preloaded with: inherited, or given by --env over that.
        cases = [("inherited", "/opt/slow.so", None, "LD_PRELOAD was /opt/slow.so"),
                 ("by --env", None, {"LD_PRELOAD": "/opt/env.so"}, "LD_PRELOAD was /opt/env.so"),
                 ("--env over it", "/opt/slow.so", {"LD_PRELOAD": "/opt/env.so"},
                  "LD_PRELOAD was /opt/env.so"),
                 ("emptied by --env", "/opt/slow.so", {"LD_PRELOAD": ""},
                  "Nothing was preloaded")]
        for name, inherited, given, said in cases:
            with self.subTest(name):
                document["context"]["ld_preload"] = inherited
                document["programs"][0]["environment"] = given
                text = next(w for w in explain(parse(document)).warnings
                            if w.code == "late_start").text
                self.assertIn(said, text)
                self.assertEqual(text.count("LD_PRELOAD"), 0 if said.startswith("Nothing")
                                 else 1)
        row = next(r for r in late.loss if (r.stage, r.threads) == ("threads", 4))
        assert row.split is not None
        # t threads each D late lose t^2 D / (T1 + t D) speedup points
        predicted = 4 ** 2 * shift / (862763 + 4 * shift)
        self.assertLess(abs(row.split.start - predicted), 0.1 * predicted, row.split)

    def test_parts_that_cancel_beyond_the_shortfall_are_named_and_small_ones_are_not(self):
        def row(threads, start, imbalance, other):
            shortfall = start + imbalance + other
            return LossRow("openmp", "dynamic,8192", threads, 3, 8.0, 7.0 - shortfall,
                           LossSplit(7.0, 7.5, 0.5, 0.5, shortfall, start, imbalance, other))

        saved = parse(explain_document()).probe
        assert saved is not None
        probe: ProbeRecord = saved

        def found(rows):
            return probe_checks.unstable_split(probe_checks.Findings(probe, rows, [], []))

        warning = found([row(4, 0.1, 1.2, -1.4), row(8, 2.0, 0.5, -2.3), row(2, 0.0, 0.3, -0.2)])
        assert warning is not None
        self.assertEqual(warning.code, "unstable_split")
        self.assertIn("The loss split of an OpenMP team of 8 (dynamic,8192) has parts of "
                      "opposite sign of 2.30 speedup points each way, more than its shortfall "
                      "of 0.20 (2 points in all).", warning.text)
        # both ways under half a point, or one way within the shortfall: no warning
        self.assertIsNone(found([row(2, 0.0, 0.3, -0.2), row(4, 0.2, 2.0, -0.3)]))
        # A shortfall just below zero reads as the zero it rounds to, without a sign.
        cancelled = found([row(4, 1.0, -1.5, 0.499)])
        assert cancelled is not None
        self.assertIn("more than its shortfall of 0.00 (1 point in all)", cancelled.text)

    def test_a_point_above_the_capacity_is_warned_about_and_ringed(self):
        document = explain_document()
        for r in document["probe"]["rounds"]:
            eight = next(p for p in r["passes"] if (p["kind"], p["threads"]) == ("limit", 8))
            eight["capacity_micros"] *= 2
            eight["capacity"] = r["passes"][0]["micros"] / eight["capacity_micros"]
        view = ExplainView(parse(document))
        warning = next(w for w in view.explained.warnings if w.code == "above_capacity")
        self.assertIn("is 7.24, above the machine's capacity of 4 at 8", warning.text)
        self.assertIn("(2 points in all)", warning.text, "8 std::threads and the team of 8")
        # Under a binding, the copies ran on the first thread's CPUs: not a changed machine.
        changed = "the machine changed during the rounds"
        cases = {"bound": ({"OMP_PROC_BIND": "true"}, "OMP_PROC_BIND=true is set: the OpenMP "
                           "runtime bound the probe's first thread"),
                 "bound by its places": ({"OMP_PLACES": "cores"}, "OMP_PLACES=cores is set"),
                 "binding turned off": ({"OMP_PROC_BIND": "false"}, changed),
                 "not bound": ({}, changed)}
        for name, (omp, words) in cases.items():
            with self.subTest(name):
                document["context"]["omp_environment"] = omp
                text = next(w.text for w in explain(parse(document)).warnings
                            if w.code == "above_capacity")
                self.assertIn(words, text)
                self.assertEqual(changed in text, words == changed)
        rings = [c for c in view.curves() if c.points and not c.lines]
        self.assertEqual(sorted((c.stage, c.points[0][0]) for c in rings),
                         [("openmp", 8), ("threads", 8)])
        self.assertNotIn("above_capacity", [w.code for w in
                                            explain(parse(explain_document())).warnings])

    def test_timelines_show_the_median_round_of_the_largest_count_and_of_4(self):
        view = ExplainView(parse(explain_document()))
        rows = view.timeline_rows()
        self.assertEqual([[p.title.rsplit(": ", 1)[0] for p in row] for row in rows],
                         [["std::thread, 8 threads", "OpenMP static, team of 8"],
                          ["std::thread, 4 threads", "OpenMP static, team of 4"]])
        script, data = timeline_script(rows, "title", "footnote")
        # round 2 of 3 is the median; its team thread 1 of 4 started 4 ms late
        team = data["timeline1_1.dat"].splitlines()
        parsed = parse_probe_round(fixture("probe_round.jsonl")).round
        original = parsed.find("openmp", 4, "static")
        late = original.workers[1]
        assert late is not None
        self.assertEqual(team[1].split(), ["1", repr((late.first + 4000) / 1000),
                                           repr(late.last / 1000)])
        self.assertEqual(len(team), 4)
        self.assertIn(f"set arrow 1 from {original.micros / 1000!r}, graph 0", script)


@unittest.skipUnless(PROBE and Path(PROBE).is_file() and shutil.which("gnuplot"),
                     "SPLITBENCH_PROBE names no built probe, or gnuplot is missing")
class RealProbe(unittest.TestCase):
    def test_two_rounds_of_1_to_4_give_every_view_and_redraw_the_same(self):
        folder = temporary_folder(self)
        out = folder / "explain"
        result = run_tool("--explain", "1-4", "-n", "2", "--probe", PROBE, "--schedule",
                          "static,dynamic", "-o", out, timeout=600)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("run 2/2 (probe): ", result.stderr)
        self.assertEqual({p.name for p in out.iterdir()}, set(names(ExplainView.outputs)))
        saved = json.loads((out / "results.json").read_text())
        self.assertEqual(saved["context"]["probe_version"], VERSION)
        self.assertEqual(saved["programs"][0]["path"], str(Path(PROBE).resolve()))
        probe = saved["probe"]
        self.assertEqual((probe["threads"], probe["schedules"]),
                         ([1, 2, 3, 4], ["static", "dynamic,8192"]))
        orders = [[(p["kind"], p["threads"], p["schedule"]) for p in r["passes"][1:]]
                  for r in probe["rounds"]]
        self.assertEqual(orders[1], orders[0][1:] + orders[0][:1], "round 2 is rotated by one")
        with open(out / "loss.csv", newline="") as file:
            loss = list(csv.DictReader(file))
        self.assertEqual([(r["stage"], r["schedule"], r["threads"]) for r in loss],
                         [("threads", "", str(t)) for t in range(1, 5)]
                         + [("openmp", s, str(t)) for s in ("static", "dynamic,8192")
                            for t in range(1, 5)])
        for row in loss:
            parts = sum(float(row[k]) for k in ("start", "imbalance", "other"))
            self.assertAlmostEqual(parts, float(row["limit"]) - float(row["measured"]),
                                   delta=1e-3)
        with open(out / "workers.csv", newline="") as file:
            for row in csv.DictReader(file):
                if row["first"]:
                    self.assertLessEqual(int(row["first"]), int(row["last"]))
                    self.assertLessEqual(int(row["last"]), int(row["micros"]))
        for picture in ("speedup", "loss", "timeline"):
            self.assertEqual((out / f"{picture}.png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        page = (out / "index.html").read_text()
        # Each chart drawn at the page's width and narrow, for a phone's.
        self.assertEqual(page.count('<div class="chart both">'), 3)
        self.assertEqual(page.count("<svg"), 2 * 3)
        self.assertIn("<th class=\"text\">schedule</th>", page)

        again = folder / "again"
        redrawn = run_in_process("--from", out, "-o", again)
        self.assertEqual(redrawn.returncode, 0, redrawn.stderr)
        self.assertEqual(redrawn.stdout, result.stdout)
        for name in names(ExplainView.outputs):
            self.assertEqual((again / name).read_bytes(), (out / name).read_bytes(), name)

        for arguments in ([out], [f"{out}:static", f"{out}:dynamic,8192"]):
            with self.subTest(compare=len(arguments)):
                cmp = folder / f"cmp{len(arguments)}"
                compared = run_in_process("--compare", *arguments, "-o", cmp)
                self.assertEqual(compared.returncode, 0, compared.stderr)
                with open(cmp / "compare.csv", newline="") as file:
                    lines = [line for line in csv.DictReader(file) if line["kind"] == "scaling"]
                self.assertEqual([(line["result"], line["stage"], line["threads"])
                                  for line in lines[1:]],
                                 [("explain:dynamic,8192", stage, str(t))
                                  for stage in ("threads", "openmp") for t in range(1, 5)],
                                 "one result per schedule, against the first")
        # The kind alone names the folder's one dynamic schedule.
        kind = run_in_process("--compare", f"{out}:static", f"{out}:dynamic", "-o",
                              folder / "cmp-kind")
        self.assertEqual(kind.returncode, 0, kind.stderr)
        self.assertEqual((folder / "cmp-kind" / "compare.csv").read_bytes(),
                         (folder / "cmp2" / "compare.csv").read_bytes())


class Options(unittest.TestCase):
    def test_wrong_combinations_are_usage_errors(self):
        cases = {
            "a chunk alone": (["--explain", "--schedule", "64"],
                              "--schedule: bad item '64': a chunk follows dynamic or guided"),
            "a chunk of 0": (["--explain", "--schedule", "dynamic,0"], "a chunk is 1 to"),
            "another kind": (["--explain", "--schedule", "auto"], "bad item 'auto'"),
            "a bad list": (["--explain", "0-3"], "--explain: bad item '0-3'"),
            "with --teams": (["--explain", "1-4", "--teams", "1-4"], "not allowed with"),
            "--probe alone": (["--probe", "x"],
                              "--probe does not go with a series; it goes with --explain"),
            "--schedule alone": (["--schedule", "static"],
                                 "--schedule does not go with a series; it goes with --explain"),
            "with --from": (["--explain", "--from", "x"],
                            "--explain and --from do not go together"),
            "with a label": (["--explain", "--label", "a"],
                             "--label does not go with --explain: it runs the probe"),
        }
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                result = run_in_process(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)

    def test_the_probe_is_found_beside_the_program_then_in_its_build_tree_then_on_path(self):
        folder = temporary_folder(self)
        for path in ("installed/splitbench", "installed/splitbench-probe",
                     "build/driver/splitbench", "build/probe/splitbench-probe",
                     "elsewhere/splitbench", "path/splitbench-probe"):
            (folder / path).parent.mkdir(parents=True, exist_ok=True)
            (folder / path).write_text("")
            (folder / path).chmod(0o755)
        saved = os.environ["PATH"]
        self.addCleanup(os.environ.__setitem__, "PATH", saved)
        os.environ["PATH"] = str(folder / "path")
        for program, expected in (("installed/splitbench", "installed/splitbench-probe"),
                                  ("build/driver/splitbench", "build/probe/splitbench-probe"),
                                  ("elsewhere/splitbench", "path/splitbench-probe")):
            with self.subTest(program):
                self.assertEqual(default_probe(str(folder / program)), str(folder / expected))
        os.environ["PATH"] = str(folder / "none")
        self.assertIsNone(default_probe(str(folder / "elsewhere/splitbench")))

    def test_a_probe_that_is_not_there_writes_nothing(self):
        folder = temporary_folder(self)
        result = run_in_process("--explain", "1", "--probe", folder / "none", "-o", folder / "out")
        self.assertEqual(result.returncode, 1)
        self.assertIn("none: no such program (--probe)", result.stderr)
        self.assertFalse((folder / "out").exists())

    def test_a_program_that_does_not_answer_as_the_probe_writes_nothing(self):
        folder = temporary_folder(self)
        other = "--version: not the answer of splitbench-probe (is --probe a probe?)"
        cases = {"floods": ("head -c 100000 /dev/zero",
                            "--version: printed more than 64 KiB on standard output; killed it"),
                 "answers in other bytes": ("printf 'splitbench-probe 1.0.0\\377\\n'", other),
                 "answers nothing": ("exit 0", other)}
        for name, (body, message) in cases.items():
            with self.subTest(name):
                probe = folder / name.replace(" ", "-")
                probe.write_text(f"#!/bin/sh\n{body}\n")
                probe.chmod(0o755)
                out = folder / f"out-{probe.name}"
                result = run_in_process("--explain", "1", "--probe", probe, "-o", out)
                self.assertEqual((result.returncode, result.stderr.count("\n")), (1, 1),
                                 result.stderr)
                self.assertEqual(result.stderr, f"splitbench-plot: {probe} {message}; "
                                                f"nothing is written\n")
                self.assertFalse(out.exists())


class LimitOnly(unittest.TestCase):
    def test_rounds_of_the_limit_alone_are_drawn_without_timelines(self):
        document = explain_document()
        probe = document["probe"]
        probe["threads"], probe["teams"] = [], []
        for record in probe["rounds"]:
            record["passes"] = [p for p in record["passes"]
                                if p["kind"] in ("baseline", "limit")]
        folder = temporary_folder(self)
        (folder / "saved").mkdir()
        (folder / "saved" / "results.json").write_text(json.dumps(document))
        out = folder / "out"
        (out / "timeline.png").parent.mkdir()
        (out / "timeline.png").write_bytes(b"an earlier run's")
        result = run_in_process("--from", folder / "saved", "-o", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = {p.name for p in out.iterdir()}
        self.assertFalse({"timeline.png", "timeline.svg"} & names, names)
        self.assertIn("loss.png", names)
        self.assertNotIn("timeline.png", (out / "index.html").read_text())


if __name__ == "__main__":
    unittest.main()
