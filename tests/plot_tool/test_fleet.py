"""The fleet rule: grouping, robust distances, outliers and their likely causes."""

import csv
import errno
import json
import os
import unittest
from pathlib import Path
from unittest import mock
from typing import Any, Optional

from support import run_in_process, saved_results, temporary_folder

from splitbench_plot.analyse.analysis import analyse as analyse_series
from splitbench_plot.analyse.fleet import (Machine, analyse, display_names, likely_causes,
                                           machine_from_results)
from splitbench_plot.results.results_file import load
from splitbench_plot.results.schema import Context

THREADS = range(1, 9)


def machine(folder, shift=None, hostname=None, cpu="CPU A", effective=8, governor="performance",
            smt=False, warnings=(), base=0.97, openmp=None, busy_cpus=None, upper=None,
            given=None, pinned_by=None, runtime=None):
    """A machine whose median speedup at t std::threads is base * t, changed by
    shift[t] (a share, -0.15 for 15% slower) where given, and an OpenMP team of 4; `openmp`
    is what it inherited, `given` what --env gave its program."""
    shift = shift or {}
    medians = {("threads", t): base * t * (1 + shift.get(t, 0.0)) for t in THREADS}
    medians[("openmp", 4)] = base * 3.8 * (1 + shift.get("omp", 0.0))
    context = Context(cpu_model=cpu, logical_cpus=None, usable_cpus=8, cpu_quota=None,
                      effective_cpus=effective, smt_active=smt, governor=governor, boost=None,
                      kernel=None, hostname=hostname if hostname is not None else folder,
                      probe_version=None, load_average=None, busy_at_start=None,
                      omp_environment=dict(openmp or {}), tool_version="1.0.0",
                      started="2026-12-01T10:00:00+00:00", runtime_environment=runtime)
    return Machine(folder, context, 5, list(warnings), medians, busy_cpus=busy_cpus,
                   upper_bounds=dict(upper or {}), given=dict(given or {}),
                   pinned_by=pinned_by)


def alike(jitters, **options):
    """Machines m0, m1, ... whose medians differ from the base by the given share at every
    point, sign alternating with the thread count."""
    return [machine(f"m{i}", {**{t: j * (-1) ** t for t in THREADS}, "omp": j}, **options)
            for i, j in enumerate(jitters)]


