"""The command line: parses and checks the options, builds the one settings record of the
mode they ask for, and hands it to that mode's module."""

import argparse
from collections.abc import Sequence
from pathlib import Path
from typing import NoReturn

from . import VERSION
from .analyse.compare import DEFAULT_THRESHOLD
from .collect import slurm
from .console import one_line, open_standard_streams, say
from .modes import check as check_mode
from .modes import compare as compare_mode
from .modes import history as history_mode
from .modes import explain as explain_mode
from .modes import fleet as fleet_mode
from .modes import redraw as redraw_mode
from .modes import resume as resume_mode
from .modes import series as series_mode
from .modes import slurm as slurm_mode
from .modes.mode import (CheckMode, CompareMode, ExplainMode, FleetMode, HistoryMode, Mode,
                         ProgramsMode, RedrawMode, ResumeMode, SeriesMode, SlurmMode)
from .option_types import letters
from .options import (DEFAULT_COMPARISON, DEFAULT_HISTORY, DEFAULT_RESULTS, OPTIONS, SWEEP,
                      add_options, misplaced, mode_tags)
from .present.output_dir import OutputError
from .program_paths import default_binary, resolve_program
from .results.results_file import ResultsError
from .results.cpu_lists import cpu_list_text
from .results.schema import PROGRAM_LIMIT, RunOptions
from .settings import ProgramSetup, RunSettings
from .signals import Interrupted, held_until_exit, raise_on_stop_signals


EXAMPLES = """examples:
  splitbench-plot -n 10 -o run                     10 runs, chart and page in run/
                                                   (about a minute)
  splitbench-plot --teams 1-8 -o teams             one series per OpenMP team
                                                   (40 runs, about 4 minutes)
  splitbench-plot --bin gcc=build/driver/splitbench --bin clang=build-clang/driver/splitbench
                                                   two builds in alternating rounds
  splitbench-plot --bin a=PATH --bin b=PATH --cpus b=0-5
                                                   the same program on 6 CPUs against all
  splitbench-plot --bin old=PATH --bin new=PATH -n 10 --fail-on-slower
                                                   an A/B guard: exit 3 when new is slower
  splitbench-plot --compare old new --fail-on-slower
                                                   saved results, exit 3 when slower
  splitbench-plot --explain -o why                 where the speedup went
                                                   (5 rounds, 1-2 minutes)
  splitbench-plot --check                          the machine as a run would see it

From a source tree the command is tools/splitbench-plot, and build-clang is
made by: cmake --preset clang && cmake --build --preset clang.

See splitbench-plot(1)."""


class _Examples(argparse.HelpFormatter):
    """argparse's layout of the options, with the examples kept as they are written."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        if text.startswith("examples:"):
            return text
        return super()._fill_text(text, width, indent)


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        """argparse's message, which quotes stray arguments as given, as one safe line
        that points to --help."""
        self.exit(2, f"{self.prog}: error: {one_line(message)} (try {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog="splitbench-plot",
        description="Run splitbench several times, keep the figures with the machine's "
                    "context, and chart the median speedup per thread count.",
        epilog=EXAMPLES, formatter_class=_Examples)
    p.add_argument("--version", action="version", version=f"splitbench-plot {VERSION}")
    add_options(p)
    return p


def _programs(arguments: argparse.Namespace, p: argparse.ArgumentParser,
              ) -> list[tuple[str, str]]:
    """The programs of a run with their labels: --label names the one program, and unnamed
    programs of several take the letters no named one has."""
    binaries: list[tuple[str, str]] = arguments.binaries or [("", default_binary())]
    if arguments.label is not None:
        if len(binaries) > 1:
            p.error("--label names the one program of a series; with several --bin, name "
                    "each as --bin LABEL=PATH")
        if binaries[0][0]:
            p.error(f"--label and --bin {binaries[0][0]}=PATH both name the one program: "
                    f"give its name once")
        binaries = [(arguments.label, binaries[0][1])]
    if len(binaries) > 1:
        if len(binaries) > PROGRAM_LIMIT:
            p.error(f"--bin: at most {PROGRAM_LIMIT} programs")
        given = [label for label, _ in binaries if label]
        if len(set(given)) != len(given):
            p.error("--bin: two programs have the same label")
        free = (name for name in map(letters, range(len(binaries) + len(given)))
                if name not in given)
        binaries = [(label or next(free), path) for label, path in binaries]
    return binaries


def _labelled(item: tuple[str, ...] | tuple[str, list[int]]) -> bool:
    return item[0] != ""


def _setups(arguments: argparse.Namespace, p: argparse.ArgumentParser,
            programs: list[tuple[str, str]]) -> list[ProgramSetup]:
    """What --cpus and --env give each program: an item without a label is every program's,
    one with a label only that program's, and comes after it."""
    labels = [label for label, _ in programs]
    for option, label in ([("--cpus", label) for label, _ in arguments.cpus]
                          + [("--env", label) for label, _, _ in arguments.env]):
        if label and label not in labels:
            named = ", ".join(name for name in labels if name) or "none"
            p.error(f"{option} {label}: no program has that label (the labels: {named})")
    if arguments.teams and any(name == "OMP_NUM_THREADS" for _, name, _ in arguments.env):
        p.error("--env OMP_NUM_THREADS does not go with --teams, which sets it for each series")
    given = [label for label, _ in arguments.cpus]
    twice = next((label for label in given if given.count(label) > 1), None)
    if twice is not None:
        p.error(f"--cpus: given twice for {twice or 'every program'}")
    # Every program's items first, each kind in the order given.
    all_cpus: list[tuple[str, list[int]]] = sorted(arguments.cpus, key=_labelled)
    all_env: list[tuple[str, str, str]] = sorted(arguments.env, key=_labelled)
    setups = []
    for label in labels:
        cpus = [one for owner, one in all_cpus if owner in ("", label)]
        environment = {name: value for owner, name, value in all_env if owner in ("", label)}
        setups.append(ProgramSetup(cpus[-1] if cpus else None, environment))
    return setups if any(one.cpus or one.environment for one in setups) else []


