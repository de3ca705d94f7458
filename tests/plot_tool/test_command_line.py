"""The command line's settings: what each cluster task is handed gives back the very run."""

import dataclasses
import unittest

from support import STANDIN, temporary_folder

from splitbench_plot.cli import parse_settings, task_arguments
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

    def test_each_programs_cpus_and_environment_come_back(self):
        program = str(STANDIN)
        cases = {
            "one program": ["--bin", program, "--cpus", "0-2,5", "--env", "X=a b=c"],
            "several, by label and for all": [
                "--bin", f"gcc={program}", f"--bin=-O3={program}", "--cpus=-O3=1",
                "--env", "gcc:OMP_PROC_BIND=close", "--env", "EVERY=1", "--cpus", "0-3"],
        }
        for name, arguments in cases.items():
            with self.subTest(name):
                run = slurm_run(arguments)
                self.assertTrue(run.setups)
                self.assertEqual(task_run(task_arguments(run)), run)
        several = slurm_run(cases["several, by label and for all"])
        self.assertEqual([(one.cpus, one.environment) for one in several.setups],
                         [([0, 1, 2, 3], {"EVERY": "1", "OMP_PROC_BIND": "close"}),
                          ([1], {"EVERY": "1"})])


if __name__ == "__main__":
    unittest.main()
