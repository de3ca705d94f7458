"""The command line's settings: what each cluster task is handed gives back the very run."""

import dataclasses
import unittest

from support import STANDIN, run_in_process, temporary_folder

from splitbench_plot.cli import parse_settings, task_arguments
from splitbench_plot.number_reader import NumberError, integer, json_value
from splitbench_plot.modes.mode import ExplainMode, ProgramsMode, SeriesMode, SlurmMode
from splitbench_plot.results.schema import RunOptions


def slurm_run(arguments):
    mode = parse_settings(["--slurm", "2", "-o", "out", *arguments])
    assert isinstance(mode, SlurmMode)
    return mode.run


def task_run(arguments):
    """The run settings of a cluster task's own series, parsed from its arguments."""
    mode = parse_settings(arguments)
    assert isinstance(mode, (SeriesMode, ProgramsMode, ExplainMode))
    return mode.run


class TaskArguments(unittest.TestCase):
    def test_every_run_option_comes_back_from_the_task_arguments(self):
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text("")
        program = str(STANDIN)
        cases: dict[str, list[str]] = {
            "the defaults": [],
            "runs and timeout": ["-n", "7", "--timeout", "12.5"],
            "precision with its own most runs": ["--precision", "2.5", "--max-runs", "40"],
            "precision with the default most runs": ["-n", "3", "--precision", "1"],
            "teams": ["--teams", "1-3,8"],
            "the OpenMP sweep": ["--omp-sweep"],
            "a label that starts with a dash": ["--label=-O3"],
            "explain on the machine's counts": ["--explain"],
            "explain with counts, schedules and a probe":
                ["--explain", "1,2,4", "--schedule", "dynamic,64,guided", "--probe",
                 str(probe)],
        }
        varied = set()
        for name, arguments in cases.items():
            with self.subTest(name):
                run = slurm_run([*arguments, "--bin", program])
                self.assertEqual(task_run(["-o", "task", *task_arguments(run)]), run)
                defaults = slurm_run(["--bin", program]).options
                varied |= {f.name for f in dataclasses.fields(RunOptions)
                           if getattr(run.options, f.name) != getattr(defaults, f.name)}
        self.assertEqual(varied, {f.name for f in dataclasses.fields(RunOptions)},
                         "a run option without a case here may be lost on the way to a task")

    def test_several_programs_keep_their_labels_and_order(self):
        program = str(STANDIN)
        run = slurm_run(["--bin", f"gcc={program}", "--bin", program, "--bin",
                         f"B={program}"])
        self.assertEqual([label for label, _ in run.programs], ["gcc", "A", "B"])
        self.assertEqual(task_run(task_arguments(run)), run)


class Numbers(unittest.TestCase):
    """Every numeric option takes ASCII digits only, within its stated bounds, and says so
    in one line with exit status 2."""

    CASES = [
        (["-n", "\u0663"], "argument -n: '\u0663' is not a whole number in digits 0-9"),
        (["-n", "+3"], "argument -n: '+3' is not a whole number in digits 0-9"),
        (["-n", " 3"], "argument -n: ' 3' is not a whole number in digits 0-9"),
        (["-n", "1_0"], "argument -n: '1_0' is not a whole number in digits 0-9"),
        (["-n", "000"], "argument -n: '000' must be above 0"),
        (["-n", "9" * 5000], "is more than 4611686018427387904"),
        (["--max-runs", "4611686018427387905"],
         "argument --max-runs: '4611686018427387905' is more than 4611686018427387904"),
        (["--timeout", "1_0"], "argument --timeout: '1_0' is not a number in digits 0-9"),
        (["--timeout", "\uff15"], "argument --timeout: '\uff15' is not a number in digits 0-9"),
        (["--timeout", "5 "], "argument --timeout: '5 ' is not a number in digits 0-9"),
        (["--precision", "1e999"], "argument --precision: '1e999' is not a number in digits"),
        (["--precision", "nan"], "argument --precision: 'nan' is not a number in digits 0-9"),
        (["--threshold", "-0"], "argument --threshold: '-0' must be above 0"),
        (["--slurm", "1000000000", "-o", "x"],
         "argument --slurm: '1000000000' is more than 10000"),
        (["--explain", "--schedule", "dynamic,\u0668"], "bad item '\u0668'"),
        (["--explain", "--schedule", "dynamic,99999999999999999999"],
         "bad item '99999999999999999999': a chunk is 1 to 2062336 elements"),
    ]

    def test_numbers_other_than_ascii_digits_in_bounds_are_refused(self):
        for argv, message in self.CASES:
            with self.subTest(argv=[a[:20] for a in argv]):
                result = run_in_process(*argv)
                self.assertEqual(result.returncode, 2, result.stderr)
                last = result.stderr.splitlines()[-1]
                self.assertTrue(last.startswith("splitbench-plot: error: "), last)
                self.assertIn(message, last)

    def test_the_reader_of_numbers_from_children_and_files(self):
        for text, low, high, value in [("0", 0, 255, 0), ("255", 0, 255, 255),
                                       ("-3", -5, 5, -3), ("0" * 400 + "7", 0, 9, 7)]:
            with self.subTest(text=text[:20]):
                self.assertEqual(integer(text, low, high), value)
        for text, low, high in [("-0", 0, 255), ("256", 0, 255), ("9" * 5000, 0, 255),
                                ("\u0663", 0, 9), ("1 ", 0, 9), ("", 0, 9), ("+1", 0, 9)]:
            with self.subTest(text=text[:20]):
                with self.assertRaises(NumberError):
                    integer(text, low, high)
        # Brackets inside strings are text, not nesting.
        self.assertEqual(json_value('{"a": "' + "[" * 100 + '"}'), {"a": "[" * 100})
        with self.assertRaises(NumberError):
            json_value("[" * 33 + "]" * 33)
        deepest: list = []
        for _ in range(31):
            deepest = [deepest]
        self.assertEqual(json_value("[" * 32 + "]" * 32), deepest)

    def test_numbers_are_kept_in_the_form_the_programs_name_them(self):
        mode = parse_settings(["--explain", "--schedule", "static,dynamic,08,guided,0064"])
        assert isinstance(mode, ExplainMode)
        self.assertEqual(mode.run.options.schedule, "static,dynamic,8,guided,64")
        self.assertEqual(task_run(["-n", "007"]).options.runs, 7)


if __name__ == "__main__":
    unittest.main()
