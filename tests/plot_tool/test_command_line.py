"""The command line: what each cluster task is handed gives back the very run; usage errors,
examples, --quiet and --check."""

import contextlib
import dataclasses
import io
import shlex
import unittest

from support import STANDIN, run_in_process, temporary_folder

from splitbench_plot import options
from splitbench_plot.cli import EXAMPLES, parse_settings, task_arguments
from splitbench_plot.collect.machine_check import check_machine
from splitbench_plot.number_reader import NumberError, integer, json_value
from splitbench_plot.options import OPTIONS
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


# A command line that chooses each mode, and the modes it names in a message.
MODE_ARGUMENTS: dict[str, list[str]] = {
    options.RESUME: ["--resume", "D"], options.CHECK: ["--check"],
    options.FLEET: ["--fleet", "F"], options.SLURM: ["--slurm", "2", "-o", "O", "--bin",
                                                     str(STANDIN)],
    options.COMPARE: ["--compare", "A", "B"], options.HISTORY: ["--history", "A", "B"],
    options.REDRAW: ["--from", "D"],
    options.EXPLAIN: ["--explain"], options.SERIES: [],
    options.PROGRAMS: ["--bin", f"a={STANDIN}", "--bin", f"b={STANDIN}"],
}
# A value of each option that is not the mode's own choice; options that choose a mode
# are held by the cases of options that do not go together.
SAMPLES = {
    "--quiet": ["-q"], "-n": ["-n", "7"], "-o": ["-o", "O2"], "--bin": ["--bin", f"c={STANDIN}"],
    "--label": ["--label", "x"], "--cpus": ["--cpus", "0"], "--env": ["--env", "X=1"],
    "--teams": ["--teams", "1-2"], "--omp-sweep": ["--omp-sweep"],
    "--probe": ["--probe", str(STANDIN)], "--schedule": ["--schedule", "dynamic"],
    "--timeout": ["--timeout", "30"], "--precision": ["--precision", "5"],
    "--warmup": ["--warmup", "2"], "--prepare": ["--prepare", "sync"],
    "--wait-idle": ["--wait-idle", "5"],
    "--max-runs": ["--precision", "5", "--max-runs", "60"], "--threshold": ["--threshold", "4"],
    "--fail-on-slower": ["--fail-on-slower"], "--partition": ["--partition", "p"],
    "--time": ["--time", "1:00"], "--sbatch-arg": ["--sbatch-arg=--account=x"],
    "--outlier": ["--outlier", "5"], "--fail-on-outlier": ["--fail-on-outlier"],
}


def parsed(argv):
    """The mode parse_settings gives, or the one line of its usage error."""
    try:
        with contextlib.redirect_stderr(io.StringIO()) as errors:
            return parse_settings(argv), ""
    except SystemExit as stop:
        assert stop.code == 2, (argv, stop.code)
        return None, errors.getvalue()


class OptionsAndModes(unittest.TestCase):
    def test_every_option_in_every_mode_is_used_or_refused(self):
        selectors = {option.name for option in options.OPTIONS if option.name in options.MODES}
        self.assertEqual(set(SAMPLES) | selectors,
                         {option.name for option in options.OPTIONS})
        self.assertEqual(set(MODE_ARGUMENTS), set(options.MODES))
        for option in options.OPTIONS:
            if option.name in selectors:
                continue
            for mode, base in MODE_ARGUMENTS.items():
                with self.subTest(option=option.name, mode=mode):
                    plain, _ = parsed(base)
                    self.assertIsNotNone(plain)
                    given, error = parsed(base + SAMPLES[option.name])
                    base_tags = {mode} | ({options.SERIES} if mode == options.SLURM else set())
                    if option.belongs(base_tags) and not (
                            option.name == "--label" and mode == options.PROGRAMS):
                        # Used: the parse gives a setting the mode alone does not.
                        self.assertEqual(error, "")
                        self.assertNotEqual(given, plain)
                    else:
                        # Refused: one line naming an option of the sample and the mode.
                        self.assertIsNone(given)
                        line, = error.splitlines()
                        self.assertTrue(any(word.split("=")[0] in line
                                            for word in SAMPLES[option.name]
                                            if word.startswith("-")), line)
                        self.assertIn(mode.split()[-1], line)