class OutlierRule(unittest.TestCase):
    def test_one_kind_names_the_slow_machine_not_the_noisy_one(self):
        # Four machines within 1% of each other, one twice as noisy, one 15% slower at 8
        # and one 15% faster there.
        fleet = analyse([
            *alike([0.005, -0.005, 0.01, -0.01]),
            machine("noisy", {t: 0.02 * (-1) ** (t + 1) for t in THREADS}),
            machine("slow", {8: -0.15}, governor="powersave", smt=True,
                    warnings=["busy", "oversubscribed"]),
            machine("fast", {8: 0.15}),
        ])
        group, = fleet.groups
        self.assertEqual([o.name for o in fleet.outliers], ["slow"])
        slow = fleet.outliers[0]
        self.assertEqual([(b.stage, b.threads) for b in slow.behind], [("threads", 8)])
        self.assertLess(slow.behind[0].distance, -3.5)
        self.assertAlmostEqual(slow.behind[0].speedup, 0.97 * 8 * 0.85)
        self.assertEqual(slow.causes, [
            "its CPU frequency governor is 'powersave' (the others': performance)",
            "SMT is on, so its threads may share cores",
            "other processes kept CPUs busy during its runs (busy)"])
        eight = next(p for p in group.points if p.threads == 8 and p.stage == "threads")
        # Shares of the base at 8: median -0.5%, absolute deviations 0 .5 1 1.5 1.5 14.5 15.5
        self.assertAlmostEqual(eight.median, 0.97 * 8 * 0.995)
        self.assertAlmostEqual(eight.spread, 1.4826 * 0.015 * 0.97 * 8, places=4)
        self.assertGreater(eight.distances["noisy"], -3.5)
        self.assertGreater(eight.distances["fast"], 3.5)

    def test_a_machine_whose_runs_reach_its_group_is_not_named(self):
        # 15% below at 8 by its median; the upper bound of that median decides.
        cases = [(0.97 * 8 * 0.86, True), (0.97 * 8 * 0.99, False)]
        for upper, named in cases:
            with self.subTest(upper=upper):
                fleet = analyse([*alike([0.005, -0.005, 0.01, -0.01]),
                                 machine("slow", {8: -0.15}, upper={("threads", 8): upper})])
                self.assertEqual([o.name for o in fleet.outliers], ["slow"] if named else [])

    def test_groups_by_cpu_model_and_effective_cpus(self):
        # CPU B scales 20% worse than CPU A; across groups every B machine would be far
        # below, within its group only the slow one is.
        fleet = analyse([
            *alike([0.005, -0.005, 0.01, -0.01]),
            *[machine(f"b{i}", {t: j for t in THREADS}, cpu="CPU B", base=0.78)
              for i, j in enumerate([0.0, 0.01, -0.01])],
            machine("b-slow", {4: -0.10}, cpu="CPU B", base=0.78),
            machine("four", cpu="CPU A", effective=4, base=0.5),
        ])
        self.assertEqual([(g.context.cpu_model, g.context.effective_cpus, g.machines)
                          for g in fleet.groups], [
            ("CPU A", 8, ["m0", "m1", "m2", "m3"]),
            ("CPU B", 8, ["b0", "b1", "b2", "b-slow"]),
            ("CPU A", 4, ["four"])])
        self.assertEqual([o.name for o in fleet.outliers], ["b-slow"])
        self.assertEqual([b.threads for b in fleet.outliers[0].behind], [4])
        self.assertEqual(fleet.outliers[0].causes, [])
        self.assertEqual([g.judged for g in fleet.groups], [True, True, False])

    def test_machines_that_agree_exactly(self):
        # No deviation at all: the spread is 1% of the median, so 3.5% below is the cut.
        cases = [(-0.005, False, -0.5), (-0.03, False, -3.0), (-0.05, True, -5.0)]
        for drop, named, distance in cases:
            with self.subTest(drop=drop):
                fleet = analyse([*alike([0.0] * 5), machine("low", {8: drop})])
                self.assertEqual([o.name for o in fleet.outliers], ["low"] if named else [])
                eight = next(p for p in fleet.groups[0].points if p.threads == 8)
                self.assertEqual(eight.deviation, 0.0)
                self.assertAlmostEqual(eight.distances["low"], distance)

    def test_limit_and_small_groups(self):
        machines = [*alike([0.005, -0.005, 0.01, -0.01]), machine("slow", {8: -0.06})]
        cases = [(3.5, ["slow"]), (10.0, []), (1.0, ["slow", "m2", "m3"])]
        for limit, named in cases:
            with self.subTest(limit=limit):
                self.assertEqual([o.name for o in analyse(machines, limit).outliers], named)
        pair = analyse([machine("a"), machine("b", {8: -0.3})])
        self.assertEqual((pair.outliers, pair.groups[0].judged), ([], False))


