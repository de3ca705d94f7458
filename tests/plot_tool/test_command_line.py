"""The command line: what each cluster task is handed gives back the very run; usage errors,
examples, --quiet and --check."""

import dataclasses
import shlex
import unittest

from support import STANDIN, run_in_process, temporary_folder

from splitbench_plot.cli import EXAMPLES, parse_settings, task_arguments
from splitbench_plot.collect.machine_check import check_machine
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
        options = {f.name for f in dataclasses.fields(RunOptions) if "check" in f.metadata}
        self.assertEqual(varied, options,
                         "a run option without a case here may be lost on the way to a task")

    def test_several_programs_keep_their_labels_and_order(self):
        program = str(STANDIN)
        run = slurm_run(["--bin", f"gcc={program}", "--bin", program, "--bin",
                         f"B={program}", f"--bin=-O3={program}"])
        self.assertEqual([label for label, _ in run.programs], ["gcc", "A", "B", "-O3"])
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


class Messages(unittest.TestCase):
    def test_a_usage_error_is_one_line_after_a_pointer_to_help(self):
        cases = {
            "a bad number": ["-n", "0"],
            "an unknown option": ["--colour"],
            "options that do not go together": ["--from", "a", "--compare", "a", "b"],
            "a bad label": ["--bin", "a b=x"],
            "check with a folder": ["--check", "-o", "x"],
        }
        for name, arguments in cases.items():
            with self.subTest(name):
                result = run_in_process(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                pointer, error = result.stderr.splitlines()
                self.assertEqual(pointer, "usage: splitbench-plot [OPTION]... "
                                          "(try splitbench-plot --help)")
                self.assertTrue(error.startswith("splitbench-plot: error: "), error)

    def test_every_example_of_the_help_is_a_command_line_it_takes(self):
        help_text = run_in_process("-h").stdout
        self.assertIn(EXAMPLES, help_text)
        commands = [line.split("  ", 2)[1].strip() for line in EXAMPLES.splitlines()
                    if line.startswith("  splitbench-plot ")]
        self.assertGreaterEqual(len(commands), 5)
        for command in commands:
            with self.subTest(command):
                parse_settings(shlex.split(command)[1:])

    def test_quiet_keeps_only_warnings_and_errors(self):
        folder = temporary_folder(self)
        result = run_in_process("--bin", STANDIN, "-n", "3", "-q", "-o", folder / "out",
                                STANDIN="noisy")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.strip(), "the noisy warning is gone")
        self.assertTrue(all(line.startswith("splitbench-plot: warning: ")
                            for line in result.stderr.splitlines()), result.stderr)
        self.assertTrue((folder / "out" / "index.html").is_file())
        # The next call is not quiet for it.
        loud = run_in_process("--from", folder / "out")
        self.assertIn("| stage |", loud.stdout)
        self.assertIn("splitbench-plot: wrote ", loud.stderr)
        failed = run_in_process("--bin", folder / "missing", "-n", "1", "-q", "-o",
                                folder / "other")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("no such program", failed.stderr)


class Check(unittest.TestCase):
    def test_each_finding_says_what_to_do_when_it_needs_doing(self):
        proc, sys_root = temporary_folder(self), temporary_folder(self)
        (proc / "stat").write_text("cpu  10 0 10 100 0 0 0 0 0 0\n"
                                   + "".join(f"cpu{n} 1 0 1 10 0 0 0 0 0 0\n"
                                             for n in range(1024)))
        (proc / "cpuinfo").write_text("model name\t: Test CPU\n")
        cpu = sys_root / "devices/system/cpu"
        (cpu / "cpu0/cpufreq").mkdir(parents=True)
        (cpu / "cpu0/cpufreq/scaling_governor").write_text("powersave\n")
        (cpu / "smt").mkdir()
        (cpu / "smt/active").write_text("1\n")
        (cpu / "cpufreq").mkdir()
        (cpu / "cpufreq/boost").write_text("0\n")
        cases: dict[str, tuple[dict[str, str], set[str]]] = {
            "a bound OpenMP runtime": ({"OMP_PROC_BIND": "close", "OMP_NUM_THREADS": "4"},
                                       {"SMT", "governor", "OpenMP environment"}),
            "no OpenMP variables": ({}, {"SMT", "governor"}),
        }
        for name, (environment, flagged) in cases.items():
            with self.subTest(name):
                found = {one.name: one for one in check_machine(environment, str(proc),
                                                                str(sys_root), 0.01)}
                self.assertEqual(found["CPU"].value, "Test CPU")
                self.assertEqual(found["boost"].value, "off")
                self.assertEqual({name for name, one in found.items() if one.advice
                                  and name not in ("CPUs this tool may use",)}, flagged)
                if environment:
                    self.assertIn("OMP_PROC_BIND=close", found["OpenMP environment"].value)
                    self.assertIn("bound by the OpenMP runtime",
                                  found["the program would start on"].value)
        result = run_in_process("--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("CPUs this tool may use", result.stdout)
        self.assertIn("before a run", result.stderr)


if __name__ == "__main__":
    unittest.main()