def _given(argv: Sequence[str]) -> set[str]:
    """The options the command line gives, by their destination, whatever their values (a
    default given again included)."""
    p = parser()
    for action in p._actions:
        action.default = argparse.SUPPRESS
    return set(vars(p.parse_args(argv)))


def _check_combinations(arguments: argparse.Namespace, p: argparse.ArgumentParser,
                        given: set[str]) -> None:
    """The options that only go with some modes or with each other."""
    modes = [option for option, value in (("--check", arguments.check),
                                          ("--from", arguments.from_dir),
                                          ("--compare", arguments.compare),
                                          ("--history", arguments.history),
                                          ("--slurm", arguments.slurm_tasks),
                                          ("--fleet", arguments.fleet_dir),
                                          ("--resume", arguments.resume_dir)) if value]
    if len(modes) > 1:
        p.error(f"{' and '.join(modes)} do not go together")
    if arguments.label is not None and len(arguments.binaries or []) > 1:
        p.error("--label names the one program of a series; with several --bin, name each "
                "as --bin LABEL=PATH")
    wrong = misplaced(given, mode_tags(arguments))
    if wrong:
        p.error(wrong)
    explaining = arguments.explain is not None
    if explaining and len(arguments.binaries or []) > 1:
        p.error("--explain runs the probe: a second --bin is for program runs")
    if arguments.probe == "":
        p.error("--probe: an empty path")
    if arguments.slurm_tasks and arguments.out_dir is None:
        p.error("--slurm needs -o DIR, a folder every node can write")
    for argument in arguments.sbatch_args:
        owned = slurm.owned_option(argument)
        if owned:
            p.error(f"--sbatch-arg {argument}: this tool sets {owned} itself")


def _run_settings(arguments: argparse.Namespace, p: argparse.ArgumentParser) -> RunSettings:
    programs = _programs(arguments, p)
    if arguments.max_runs is not None and arguments.precision is None:
        p.error("--max-runs goes with --precision")
    max_runs = arguments.max_runs
    if arguments.precision is not None:
        if max_runs is None:
            max_runs = 10 * arguments.runs
        if max_runs < arguments.runs:
            p.error("--max-runs must be at least -n")
    given = {option.dest: getattr(arguments, option.dest) for option in OPTIONS
             if option.recorded}
    options = RunOptions(**{**given, "max_runs": max_runs, "teams": arguments.teams or None,
                            "threshold": arguments.threshold if len(programs) > 1 else None})
    return RunSettings(programs, options, arguments.probe,
                       setups=_setups(arguments, p, programs))


def _resolved_for_tasks(run: RunSettings, p: argparse.ArgumentParser) -> RunSettings:
    """The run with its programs by absolute path: the nodes are to run the very programs
    named here."""
    programs = []
    for label, path in run.programs:
        full = resolve_program(path)
        if full is None:
            p.error(f"{path}: no such program (--bin)")
        programs.append((label, full))
    probe = run.probe
    if probe is not None:
        probe = resolve_program(probe)
        if probe is None:
            p.error(f"{run.probe}: no such program (--probe)")
    return RunSettings(programs, run.options, probe, setups=run.setups)