class Causes(unittest.TestCase):
    def test_only_what_sets_the_machine_apart_from_most_others(self):
        cases: list[tuple[str, dict[str, Any], dict[str, Any], list[str]]] = [
            ("governor", {"governor": "powersave"}, {},
             ["its CPU frequency governor is 'powersave' (the others': performance)"]),
            ("shared governor", {"governor": "powersave"}, {"governor": "powersave"}, []),
            ("smt", {"smt": True}, {}, ["SMT is on, so its threads may share cores"]),
            ("shared smt", {"smt": True}, {"smt": True}, []),
            ("busy", {"warnings": ["busy", "oversubscribed"]}, {},
             ["other processes kept CPUs busy during its runs (busy)"]),
            ("shared busy", {"warnings": ["busy"]}, {"warnings": ["busy"]}, []),
            ("busier than the busy others", {"warnings": ["busy"], "busy_cpus": 8.0},
             {"warnings": ["busy"], "busy_cpus": 1.1},
             ["other processes kept 8.0 CPUs busy during its runs, the others a median of "
              "1.1 (busy)"]),
            ("about as busy as the others", {"warnings": ["busy"], "busy_cpus": 1.9},
             {"warnings": ["busy"], "busy_cpus": 1.1}, []),
            ("openmp", {"openmp": {"OMP_PROC_BIND": "close", "OMP_NUM_THREADS": "4"}},
             {"openmp": {"OMP_NUM_THREADS": "4"}},
             ["its OpenMP settings differ: OMP_PROC_BIND=close"]),
            ("openmp unset", {}, {"openmp": {"OMP_PROC_BIND": "true"}},
             ["its OpenMP settings differ: OMP_PROC_BIND unset"]),
            # What --env gave a program counts as what it inherited does, over it.
            ("given by --env", {"given": {"OMP_PROC_BIND": "spread"}}, {},
             ["its OpenMP settings differ: OMP_PROC_BIND=spread (--env)"]),
            ("--env over an inherited value", {"openmp": {"OMP_PROC_BIND": "false"},
                                               "given": {"OMP_PROC_BIND": "close"}},
             {"openmp": {"OMP_PROC_BIND": "false"}},
             ["its OpenMP settings differ: OMP_PROC_BIND=close (--env)"]),
            ("--env like the others' inherited value", {"given": {"OMP_NUM_THREADS": "4"}},
             {"openmp": {"OMP_NUM_THREADS": "4"}}, []),
            ("the runtime's own variables", {"runtime": {"KMP_BLOCKTIME": "0"}}, {},
             ["its OpenMP settings differ: KMP_BLOCKTIME=0"]),
            ("a variable besides OpenMP's",
             {"given": {"LD_PRELOAD": "/opt/trace.so", "GOMP_SPINCOUNT": "0"}}, {},
             ["its OpenMP settings differ: GOMP_SPINCOUNT=0 (--env)",
              "its environment differs: LD_PRELOAD=/opt/trace.so (--env)"]),
            # Its own pinned warning's binding comes first, and is not named twice.
            ("pinned by a binding", {"given": {"OMP_PROC_BIND": "close"},
                                     "pinned_by": ["OMP_PROC_BIND=close"],
                                     "warnings": ["pinned", "busy"]}, {},
             ["its pinned warning names OMP_PROC_BIND=close (--env): the OpenMP runtime "
              "bound the program's first thread, and the std::threads started after it "
              "shared its CPUs (pinned)",
              "other processes kept CPUs busy during its runs (busy)"]),
            ("pinned by a busy group's binding", {"openmp": {"OMP_PLACES": "cores"},
                                                  "pinned_by": ["OMP_PLACES=cores"],
                                                  "warnings": ["pinned", "busy"]},
             {"warnings": ["busy"]},
             ["its pinned warning names OMP_PLACES=cores: the OpenMP runtime bound the "
              "program's first thread, and the std::threads started after it shared its "
              "CPUs (pinned)"]),
            ("pinned by something else", {"pinned_by": [], "warnings": ["pinned"]}, {},
             ["its threads were confined to fewer CPUs than it was given, by nothing in its "
              "environment: taskset or numactl in a wrapper, or a cgroup's cpuset (pinned)"]),
            ("pinned like the others", {"pinned_by": [], "warnings": ["pinned"]},
             {"pinned_by": [], "warnings": ["pinned"]}, []),
            ("the load sample", {"warnings": ["load"]}, {},
             ["other processes kept CPUs busy in the 0.5 s sample just before its first run "
              "(load)"]),
        ]
        for name, own, theirs, causes in cases:
            with self.subTest(name):
                others = [machine(f"o{i}", **theirs) for i in range(4)]
                self.assertEqual(likely_causes(machine("this", **own), others), causes)


