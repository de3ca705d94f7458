"""What the tool concludes from the figures: confidence bounds, warnings and the model."""

import dataclasses
import json
import math
import os
import shutil
import unittest

from support import results_document, temporary_folder
from splitbench_plot.analyse import model, summary, warning_checks
from splitbench_plot.analyse.analysis import analyse
from splitbench_plot.analyse.summary import SummaryRow
from splitbench_plot.collect import runner
from splitbench_plot.present.series_view import SeriesView
from splitbench_plot.results import schema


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
            median = sorted(samples)[len(samples) // 2]
            return SummaryRow("threads", 4, len(samples), median, min(samples), max(samples),
                              median / 4, low, high, level)
        steady_five = row([4.0, 4.01, 3.99, 4.0, 4.0])
        steady_six = row([4.0, 4.01, 3.99, 4.0, 4.0, 4.0])
        wide_six = row([4.0, 4.4, 3.6, 4.0, 4.0, 4.2])
        self.assertFalse(summary.precise_enough([steady_five], 1))  # only 93.75%
        self.assertTrue(summary.precise_enough([steady_six], 1))
        self.assertFalse(summary.precise_enough([steady_six, wide_six], 1))
        self.assertTrue(summary.precise_enough([wide_six], 11))


def results_for(speedups_per_run, **context_changes):
    """Results of runs with std::thread speedups {threads: speedup} per run."""
    document = results_document(speedups_per_run, **context_changes)
    for run in document["runs"]:
        run["noise"]["other_busy_cpus"] = 0.1
    return schema.parse(document)


def codes(results):
    rows = summary.summarize(results.runs, results.context.effective_cpus)
    return [w.code for w in warning_checks.find_warnings(results, rows)]


def found(results):
    rows = summary.summarize(results.runs, results.context.effective_cpus)
    return {w.code: w.text for w in warning_checks.find_warnings(results, rows)}


def teams_results(formed, **context_changes):
    """Results of one series per team asked for, {OMP_NUM_THREADS: [team formed per run]},
    the std::thread passes steady."""
    document = results_document([{1: 1.0, 2: 1.98, 4: 3.9}], team=1, **context_changes)
    template = document["runs"][0]
    document["series"], document["runs"] = [], []
    for number, (asked, teams) in enumerate(formed.items()):
        document["series"].append({"label": f"OMP_NUM_THREADS={asked}",
                                   "environment": {"OMP_NUM_THREADS": asked}, "program": 0})
        for index, team in enumerate(teams, start=1):
            run = json.loads(json.dumps(template))
            run.update(series=number, index=index)
            openmp = run["passes"][-1]
            openmp.update(threads=team, micros=round(880000 / (0.9 * team)),
                          speedup=880000 / round(880000 / (0.9 * team)))
            document["runs"].append(run)
    document["runs"].sort(key=lambda run: (run["index"], run["series"]))
    return schema.parse(document)


class Warnings(unittest.TestCase):
    STEADY = [{1: 1.0, 2: 1.98, 4: 3.9}, {1: 0.99, 2: 1.97, 4: 3.92}, {1: 1.0, 2: 1.99, 4: 3.91}]

    def test_a_steady_series_gives_none(self):
        self.assertEqual(codes(results_for(self.STEADY)), [])

    def test_each_code_fires_on_its_own_case(self):
        def noisy_noise(field, value):
            results = results_for(self.STEADY)
            setattr(results.runs[1].noise, field, value)
            return results

        invalid = results_for(self.STEADY)
        invalid.runs.append(dataclasses.replace(invalid.runs[0], index=4, valid=False,
                                                reason="clock"))
        pinned = results_for([{1: 1.0, 2: 0.99, 4: 0.98}] * 3)
        pinned.runs[1].noise.narrowest_cpus = 1
        waited = noisy_noise("busy_at_start", 1.5)
        waited.options = schema.RunOptions(3, 600.0, None, None, None, None, None,
                                           wait_idle=30.0)
        cases = {
            "oversubscribed": results_for(self.STEADY, effective=2),
            "noisy": results_for(self.STEADY + [{1: 1.0, 2: 1.98, 4: 3.2}]),
            "steal": noisy_noise("steal_share", 0.05),
            "busy": noisy_noise("other_busy_cpus", 1.2),
            "busy_start": waited,
            "governor": results_for(self.STEADY, governor="powersave"),
            "load": results_for(self.STEADY, busy_at_start=2.5),
            "superlinear": results_for([{1: 1.0, 2: 2.5, 4: 3.9}] * 3),
            "clock": invalid,
            "pinned": pinned,
            "team_capped": teams_results({"4": [2, 2, 2]}),
            "teams_merged": teams_results({"3": [2, 2], "4": [2, 2]}),
        }
        # Two teams asked for that ran as one: at least one of them was held back.
        along = {"teams_merged": ["team_capped"]}
        self.assertEqual(list(cases), list(warning_checks.CODES))
        for code, results in cases.items():
            with self.subTest(code):
                self.assertEqual(codes(results), [*along.get(code, []), code])
        # A loaded 1-minute average alone is the tool's own previous series, not a warning.
        self.assertEqual(codes(results_for(self.STEADY, load_average=[9.0, 5.0, 2.0])), [])

    def test_texts_say_what_was_seen_and_what_to_do(self):
        results = results_for(self.STEADY + [{1: 1.0, 2: 1.98, 4: 3.2}], effective=2.5)
        texts = found(results)
        self.assertIn("Thread count 4 exceeds the 2.5 CPUs", texts["oversubscribed"])
        self.assertIn("run where 4 CPUs are free", texts["oversubscribed"])
        self.assertIn("4 std::threads spread over 18% of its median (3.2 to 3.92 in 4 runs), "
                      "and 1 of the 3 points", texts["noisy"])
        short = warning_checks.WarningItem("noisy", texts["noisy"]).first_sentence()
        self.assertTrue(short.startswith("noisy: The speedup of 4 std::threads"), short)
        self.assertLessEqual(len(short), 118)
        cut = short.removesuffix("…")
        self.assertIn(cut.rsplit(" ", 1)[1] + " ", texts["noisy"])  # cut between words

    def test_busy_and_steal_count_the_runs_and_name_the_worst_as_progress_did(self):
        results = results_for([self.STEADY[0]] * 80, effective=2)
        results.series[0].label = "OMP_NUM_THREADS=3"
        for position, run in enumerate(results.runs):
            run.noise.other_busy_cpus = 0.9 if position < 67 else 0.0
            run.noise.steal_share = 0.03 if position % 2 else 0.0
        results.runs[4].noise.other_busy_cpus = 1.7
        texts = found(results)
        self.assertIn("Other processes kept over 0.5 CPUs busy during 67 of 80 runs, up to 1.7 "
                      "in run 5 (OMP_NUM_THREADS=3). They took that from the 2 CPUs",
                      texts["busy"])
        self.assertIn("during 40 of 80 runs, up to 3.0% in run 2 (OMP_NUM_THREADS=3)",
                      texts["steal"])
        for code in ("busy", "steal"):
            first = warning_checks.WarningItem(code, texts[code]).first_sentence()
            self.assertNotIn("…", first)  # the footnote shows it whole


class TeamsAskedFor(unittest.TestCase):
    """The team the runtime formed against the one OMP_NUM_THREADS asked for."""

    def test_a_team_held_back_is_named_with_its_cause_and_teams_that_ran_as_one_too(self):
        inherited = results_for(Warnings.STEADY, team=2,
                                omp={"OMP_NUM_THREADS": "4", "OMP_THREAD_LIMIT": "2"})
        from_the_probe = teams_results({"4": [2, 2]}, probe_version="3.0.0")
        cases: dict[str, tuple[schema.Results, dict[str, list[str]]]] = {
            "a thread limit under two teams": (
                teams_results({"3": [2, 2], "4": [2, 2]}, omp={"OMP_THREAD_LIMIT": "2"}),
                {"team_capped": ["formed a team of 2 where OMP_NUM_THREADS asked for 3 or 4, "
                                 "in 4 of 4 runs, first in run 1 (OMP_NUM_THREADS=3).",
                                 "OMP_THREAD_LIMIT=2 is set"],
                 "teams_merged": ["The OpenMP teams asked for with OMP_NUM_THREADS=3 and 4 "
                                  "ran as one team of 2."]}),
            "the inherited OMP_NUM_THREADS of the program's report": (
                inherited, {"team_capped": ["a team of 2 where OMP_NUM_THREADS asked for 4, "
                                            "in 3 of 3 runs, first in run 1.",
                                            "OMP_THREAD_LIMIT=2 is set"]}),
            "a dynamic team in one run": (
                teams_results({"8": [6, 8, 8]}, omp={"OMP_DYNAMIC": "TRUE"}),
                {"team_capped": ["a team of 6 where OMP_NUM_THREADS asked for 8, in 1 of 3",
                                 "OMP_DYNAMIC=TRUE is set"]}),
            "two teams held back apart": (
                teams_results({"4": [3], "8": [6], "2": [2]}),
                {"team_capped": ["a team of 3 where OMP_NUM_THREADS asked for 4, and of 6 "
                                 "where it asked for 8, in 2 of 3 runs",
                                 "so the runtime itself held it back"]}),
            "variables that hold no team back": (
                teams_results({"4": [2]}, omp={"OMP_THREAD_LIMIT": "8",
                                               "OMP_DYNAMIC": "false"}),
                {"team_capped": ["neither an OMP_THREAD_LIMIT below the team nor a dynamic "
                                 "team (OMP_DYNAMIC) was asked for"]}),
            "the teams asked for": (teams_results({"3": [3], "4": [4]},
                                                  omp={"OMP_THREAD_LIMIT": "2"}), {}),
            "no team asked for": (results_for(Warnings.STEADY, team=15,
                                              omp={"OMP_THREAD_LIMIT": "2"}), {}),
            "the probe's teams, asked for by their size": (from_the_probe, {}),
        }
        for name, (results, expected) in cases.items():
            with self.subTest(name):
                texts = {code: text for code, text in found(results).items()
                         if code.startswith("team")}
                self.assertEqual(sorted(texts), sorted(expected))
                for code, words in expected.items():
                    for part in words:
                        self.assertIn(part, texts[code])


class Pinned(unittest.TestCase):
    """A thread confined to fewer CPUs than its program was given, and the likely cause."""

    def pinned_text(self, narrowest, program, context, scaled=False):
        """The warning for run 3 narrowed to `narrowest` CPUs, its std::thread passes held to
        them as a confined run's are, or with `scaled` as steady as the others."""
        results = results_for(Warnings.STEADY, **context)
        run = results.runs[2]
        run.noise.narrowest_cpus = narrowest
        for p in run.passes:
            if p.stage == "threads" and not scaled:
                p.speedup = 0.99 * min(p.threads, narrowest)
        for field, value in program.items():
            setattr(results.programs[0], field, value)
        return found(results).get("pinned")

    def test_the_cause_is_named_and_a_program_is_judged_by_its_own_cpus(self):
        taskset = ["taskset or numactl in a wrapper script"]
        cases = {
            "an OpenMP binding": (1, {}, {"omp": {"OMP_PROC_BIND": "close"}},
                                  ["only 1 CPU of the 8 CPUs it was given, in 1 of 3 runs "
                                   "(run 3)", "OMP_PROC_BIND=close is set"]),
            "a list of policies": (1, {}, {"omp": {"OMP_PROC_BIND": "spread,close"}},
                                   ["OMP_PROC_BIND=spread,close is set"]),
            "places, which bind by themselves": (1, {}, {"omp": {"OMP_PLACES": "cores"}},
                                                 ["OMP_PLACES=cores is set"]),
            "binding turned off binds nothing": (
                1, {}, {"omp": {"OMP_PROC_BIND": "false", "OMP_PLACES": "cores"}}, taskset),
            "a binding given with --env": (2, {"environment": {"OMP_PLACES": "cores"}}, {},
                                           ["only 2 CPUs of the 8", "OMP_PLACES=cores"]),
            "no binding": (1, {}, {}, taskset),
            "narrower than its --cpus": (2, {"cpus": "0-3"}, {}, ["only 2 CPUs of the 4 CPUs"]),
            "as wide as its --cpus": (4, {"cpus": "0-3"}, {}, None),
            "as wide as the tool's CPUs": (8, {}, {}, None),
        }
        for name, (narrowest, program, context, expected) in cases.items():
            with self.subTest(name):
                text = self.pinned_text(narrowest, program, context)
                if expected is None:
                    self.assertIsNone(text)
                    continue
                assert text is not None
                for words in expected:
                    self.assertIn(words, text)

    def test_a_narrowed_thread_whose_passes_scaled_past_it_is_not_a_pinned_run(self):
        # A runtime that binds each team thread to a CPU of its own, or its first thread for a
        # moment while it learns the machine, narrows a thread and holds no pass back.
        for narrowest in (1, 2):
            with self.subTest(narrowest):
                self.assertIsNone(self.pinned_text(narrowest, {},
                                                   {"omp": {"OMP_PROC_BIND": "true"}},
                                                   scaled=True))
                self.assertIsNotNone(self.pinned_text(narrowest, {},
                                                      {"omp": {"OMP_PROC_BIND": "true"}}))

    def test_a_thread_counts_with_one_cpu_set_in_two_samples_in_a_row(self):
        """Each sample is {(process, thread): its Cpus_allowed_list}; the run's program is
        process 100, and `parents` gives each process's parent."""
        parents = {100: 1, 200: 100, 300: 200, 150: 1, 90: 1}
        moving: list[dict[tuple[int, int], str | None]] = [
            {(100, 100): "0-7", (100, 101): cpu} for cpu in ("3", "4", "0-7")]
        cases: dict[str, tuple[list[dict[tuple[int, int], str | None]], int | None]] = {
            "every thread as wide as the program": ([{(100, 100): "0-7"}] * 2, 8),
            "seen once: nothing yet": ([{(100, 100): "0-1,4"}], None),
            "narrowed twice in a row": ([{(100, 100): "0-7", (100, 101): "0-1,4"}] * 2, 3),
            "the fewest of every thread": ([{(100, 100): "0-1,4", (100, 101): "3"}] * 2, 1),
            "bound to each CPU in turn": (moving, 8),
            "narrowed apart, not in a row": ([{(100, 100): "3"}, {(100, 100): "0-7"},
                                              {(100, 100): "0-7"}, {(100, 100): "3"}], 8),
            "a thread that ended between the listing and the read": (
                [{(100, 100): "0-7", (100, 101): None}] * 2, 8),
            "a wrapper's program and its child": (
                [{(100, 100): "0-7", (200, 200): "0-3", (300, 300): "2", (300, 301): "2"}] * 2,
                1),
            "another process started meanwhile": (
                [{(100, 100): "0-7", (150, 150): "2"}] * 2, 8),
            "an older process": ([{(100, 100): "0-7", (90, 90): "2"}] * 2, 8),
        }
        for name, (samples, expected) in cases.items():
            with self.subTest(name):
                proc = temporary_folder(self)
                sampler = runner.ThreadCpus(str(proc))
                for sample in samples:
                    shutil.rmtree(proc)
                    for (process, thread), allowed in sample.items():
                        (proc / str(process)).mkdir(parents=True, exist_ok=True)
                        (proc / str(process) / "stat").write_text(
                            f"{process} (a (b) c) S {parents[process]} 1 1 0 -1\n")
                        task = proc / str(process) / "task" / str(thread)
                        task.mkdir(parents=True)
                        if allowed is not None:
                            (task / "status").write_text(f"Name:\tsplitbench\nCpus_allowed:"
                                                         f"\tff\nCpus_allowed_list:\t{allowed}\n")
                    sampler(100)
                self.assertEqual(sampler.narrowest, expected)
        gone = runner.ThreadCpus(str(temporary_folder(self)))
        gone(999)
        gone(999)
        self.assertIsNone(gone.narrowest)


class NoiseSamples(unittest.TestCase):
    STAT = ("cpu  900 0 300 5000 0 0 0 60 0 0\n"
            "cpu0 100 0 50 800 0 0 0 10 0 0\ncpu1 200 0 50 700 0 0 0 10 0 0\n"
            "cpu2 300 0 100 1700 0 0 0 20 0 0\ncpu3 300 0 100 1800 0 0 0 20 0 0\n"
            "intr 12345\n")

    def test_only_the_cpus_of_the_affinity_mask_count(self):
        proc = temporary_folder(self)
        (proc / "stat").write_text(self.STAT)
        self.assertEqual(runner.cpu_times(str(proc), {0, 1}), (400, 20, 1920))
        self.assertEqual(runner.cpu_times(str(proc), {0, 1, 2, 3}), (1200, 60, 6260))
        self.assertIsNone(runner.cpu_times(str(proc), {7}))
        self.assertIsNone(runner.cpu_times(str(proc / "missing"), {0}))
        ticks = os.sysconf("SC_CLK_TCK")
        before, after = (0, 0, 0), (3 * ticks, 0, 4 * ticks)
        # 3 CPU-seconds busy in 1 s, 0.5 of it the program's own: 2.5, cut to the 2 usable.
        self.assertEqual(runner.other_busy_cpus(before, after, 0.5, 1.0, 2), 2)
        self.assertEqual(runner.other_busy_cpus(before, after, 0.5, 1.0, 8), 2.5)
        self.assertEqual(runner.other_busy_cpus(before, after, 9.0, 1.0, 8), 0.0)
        self.assertIsNone(runner.other_busy_cpus(None, after, 0.5, 1.0, 8))


def fit_of(points):
    fitted = model.fit_stage(points)
    assert fitted is not None
    return fitted


def rows_of(stage, medians, runs=5):
    return [SummaryRow(stage, n, runs, m, m, m, m / n, m, m, 0.9375) for n, m in medians]


class ScalingModel(unittest.TestCase):
    THREADS = range(1, 9)

    def test_exact_amdahl_data_gives_back_its_serial_fraction(self):
        points = [(n, n / (1 + 0.05 * (n - 1))) for n in self.THREADS]
        fitted = fit_of(points)
        self.assertAlmostEqual(fitted.serial_fraction, 0.05, places=6)
        self.assertEqual(fitted.contention, 0.0)
        self.assertIsNone(fitted.peak_threads)
        self.assertAlmostEqual(fitted.r2, 1.0, places=9)
        self.assertEqual([p.threads for p in fitted.projected], [16, 32])
        self.assertAlmostEqual(fitted.projected[1].speedup, 32 / (1 + 0.05 * 31), places=4)
        self.assertIn("serial fraction 5.00%; at most 20× on any machine",
                      model.describe("std::thread", fitted))

    def test_linear_data_has_no_serial_fraction_and_no_peak(self):
        fitted = fit_of([(n, float(n)) for n in self.THREADS])
        self.assertEqual(fitted.serial_fraction, 0.0)
        self.assertIsNone(fitted.peak_threads)
        self.assertAlmostEqual(fitted.projected[0].speedup, 16, places=3)
        self.assertIn("std::thread: serial fraction 0.00%; linear scaling: no limit seen",
                      model.describe("std::thread", fitted))

    def test_contention_gives_a_peak_and_noise_gives_the_projection_an_interval(self):
        sigma, kappa = 0.02, 0.001
        points = [(n, float(model.usl(n, sigma, kappa))) for n in self.THREADS]
        fitted = fit_of(points)
        self.assertAlmostEqual(fitted.serial_fraction, sigma, places=5)
        self.assertAlmostEqual(fitted.contention, kappa, places=6)
        self.assertAlmostEqual(fitted.peak_threads, math.sqrt((1 - sigma) / kappa), places=2)
        self.assertIn("peak of", model.describe("OpenMP", fitted))
        noisy = fit_of([(n, s * (1.03 if n % 2 else 0.97)) for n, s in points])
        far = noisy.projected[-1]
        self.assertLess(far.low, far.speedup)
        self.assertGreater(far.high, far.speedup)
        self.assertIn(f"at 32 (95% {far.low:.3g}× to {far.high:.3g}×)",
                      model.describe("OpenMP", noisy))

    def test_a_falling_curve_has_no_peak_below_one(self):
        fitted = fit_of([(n, 1.05 / n) for n in self.THREADS])
        words = model.describe("OpenMP", fitted)
        self.assertIn("no speedup from threads", words)
        self.assertNotIn("peak", words)

    def test_a_fit_needs_five_counts_within_the_cpus_and_five_runs_behind_each(self):
        rows = rows_of("threads", [(n, min(n, 4.0)) for n in self.THREADS])
        rows += rows_of("openmp", [(n, float(n)) for n in (1, 2, 3, 4)])
        fitted = model.fit(rows, effective_cpus=6)
        self.assertEqual(list(fitted.fits), ["threads"])
        self.assertEqual(fitted.fits["threads"].points, 6)
        self.assertEqual(fitted.fits["threads"].largest_threads, 6)  # drawn to 6, not 8
        self.assertIn("needs 5 thread counts or more at or below the 6 usable CPUs, and has 4",
                      fitted.not_fitted["openmp"])
        self.assertEqual(fitted.left_out, {"threads": [7, 8]})
        few = model.fit(rows_of("threads", [(n, float(n)) for n in self.THREADS], runs=4), 8)
        self.assertEqual(few.fits, {})
        self.assertIn("needs 5 runs or more behind every point, and has 4",
                      few.not_fitted["threads"])

    def test_a_model_says_what_disturbed_its_runs_and_is_withheld_below_half_clean(self):
        amdahl = {n: n / (1 + 0.05 * (n - 1)) for n in self.THREADS}

        def series(busy=0, steal=0, narrowed=0, waited=0, curve=None, **context):
            """Ten runs of one Amdahl curve, the first `busy` busy, the last `steal` with
            stolen time, the first `narrowed` pinned to one CPU, the first `waited`
            started busy after --wait-idle."""
            results = results_for([curve or amdahl] * 10, **context)
            for position, run in enumerate(results.runs):
                run.noise.other_busy_cpus = 3.0 if position < busy else 0.1
                run.noise.steal_share = 0.05 if position >= 10 - steal else 0.0
                run.noise.narrowest_cpus = 1 if position < narrowed else None
                run.noise.busy_at_start = 2.0 if position < waited else 0.0
            results.options = schema.RunOptions(10, 600.0, None, None, None, None, None,
                                                wait_idle=30.0)
            return results

        caution = "; read it with those warnings"
        cases = [
            ("clean", series(), None),
            ("a few busy", series(busy=3),
             ". Caution: 3 of its 10 runs were disturbed (busy in 3)" + caution),
            ("one with stolen time", series(steal=1),
             ". Caution: 1 of its 10 runs was disturbed (steal in 1)" + caution),
            ("half clean, one run marked twice", series(busy=4, steal=1, waited=1),
             ". Caution: 5 of its 10 runs were disturbed (busy in 4, steal in 1, "
             "busy_start in 1)" + caution),
            ("under half clean", series(busy=4, steal=2), "withheld: 4 of its 10 runs were "
             "clean (busy in 4, steal in 2)"),
            ("the series' own warning", series(busy_at_start=2.5),
             ". Caution: the series warned of load" + caution),
            ("both", series(busy=2, governor="powersave", busy_at_start=2.5),
             ". Caution: 2 of its 10 runs were disturbed (busy in 2) and the series warned "
             "of load, governor" + caution),
            ("mostly busy", series(busy=6), "withheld: 4 of its 10 runs were clean (busy in "
             "6), and a model needs at least 50% of them clean"),
            ("every run busy", series(busy=10), "withheld: 0 of its 10 runs were clean (busy in "
             "10)"),
            ("all but one busy", series(busy=9), "withheld: 1 of its 10 runs was clean (busy in "
             "9)"),
            ("started busy", series(waited=7), "withheld: 3 of its 10 runs were clean "
             "(busy_start in 7)"),
            ("pinned", series(narrowed=10, curve={n: 1.0 for n in self.THREADS}),
             "withheld: 0 of its 10 runs were clean (pinned in 10)"),
        ]
        for name, results, said in cases:
            with self.subTest(name):
                found = analyse(results).model
                if said is not None and said.startswith("withheld"):
                    self.assertNotIn("threads", found.fits)
                    self.assertIn(said, found.not_fitted["threads"])
                    continue
                line = model.describe("std::thread", found.fits["threads"])
                self.assertTrue(line.startswith("std::thread: serial fraction 5.00%"), line)
                if said is None:
                    self.assertNotIn("Caution", line)
                else:
                    self.assertTrue(line.endswith(said), line)
        # The headline the page and the terminal open with says so too, clean runs aside.
        by_name = {name: results for name, results, _ in cases}
        for name, said in (("clean", None),
                           ("a few busy", "3 of its 10 runs were disturbed (busy in 3): read "
                                          "the figures with the warnings"),
                           ("every run busy", "10 of its 10 runs were disturbed (busy in 10)")):
            results = by_name[name]
            with self.subTest(f"headline, {name}"):
                lines = SeriesView(results, analyse(results)).headlines()
                self.assertTrue(lines[0].endswith("(std::thread, median of 10 runs)"), lines)
                if said is None:
                    self.assertFalse(any("disturbed" in line for line in lines), lines)
                else:
                    self.assertTrue(lines[-1].startswith(said), lines)
        # Busy in every run without --wait-idle: busy_start is not counted.
        unwaited = series(waited=10)
        unwaited.options = None
        disturbance = analyse(unwaited).model.fits["threads"].disturbance
        assert disturbance is not None
        self.assertEqual((disturbance.runs, disturbance.clean, disturbance.by_code), (10, 10, {}))


if __name__ == "__main__":
    unittest.main()