def parse_settings(argv: Sequence[str]) -> Mode:
    p = parser()
    arguments = p.parse_args(argv)
    if arguments.omp_sweep:
        arguments.teams = SWEEP
    _check_combinations(arguments, p, _given(argv))
    mode = _mode(arguments, p)
    mode.quiet = arguments.quiet
    return mode


def _mode(arguments: argparse.Namespace, p: argparse.ArgumentParser) -> Mode:
    run = _run_settings(arguments, p)
    if arguments.resume_dir is not None:
        return ResumeMode(arguments.resume_dir, arguments.fail_on_slower)
    if arguments.check:
        return CheckMode()
    if arguments.fleet_dir:
        return FleetMode(arguments.out_dir or arguments.fleet_dir, arguments.fleet_dir,
                         arguments.outlier, arguments.fail_on_outlier)
    if arguments.slurm_tasks:
        return SlurmMode(arguments.out_dir, _resolved_for_tasks(run, p), arguments.slurm_tasks,
                         arguments.partition, arguments.time_limit, arguments.sbatch_args,
                         arguments.outlier, arguments.fail_on_outlier)
    if arguments.compare:
        return CompareMode(arguments.out_dir or Path(DEFAULT_COMPARISON), arguments.compare,
                           arguments.threshold or DEFAULT_THRESHOLD, arguments.fail_on_slower)
    if arguments.history:
        return HistoryMode(arguments.out_dir or Path(DEFAULT_HISTORY), arguments.history,
                           arguments.fail_on_slower)
    if arguments.from_dir:
        return RedrawMode(arguments.out_dir or arguments.from_dir, arguments.from_dir,
                          arguments.threshold, arguments.fail_on_slower)
    out_dir = arguments.out_dir or Path(DEFAULT_RESULTS)
    if run.options.explain is not None:
        return ExplainMode(out_dir, run)
    if len(run.programs) > 1:
        return ProgramsMode(out_dir, run, arguments.fail_on_slower)
    return SeriesMode(out_dir, run)


def task_arguments(run: RunSettings) -> list[str]:
    """The command line that gives back `run`: what each cluster task runs its own series
    with. A value that may start with a dash (a label such as -O3) is joined to its option,
    so that it is never read as an option itself; paths are absolute."""
    arguments = []
    for option in OPTIONS:
        value = getattr(run.options, option.dest) if option.recorded and option.task else None
        if value is not None:
            arguments += option.words(option.name, value)
    if run.probe is not None:
        arguments += ["--probe", run.probe]
    several = len(run.programs) > 1
    for label, path in run.programs:
        if label and not several:
            arguments.append("--label=" + label)
            label = ""
        # An absolute path never reads as LABEL=PATH: a label holds no '/'.
        given = f"{label}={path}" if label else path
        arguments += [f"--bin={given}"] if given.startswith("-") else ["--bin", given]
    for (label, _), setup in zip(run.programs, run.setups):
        owner = label if several else ""
        if setup.cpus:
            arguments.append("--cpus=" + (f"{owner}=" if owner else "")
                             + cpu_list_text(setup.cpus))
        for name, value in setup.environment.items():
            arguments.append("--env=" + (f"{owner}:" if owner else "") + f"{name}={value}")
    return arguments


def dispatch(mode: Mode) -> int:
    match mode:
        case SeriesMode() | ProgramsMode():
            return series_mode.run(mode)
        case ExplainMode():
            return explain_mode.run(mode)
        case ResumeMode():
            return resume_mode.run(mode)
        case RedrawMode():
            return redraw_mode.run(mode)
        case CompareMode():
            return compare_mode.run(mode)
        case HistoryMode():
            return history_mode.run(mode)
        case FleetMode():
            return fleet_mode.run(mode)
        case SlurmMode():
            return slurm_mode.run(mode, task_arguments(mode.run))
        case CheckMode():
            return check_mode.run(mode.quiet)


def main(argv: Sequence[str]) -> int:
    open_standard_streams()
    mode = parse_settings(argv)
    try:
        try:
            raise_on_stop_signals()
            return dispatch(mode)
        finally:
            # A second signal neither cuts the line that says how the tool ended nor
            # changes the status it names.
            held_until_exit()
    except (OutputError, ResultsError) as error:
        say(str(error))
        return 1
    except OSError as error:
        where = error.filename or ("cannot read the machine" if isinstance(mode, CheckMode)
                                   else f"{mode.out_dir}: cannot write the results")
        say(f"{where}: {error.strerror or error}; nothing is written")
        return 1
    except MemoryError:
        say("out of memory (a limit such as ulimit -v?)")
        return 1
    except Interrupted as stop:
        # What was written by then is said where it was written (finish).
        say(f"stopped by {stop}; the program was ended and nothing is written")
        return 128 + stop.signum