class Records(unittest.TestCase):
    def test_a_saved_results_folder_gives_the_machines_record(self):
        folder = temporary_folder(self) / "0-n1"
        saved = saved_results(folder, [{2: 1.9, 8: 7.0}, {2: 2.0, 8: 7.6}, {2: 1.95, 8: 5.0}],
                              cpu="CPU A", effective=8, omp={"OMP_PROC_BIND": "close"})
        saved["context"].update(hostname="n1", governor="powersave")
        for run, busy in zip(saved["runs"], (0.2, 3.0, 1.0)):
            run["noise"]["other_busy_cpus"] = busy
        (folder / "results.json").write_text(json.dumps(saved))
        loaded = load(folder)
        record = machine_from_results("0-n1", loaded, analyse_series(loaded))
        context = record.context
        self.assertEqual((record.folder, context.hostname, context.cpu_model,
                          context.effective_cpus, context.smt_active, context.governor,
                          record.runs), ("0-n1", "n1", "CPU A", 8, False, "powersave", 3))
        self.assertEqual(record.medians, {("threads", 2): 1.95, ("threads", 8): 7.0})
        self.assertAlmostEqual(record.efficiencies[("threads", 8)], 7.0 / 8)
        self.assertEqual(context.omp_environment, {"OMP_PROC_BIND": "close"})
        self.assertEqual(record.busy_cpus, 1.0)
        self.assertEqual(record.upper_bounds[("threads", 8)], 7.6)
        self.assertIn("governor", record.warnings)
        self.assertIn("noisy", record.warnings)
        self.assertEqual((record.given, record.pinned_by), ({}, None))

    def test_a_folder_records_what_env_gave_and_what_its_pinned_warning_named(self):
        cases: list[tuple[str, dict[str, str], dict[str, str], list[str]]] = [
            ("by --env", {"OMP_PROC_BIND": "close"}, {}, ["OMP_PROC_BIND=close"]),
            ("inherited", {"OMP_NUM_THREADS": "4"}, {"OMP_PLACES": "cores"},
             ["OMP_PLACES=cores"]),
            ("by a wrapper", {"OMP_NUM_THREADS": "4"}, {}, [])]
        for name, given, inherited, binding in cases:
            with self.subTest(name):
                folder = temporary_folder(self) / "n"
                saved = saved_results(folder, [{2: 1.0, 8: 1.0}] * 3, omp=inherited)
                saved["programs"][0]["environment"] = given
                for run in saved["runs"]:
                    run["noise"]["narrowest_cpus"] = 1
                (folder / "results.json").write_text(json.dumps(saved))
                loaded = load(folder)
                record = machine_from_results("n", loaded, analyse_series(loaded))
                self.assertEqual((record.given, record.pinned_by), (given, binding))
                self.assertEqual(record.variables(), {**inherited, **given})


class Naming(unittest.TestCase):
    def test_hostnames_unless_they_repeat_or_are_missing(self):
        cases: list[tuple[list[tuple[str, Optional[str]]], dict[str, str]]] = [
            ([("0-n1", "n1"), ("1-n2", "n2")], {"0-n1": "n1", "1-n2": "n2"}),
            ([("a", "same"), ("b", "same"), ("c", "other")],
             {"a": "a", "b": "b", "c": "other"}),
            ([("a", ""), ("b", None)], {"a": "a", "b": "b"}),
            ([("x", "b"), ("b", None)], {"x": "x", "b": "b"}),
            # A folder named as a repeated hostname, and a hostname that is that folder.
            ([("f", "n"), ("n", "r"), ("m", "r"), ("g", "f")],
             {"f": "f", "n": "n", "m": "m", "g": "g"}),
            ([("a", "b"), ("b", "a")], {"a": "a", "b": "b"}),
            ([("0-n1", "0-n1"), ("1-n2", "n2")], {"0-n1": "0-n1", "1-n2": "n2"}),
        ]
        for pairs, names in cases:
            with self.subTest(pairs=pairs):
                machines = [machine(folder) for folder, _ in pairs]
                for m, (_, hostname) in zip(machines, pairs):
                    m.context.hostname = hostname
                self.assertEqual(display_names(machines), names)
                self.assertEqual(len(set(names.values())), len(names))

    def test_a_slow_machine_is_judged_whatever_the_others_are_called(self):
        # Before the names were unique, two machines shared one entry of the distances.
        machines = [machine("f", hostname="n"), machine("n", hostname="r"),
                    machine("m", hostname="r"), machine("g", {8: -0.38}, hostname="f")]
        fleet = analyse(machines)
        self.assertEqual([o.name for o in fleet.outliers], ["g"])