class TaskArguments(unittest.TestCase):
    def test_every_run_option_comes_back_from_the_task_arguments(self):
        folder = temporary_folder(self)
        probe = folder / "probe"
        probe.write_text("")
        program = str(STANDIN)
        cases: dict[str, list[str]] = {
            "the defaults": [],
            "runs and timeout": ["-n", "7", "--timeout", "12.5"],
            "figures that Python writes with an exponent":
                ["--timeout", "0.00005", "--precision", "0.00001", "--max-runs", "10"],
            "precision with its own most runs": ["--precision", "2.5", "--max-runs", "40"],
            "precision with the default most runs": ["-n", "3", "--precision", "1"],
            "teams": ["--teams", "1-3,8"],
            "the OpenMP sweep": ["--omp-sweep"],
            "warm-up runs": ["--warmup", "3"], "a wait for an idle machine": ["--wait-idle", "2.5"],
            "a command before every run, one that reads as an option": ["--prepare=-x; true"],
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
        # --threshold is a comparison's, which a task of --slurm does not make.
        options = {f.name for f in dataclasses.fields(RunOptions)
                   if "check" in f.metadata and f.name != "threshold"}
        self.assertEqual(varied, options,
                         "a run option without a case here may be lost on the way to a task")
        # Each recorded field is filled from its row of the option table, and only those.
        self.assertEqual({o.dest for o in OPTIONS if o.recorded},
                         options | {"threshold"})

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
    def test_a_usage_error_is_one_line_that_points_to_help(self):
        check_alone = "does not go with --check: it runs nothing and writes nothing"
        cases = {
            "a bad number": (["-n", "0"], "argument -n: '0' must be above 0"),
            "an unknown option": (["--colour"], "unrecognized arguments: --colour"),
            "options that do not go together": (["--from", "a", "--compare", "a", "b"],
                                                "--from and --compare do not go together"),
            "a bad label": (["--bin", "a b=x"], "argument --bin: bad label 'a b'"),
            "a comparison given twice": (["--compare", "a", "b", "--compare", "c"],
                                         "--compare is given twice; give it once"),
            "a redraw given twice": (["--from", "a", "--from", "b"],
                                     "--from is given twice; give it once"),
            "check with a folder": (["--check", "-o", "x"], check_alone),
            "check with a run option": (["--check", "-n", "3"], check_alone),
            "check with a run option at its default": (["--check", "--timeout", "600"],
                                                       check_alone),
            "a label for a program named by --bin": (
                ["--label", "x", "--bin", "a=prog"],
                "--label and --bin a=PATH both name the one program: give its name once"),
            "a label beside several programs": (
                ["--label", "x", "--bin", "a=prog", "--bin", "prog"],
                "--label names the one program of a series; with several --bin, name each "
                "as --bin LABEL=PATH"),
        }
        for name, (arguments, message) in cases.items():
            with self.subTest(name):
                result = run_in_process(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                error, = result.stderr.splitlines()
                self.assertTrue(error.endswith(" (try splitbench-plot --help)"), error)
                self.assertTrue(error.startswith("splitbench-plot: error: "), error)
                self.assertIn(message, error)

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
        bound = {"SMT", "governor", "OpenMP environment"}
        cases: dict[str, tuple[dict[str, str], set[str]]] = {
            "a bound OpenMP runtime": ({"OMP_PROC_BIND": "close", "OMP_NUM_THREADS": "4"},
                                       bound),
            "a list of policies": ({"OMP_PROC_BIND": "spread,close"}, bound),
            "places, which bind by themselves": ({"OMP_PLACES": "cores"}, bound),
            "binding turned off": ({"OMP_PROC_BIND": "false"}, {"SMT", "governor"}),
            "turned off, whatever the places": ({"OMP_PROC_BIND": "FALSE",
                                                 "OMP_PLACES": "cores"}, {"SMT", "governor"}),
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
                for variable, value in environment.items():
                    self.assertIn(f"{variable}={value}", found["OpenMP environment"].value)
                self.assertEqual("bound by the OpenMP runtime"
                                 in found["the program would start on"].value,
                                 flagged == bound)
        # With a cpufreq folder nothing is to be explained; without one (a virtual machine)
        # the governor says what "not known" means there and what to do instead, once.
        self.assertEqual([one.note for one in found.values() if one.note], [])
        self.assertEqual(found["virtual machine"].value, "not known")  # cpuinfo lists no flags
        # Without cpufreq: what "not known" means there, said once, and what to do instead.
        bare = temporary_folder(self)
        only_governor = temporary_folder(self)
        (only_governor / "devices/system/cpu/cpu0/cpufreq").mkdir(parents=True)
        (only_governor / "devices/system/cpu/cpu0/cpufreq/scaling_governor").write_text(
            "performance\n")
        guest, host = temporary_folder(self), temporary_folder(self)
        (guest / "stat").write_text((proc / "stat").read_text())
        (host / "stat").write_text((proc / "stat").read_text())
        (guest / "cpuinfo").write_text("model name\t: Test CPU\nflags\t\t: fpu sse2 hypervisor\n")
        (host / "cpuinfo").write_text("model name\t: Test CPU\nflags\t\t: fpu sse2 ht\n")
        instead = ("steal", "--wait-idle", "more runs", "--bin A --bin B")
        notes = [
            ("a virtual machine", guest, bare, "yes (the CPU flags name a hypervisor)",
             ("governor", "this virtual machine shows no cpufreq: the host sets", instead)),
            ("flags without a hypervisor", host, bare, "no",
             ("governor", "this system shows no cpufreq: firmware keeps the clock", instead)),
            ("no flags to read", proc, bare, "not known",
             ("governor", "this system shows no cpufreq (a virtual machine, most often",
              instead)),
            ("a governor without a boost switch", guest, only_governor,
             "yes (the CPU flags name a hypervisor)",
             ("boost", "no boost switch is shown", ("superlinear",))),
        ]
        for name, proc_root, sys_folder, guest_value, (noted, begins, words) in notes:
            with self.subTest(name):
                hidden = {one.name: one
                          for one in check_machine({}, str(proc_root), str(sys_folder), 0.01)}
                self.assertEqual(hidden["virtual machine"].value, guest_value)
                self.assertEqual(hidden["boost"].value, "not known")
                self.assertEqual([n for n, one in hidden.items() if one.note], [noted])
                note = hidden[noted].note or ""
                self.assertTrue(note.startswith(begins), note)
                for word in words:
                    self.assertIn(word, note)
                self.assertNotIn("governor", {n for n, one in hidden.items() if one.advice})
        result = run_in_process("--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("CPUs this tool may use", result.stdout)
        self.assertIn("before a run", result.stderr)


class Numbers(unittest.TestCase):
    """Every numeric option takes ASCII digits only, within its stated bounds, and says so
    in one line with exit status 2."""

    CASES = [
        (["-n", "\u0663"], "argument -n: '\u0663' is not a whole number in digits 0-9"),
        (["-n", "+3"], "argument -n: '+3' is not a whole number in digits 0-9"),
        (["-n", " 3"], "argument -n: ' 3' is not a whole number in digits 0-9"),
        (["-n", "1_0"], "argument -n: '1_0' is not a whole number in digits 0-9"),
        (["-n", "000"], "argument -n: '000' must be above 0"),
        (["-n", "9" * 5000], "is more than 1000000"),
        (["--max-runs", "1000001"], "argument --max-runs: '1000001' is more than 1000000"),
        (["--timeout", "1_0"], "argument --timeout: '1_0' is not a number in digits 0-9"),
        (["--timeout", "\uff15"], "argument --timeout: '\uff15' is not a number in digits 0-9"),
        (["--timeout", "5 "], "argument --timeout: '5 ' is not a number in digits 0-9"),
        (["--precision", "1e999"], "argument --precision: '1e999' is not a number in digits"),
        (["--precision", "nan"], "argument --precision: 'nan' is not a number in digits 0-9"),
        (["--precision", "1e3"], "argument --precision: '1e3' is not a number in digits 0-9 "
                                 "with an optional point"),
        (["--precision", "1e-400"], "argument --precision: '1e-400' is not a number in digits "
                                    "0-9 with an optional point"),
        (["--precision", "-1"], "argument --precision: '-1' is not a number in digits 0-9"),
        (["--precision", "0." + "0" * 400 + "1"], "1' is longer than 400 characters"),
        (["--outlier", "9" * 400], "is too large"),
        (["--threshold", "-0"], "argument --threshold: '-0' is not a number in digits 0-9"),
        (["--threshold", "0.0"], "argument --threshold: '0.0' must be above 0"),
        (["--slurm", "1000000000", "-o", "x"],
         "argument --slurm: '1000000000' is more than 10000"),
        (["--explain", "--schedule", "dynamic,\u0668"], "bad item '\u0668'"),
        (["--explain", "4097"],
         "argument --explain: bad item '4097': thread counts are 1 to 4096, ranges low-high"),
        (["--explain", "2-" + "9" * 400], "thread counts are 1 to 4096, ranges low-high"),
        (["--explain", "\u0663"], "argument --explain: bad item '\u0663': expected a number"),
        (["--teams", "4097"], "argument --teams: bad item '4097': teams are 1 to 4096"),
        (["--cpus", "\u0663"],
         "argument --cpus: bad CPU list '\u0663': '\u0663' is not a CPU number or range"),
        (["--cpus", "0-\u00b2"], "'0-\u00b2' is not a CPU number or range such as 0-3"),
        (["--cpus", "1-" + "9" * 5000], "is not a range of CPUs from 0 to 65535"),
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