def saved_fleet(test, eights):
    """Results folders n0, n1, ... of one kind, whose median speedup at 8 threads is the
    given one (each of three runs within 0.5% of it), in a fresh folder."""
    top = temporary_folder(test)
    for index, eight in enumerate(eights):
        saved_results(top / f"n{index}", [{2: 1.95, 4: 3.8, 8: eight * f} for f in
                                          (0.995, 1.0, 1.005)], hostname=f"n{index}")
    return top


class Command(unittest.TestCase):
    def test_an_unreadable_folder_is_named_and_the_rest_drawn(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95, 7.02, 5.95])
        (top / "broken").mkdir()
        (top / "broken" / "results.json").write_text('{"schema": 2, "context": ')
        saved_results(top / "rack2" / "far", [{2: 1.95, 4: 3.8, 8: 7.0}], hostname="far")
        saved_results(top / ".slurm" / "hidden", [{8: 1.0}], hostname="hidden")
        result = run_in_process("--fleet", top)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"splitbench-plot: unreadable, left out: {top}/broken/results.json: "
                      f"not valid JSON", result.stderr)
        self.assertIn("splitbench-plot: outlier n4: std::thread 8: 5.95 against 7, 15.0 spreads "
                      "below; likely cause: nothing in its context sets it apart\n",
                      result.stderr)
        with open(top / "fleet.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual([(r["machine"], r["verdict"]) for r in rows], [
            ("n4", "outlier"), ("far", "in line"), ("n0", "in line"), ("n1", "in line"),
            ("n2", "in line"), ("n3", "in line"), ("broken", "unreadable")])
        self.assertEqual(rows[1]["folder"], "rack2/far")
        self.assertAlmostEqual(float(rows[0]["threads_8_speedup"]), 5.95)
        self.assertAlmostEqual(float(rows[0]["threads_8_efficiency"]), 5.95 / 8, places=3)
        self.assertLess(float(rows[0]["threads_8_distance"]), -3.5)
        page = (top / "fleet.html").read_text()
        self.assertIn("<h2>Outliers (1)</h2>", page)
        self.assertIn("<strong>broken</strong>", page)
        self.assertTrue((top / "fleet.png").is_file())

    def test_explain_folders_are_judged_by_their_probe_curves(self):
        # What --slurm --explain leaves on every node: folders of probe rounds only.
        from test_explain import explain_document
        top = temporary_folder(self)
        for index in range(3):
            folder = top / f"n{index}"
            folder.mkdir()
            document = explain_document()
            document["context"]["hostname"] = f"n{index}"
            (folder / "results.json").write_text(json.dumps(document))
        result = run_in_process("--fleet", top, "--fail-on-outlier")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(top / "fleet.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        self.assertEqual({r["verdict"] for r in rows}, {"in line"})
        self.assertIn("threads_8_speedup", rows[0])

    def test_the_headline_says_the_verdict_and_the_limit_is_drawn_within_the_plot(self):
        # Machines this far apart at 8 threads put the limit, 3.5 spreads below the fleet's
        # median, below 0 there, under the plot: it is drawn at 0, along the plot's floor.
        top = saved_fleet(self, [7.0, 1.0, 4.0, 1.5, 7.0, 6.5])
        views = []

        def kept(view, *rest):
            views.append(view)
            return 0
        with mock.patch("splitbench_plot.modes.fleet.finish", kept):
            self.assertEqual(run_in_process("--fleet", top).returncode, 0)
        view = views[0]
        group = view.fleet.groups[0]
        eight = next(p for p in group.points if (p.stage, p.threads) == ("threads", 8))
        self.assertLess(eight.median - view.fleet.outlier_limit * eight.spread, 0)
        limit = next(c for c in view.chart().curves if c.title.startswith("outlier limit"))
        heights = dict((t, m) for t, m, _, _ in limit.points)
        self.assertEqual(heights[8], 0.0)
        self.assertAlmostEqual(heights[2], max(0.0, next(
            p.median - view.fleet.outlier_limit * p.spread for p in group.points
            if (p.stage, p.threads) == ("threads", 2))))
        self.assertTrue(view.headlines()[0].startswith("no outliers among 6 machines"),
                        view.headlines())
        self.assertEqual(view.headlines()[1], "fleet median of Test CPU with 8 effective CPUs: "
                                              "5.25× at 8 threads (std::thread), efficiency 0.66")

    def test_exit_status_for_a_health_check(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95, 5.95])
        cases = [((), 0), (("--fail-on-outlier",), 3),
                 (("--fail-on-outlier", "--outlier", "500"), 0)]
        for options, status in cases:
            with self.subTest(options=options):
                result = run_in_process("--fleet", top, "-o", top / "page", *options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue((top / "page" / "fleet.html").is_file())
        # Two machines of a kind are not judged: a health check has checked nothing.
        pair = saved_fleet(self, [7.0, 5.0])
        for options, status in (((), 0), (("--fail-on-outlier",), 1)):
            with self.subTest(options=options, machines=2):
                result = run_in_process("--fleet", pair, *options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("splitbench-plot: no machine is judged: no group has 3 machines "
                              "or more\n", result.stderr)
                self.assertNotIn("no outliers", result.stderr)

    def test_a_folder_bound_by_env_is_named_for_its_binding(self):
        # Its runs were busy too, while the others' were not: the binding that held its
        # threads to one CPU comes first.
        top = saved_fleet(self, [7.0, 7.05, 6.95, 7.02])
        saved = saved_results(top / "close", [{2: 1.0, 4: 1.0, 8: 1.0}] * 3, hostname="close")
        saved["programs"][0]["environment"] = {"OMP_PROC_BIND": "close"}
        for run in saved["runs"]:
            run["noise"].update(narrowest_cpus=1, other_busy_cpus=2.0)
        (top / "close" / "results.json").write_text(json.dumps(saved))
        result = run_in_process("--fleet", top)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(top / "fleet.csv", newline="") as file:
            detail = {row["machine"]: row["detail"] for row in csv.DictReader(file)}["close"]
        self.assertIn("likely cause: its pinned warning names OMP_PROC_BIND=close (--env): the "
                      "OpenMP runtime bound the program's first thread", detail)
        self.assertLess(detail.index("(pinned)"), detail.index("(busy)"))
        self.assertIn("its pinned warning names OMP_PROC_BIND=close (--env)",
                      (top / "fleet.html").read_text())

    def test_a_machine_sharing_no_point_with_its_group_is_not_judged(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        for name, three in (("odd", 2.9), ("slow", 1.5)):
            saved_results(top / name, [{3: three}] * 3, hostname=name)
        result = run_in_process("--fleet", top, "--fail-on-outlier")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(top / "fleet.csv", newline="") as file:
            verdicts = {row["machine"]: row["verdict"] for row in csv.DictReader(file)}
        self.assertEqual(verdicts, {"n0": "in line", "n1": "in line", "n2": "in line",
                                    "odd": "not judged", "slow": "not judged"})
        self.assertIn("splitbench-plot: not judged: odd, slow: no stage and thread count "
                      "that 3 machines of their group have\n", result.stderr)
        # A machine without a stage leaves that stage's column to the others.
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        saved_results(top / "team", [{}] * 3, hostname="team", team=4)
        result = run_in_process("--fleet", top)
        self.assertIn("| threads_8_speedup | threads_8_efficiency | openmp_4_speedup |",
                      result.stdout)

    def test_folders_nested_deeper_than_the_interpreter_recurses(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        chain = [top / "d"]
        for _ in range(1200):  # one by one: mkdir(parents=True) and rmtree recurse too
            chain[-1].mkdir()
            chain.append(chain[-1] / "d")
        deep = chain.pop()
        saved_results(deep, [{2: 1.95, 4: 3.8, 8: 7.0}] * 3, hostname="deep")
        for folder in chain:
            self.addCleanup(os.rmdir, folder)
        self.addCleanup(os.rmdir, deep)
        self.addCleanup((deep / "results.json").unlink)
        result = run_in_process("--fleet", top)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(top / "fleet.csv", newline="") as file:
            self.assertIn("deep", [row["machine"] for row in csv.DictReader(file)])

    def test_a_folder_that_cannot_be_listed_is_named(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        (top / "rack2" / "n9").mkdir(parents=True)
        real_scandir = os.scandir

        def refusing(path):
            if not isinstance(path, int) and Path(path).name in ("rack2", top.name + "-top"):
                raise PermissionError(errno.EACCES, "Permission denied", str(path))
            return real_scandir(path)

        with mock.patch("splitbench_plot.collect.fleet_folders.os.scandir", refusing):
            result = run_in_process("--fleet", top)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn(f"splitbench-plot: unreadable, left out: {top}/rack2: cannot list "
                          f"it: Permission denied\n", result.stderr)
            with open(top / "fleet.csv", newline="") as file:
                verdicts = {row["machine"]: row["verdict"] for row in csv.DictReader(file)}
            self.assertEqual(verdicts, {"n0": "in line", "n1": "in line", "n2": "in line",
                                        "rack2": "unreadable"})
            unlisted = top.parent / (top.name + "-top")
            unlisted.mkdir()
            self.addCleanup(unlisted.rmdir)
            result = run_in_process("--fleet", unlisted, "-o", top / "page")
            self.assertEqual((result.returncode, result.stderr), (
                1, f"splitbench-plot: {unlisted}: cannot list it: Permission denied\n"))
            self.assertFalse((top / "page").exists())

    def test_folder_names_that_read_alike_stay_two_machines(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        for name, eight in ((b"rack\xff", 7.0), (b"rack\\xff", 5.0)):
            saved_results(top / os.fsdecode(name), [{2: 1.95, 4: 3.8, 8: eight}] * 3,
                          hostname="")
        result = run_in_process("--fleet", top)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(top / "fleet.csv", newline="", encoding="utf-8") as file:
            rows = {row["machine"]: row["verdict"] for row in csv.DictReader(file)}
        self.assertEqual(len(rows), 5)
        self.assertEqual(sorted(rows.values()).count("outlier"), 1)

    def test_folder_names_that_are_not_utf8(self):
        top = saved_fleet(self, [7.0, 7.05, 6.95])
        odd = os.fsdecode(b"rack\xff")
        saved_results(top / odd, [{2: 1.95, 4: 3.8, 8: 5.0}] * 3, hostname="")
        (top / os.fsdecode(b"bad\xfe")).mkdir()
        (top / os.fsdecode(b"bad\xfe") / "results.json").write_text("{")
        result = run_in_process("--fleet", top)
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(top / "fleet.csv", newline="", encoding="utf-8") as file:
            rows = {row["folder"]: row["verdict"] for row in csv.DictReader(file)}
        self.assertEqual(rows["rack\\xff"], "outlier")
        self.assertEqual(rows["bad\\xfe"], "unreadable")
        self.assertIn("<strong>rack\\xff</strong>", (top / "fleet.html").read_text("utf-8"))

    def test_options_that_do_not_go_together(self):
        cases = [
            (["--fleet", "x", "--compare", "a", "b"], "--compare and --fleet do not go together"),
            (["--slurm", "2"], "--slurm needs -o DIR"),
            (["--fleet", "x", "--teams", "1-2"], "--teams does not go with --fleet: it runs "
                                                 "nothing"),
            (["-n", "1", "--partition", "p"], "--partition does not go with a series; it goes "
                                              "with --slurm"),
            (["-n", "1", "--fail-on-outlier"], "--fail-on-outlier does not go with a series; "
                                               "it goes with --fleet or --slurm"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                result = run_in_process(*argv)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
        empty = temporary_folder(self)
        result = run_in_process("--fleet", empty)
        self.assertEqual((result.returncode, result.stderr), (
            1, f"splitbench-plot: {empty}: no results folder under it (each machine's folder "
               f"holds a results.json)\n"))


if __name__ == "__main__":
    unittest.main()
