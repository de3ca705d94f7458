"""Every option of the command line, declared once: its flags, type and help for the parser,
the modes that use it, what a Slurm task is given and what completion offers. The parser,
the check that an option belongs to its mode, the manual's and completion's tests read this
table, so that an option is one row here plus the code that uses it."""

import argparse
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field
from typing import Any

from .analyse.compare import DEFAULT_THRESHOLD
from .analyse.fleet import DEFAULT_OUTLIER
from .collect import slurm
from .limits import MAX_THREADS, THREAD_LIMIT
from .number_reader import plain_decimal_text
from .option_types import (folder, label_text, labelled_cpus, labelled_program,
                           labelled_variable, parse_schedules, parse_teams, parse_thread_counts,
                           positive_integer, positive_number)
from .results.schema import DEFAULT_TIMEOUT, LONGEST_TIMEOUT, ROUNDS_LIMIT, THRESHOLD_LIMIT

DEFAULT_RESULTS = "splitbench-results"
DEFAULT_COMPARISON = "splitbench-compare"
DEFAULT_HISTORY = "splitbench-history"

# The modes, each named as a message names it. A mode is chosen by the options that select
# it (the first of RESUME ... EXPLAIN given), else by the number of --bin programs.
RESUME, CHECK, FLEET, SLURM, COMPARE, HISTORY, REDRAW = (
    "--resume", "--check", "--fleet", "--slurm", "--compare", "--history", "--from")
EXPLAIN, PROGRAMS, SERIES = "--explain", "several --bin", "a series"
MODES = (RESUME, CHECK, FLEET, SLURM, COMPARE, HISTORY, REDRAW, EXPLAIN, SERIES, PROGRAMS)
# Why a mode takes none of the options of the others, for the message that refuses one.
WHY = {RESUME: "it takes every setting from DIR/results.json",
       CHECK: "it runs nothing and writes nothing",
       FLEET: "it runs nothing", COMPARE: "it runs nothing", HISTORY: "it runs nothing",
       REDRAW: "it runs nothing",
       SLURM: "", EXPLAIN: "it runs the probe, not the program", PROGRAMS: "", SERIES: ""}
RUNS = frozenset({SERIES, PROGRAMS, EXPLAIN})  # the modes that measure, a Slurm task's too
PROGRAM_RUNS = frozenset({SERIES, PROGRAMS})


def value_words(flag: str, value: Any) -> list[str]:
    """`--flag VALUE` as a command line gives it back: a list as its comma list, a number in
    the form it is read back from exactly."""
    if isinstance(value, list):
        return [flag, ",".join(map(str, value))]
    if isinstance(value, float):
        return [flag, plain_decimal_text(value)]
    text = str(value)
    # A value that begins with a dash is joined to its flag, never read as an option.
    return [f"{flag}={text}"] if text.startswith("-") else [flag, text]


def explain_words(flag: str, value: Any) -> list[str]:
    # Without a list each node measures 1 to its own effective CPUs.
    return [f"{flag}=" + ",".join(map(str, value)) if value else flag]


@dataclass(frozen=True)
class Option:
    """One option: `flags` and `parse` (argparse's keywords) for the parser; `modes`, where
    it may be given; `not_with`, modes it may not be given with even where one of `modes`
    holds; `task`, whether a Slurm task's command line carries it; `value`, what completion
    offers after it (None for a flag, "folder", "program", or "text"). A `recorded` option
    is the field of the same name in RunOptions: the run's options are made from these
    rows, and a task is given each one set, as `words` writes it."""
    flags: tuple[str, ...]
    modes: frozenset[str]
    parse: dict[str, Any] = field(default_factory=dict)
    not_with: frozenset[str] = frozenset()
    task: bool = False
    value: str | None = None
    group: str = ""  # "teams": one of a mutually exclusive group; "cluster": a help heading
    recorded: bool = False
    words: Callable[[str, Any], list[str]] = value_words

    @property
    def name(self) -> str:
        return self.flags[-1]

    @property
    def dest(self) -> str:
        return str(self.parse.get("dest") or self.name.lstrip("-").replace("-", "_"))

    def belongs(self, tags: Iterable[str]) -> bool:
        tags = set(tags)
        return bool(tags & self.modes) and not tags & self.not_with


class Once(argparse.Action):
    """Stores an option's value, refusing it given again: a second --compare or --from
    would silently drop what the first named."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        if getattr(namespace, self.dest, None) not in (None, self.default, argparse.SUPPRESS):
            parser.error(f"{option_string} is given twice; give it once")
        setattr(namespace, self.dest, values)


EVERY = frozenset(MODES)
WRITING = RUNS | {REDRAW, COMPARE, HISTORY, FLEET, SLURM}

OPTIONS: tuple[Option, ...] = (
    Option(("-q", "--quiet"), EVERY, dict(
        action="store_true", help="print only warnings and errors: no progress, no table and "
                                  "no list of the files written")),
    Option(("-n",), RUNS, dict(
        dest="runs", type=positive_integer(ROUNDS_LIMIT), default=5, metavar="N",
        help="runs per series (default 5)"), task=True, value="text", recorded=True),
    Option(("-o",), WRITING, dict(
        dest="out_dir", type=folder, metavar="DIR",
        help=f"folder for the results (default {DEFAULT_RESULTS}; with --compare, "
             f"{DEFAULT_COMPARISON})"), value="folder"),
    Option(("--bin",), RUNS, dict(
        dest="binaries", action="append", type=labelled_program, metavar="[LABEL=]PATH",
        help="the splitbench program to run (default: the one installed beside this "
             "command, else the built one, else splitbench on PATH); given several times, the "
             "programs run in alternating rounds and are compared with the first"),
           task=True, value="program"),
    Option(("--label",), frozenset({SERIES}), dict(
        type=label_text, metavar="NAME",
        help="the name of the program of a series, in results.json, its page and every "
             "comparison"), task=True, value="text"),
    Option(("--cpus",), PROGRAM_RUNS, dict(
        action="append", default=[], type=labelled_cpus, metavar="[LABEL=]LIST",
        help="run the program labelled LABEL (without it, every program) on these CPUs only, "
             "a list such as 0-5 or 0,2,4; recorded with the program"),
           task=True, value="text"),
    Option(("--env",), PROGRAM_RUNS, dict(
        action="append", default=[], type=labelled_variable, metavar="[LABEL:]NAME=VALUE",
        help="set NAME=VALUE for the program labelled LABEL (without it, every program); "
             "repeatable, recorded with the program"), task=True, value="text"),
    Option(("--teams",), PROGRAM_RUNS, dict(
        type=parse_teams, metavar="LIST",
        help=f"one series per OpenMP team, OMP_NUM_THREADS=team, e.g. 1-16 or 1,2,4,8 (teams "
             f"1 to {THREAD_LIMIT})"), task=True, value="text", group="teams", recorded=True),
    Option(("--omp-sweep",), PROGRAM_RUNS, dict(
        action="store_true", help=f"the same as --teams 1-{MAX_THREADS}"), task=True,
           group="teams"),
    Option(("--explain",), frozenset({EXPLAIN}), dict(
        nargs="?", type=parse_thread_counts, const=[], metavar="LIST",
        help="run splitbench-probe instead of the program: per thread count (default 1 to the "
             "effective CPUs) its std::thread and OpenMP passes with every worker's start and "
             "end, and the machine's limit; charts the limit and where the speedup went"),
           task=True, value="text", group="teams", recorded=True, words=explain_words),
    Option(("--probe",), frozenset({EXPLAIN}), dict(
        metavar="PATH", help="with --explain, the probe to run (default: splitbench-probe "
                             "beside the program, else on PATH)"), task=True, value="program"),
    Option(("--schedule",), frozenset({EXPLAIN}), dict(
        type=parse_schedules, metavar="KINDS",
        help="with --explain, the OpenMP schedules, run interleaved in each round: static, "
             "dynamic[,CHUNK] and guided[,CHUNK] as a comma list (default static)"),
           task=True, value="text", recorded=True),
    Option(("--timeout",), RUNS, dict(
        type=positive_number(LONGEST_TIMEOUT), default=DEFAULT_TIMEOUT, metavar="SECONDS",
        help="longest time one run may take before it is killed (default 600, at most "
             "86400)"), task=True, value="text", recorded=True),
    Option(("--precision",), RUNS, dict(
        type=positive_number(), metavar="PCT",
        help="after -n runs, add rounds until every confidence interval of a median (95%% or "
             "more) lies within +-PCT%% of it"), task=True, value="text", recorded=True),
    Option(("--max-runs",), RUNS, dict(
        type=positive_integer(ROUNDS_LIMIT), metavar="M",
        help="with --precision, the most runs per series (default 10 times -n)"), task=True,
        value="text", recorded=True),
    Option(("--warmup",), PROGRAM_RUNS, dict(
        type=positive_integer(ROUNDS_LIMIT), metavar="N",
        help="run each program N times before the series, with the environment it "
             "inherits, untimed and unrecorded (again before a --resume goes on); recorded in "
             "the options"), task=True, value="text",
           recorded=True),
    Option(("--prepare",), PROGRAM_RUNS, dict(
        metavar="CMD",
        help="run the shell command CMD before every run, untimed, with the run's "
             "environment and CPUs (caches dropped, a file reset); its failure fails the "
             "run; recorded in the options and run again by --resume"), task=True,
           value="text", recorded=True),
    Option(("--wait-idle",), PROGRAM_RUNS, dict(
        type=positive_number(LONGEST_TIMEOUT), metavar="SECONDS",
        help="before every run, wait until other processes use less than half a CPU, for "
             "at most SECONDS; each run records what it waited and what was busy as it "
             "started, and the busy_start warning names runs that started busy anyway"),
           task=True, value="text", recorded=True),
    Option(("--from",), frozenset({REDRAW}), dict(
        action=Once, dest="from_dir", type=folder, metavar="DIR",
        help="run nothing: write the files, chart and table again from DIR/results.json"),
        value="folder"),
    Option(("--check",), frozenset({CHECK}), dict(
        action="store_true",
        help="run nothing: show the machine as a run would see it (CPUs, quota, SMT, "
             "governor, boost, other processes' load, steal, the OpenMP environment, the CPUs "
             "the program would start on), each with what to do")),
    Option(("--resume",), frozenset({RESUME}), dict(
        action=Once, dest="resume_dir", type=folder, metavar="DIR",
        help="continue the series that a failed run or a stop signal ended early in DIR, with "
             "the settings it recorded; give it alone"), value="folder"),
    Option(("--compare",), frozenset({COMPARE}), dict(
        action=Once, nargs="+", type=folder, metavar="DIR",
        help="run nothing: compare the results in each DIR with the first (BASE)"),
        value="folder"),
    Option(("--history",), frozenset({HISTORY}), dict(
        action=Once, nargs="+", type=folder, metavar="DIR",
        help="run nothing: read the results in each DIR (a program of a folder of several as "
             "DIR:LABEL), oldest first, or of one DIR the results folders under it in the "
             "order they started, as one history; find every change of level, its place, "
             "size and the context changes there"), value="folder"),
    Option(("--threshold",), frozenset({COMPARE, PROGRAMS, REDRAW}), dict(
        type=positive_number(THRESHOLD_LIMIT), metavar="PCT",
        help=f"with --compare, several --bin or --from of their folder, the smallest change "
             f"in percent that counts, either way (default {DEFAULT_THRESHOLD:g}; recorded "
             f"with several --bin)"), not_with=frozenset({SLURM}), value="text", recorded=True),
    Option(("--fail-on-slower",), frozenset({COMPARE, PROGRAMS, REDRAW, RESUME, HISTORY}), dict(
        action="store_true",
        help="with --compare, several --bin, or --from or --resume of their folder, exit "
             "with status 3 when a result is slower or mixed on either answer (speed: the "
             "pass times; scaling: the speedups), and 1 when either answer could not be "
             "decided; with --history, 3 when the latest level of either answer is slower "
             "than the one before it"),
           not_with=frozenset({SLURM})),
    Option(("--slurm",), frozenset({SLURM}), dict(
        action=Once, dest="slurm_tasks", type=positive_integer(slurm.TASK_LIMIT), metavar="N",
        help=f"run the series on N nodes of a Slurm cluster, one job array (each task "
             f"--nodes=1 --exclusive; N at most {slurm.TASK_LIMIT}), into "
             f"DIR/<job>_<task>-<host> (needs -o DIR), then draw the fleet"),
           value="text", group="cluster"),
    Option(("--partition",), frozenset({SLURM}), dict(
        metavar="NAME", help="with --slurm, sbatch's partition"), value="text",
        group="cluster"),
    Option(("--time",), frozenset({SLURM}), dict(
        dest="time_limit", metavar="LIMIT",
        help="with --slurm, each task's time limit, as sbatch reads it"), value="text",
        group="cluster"),
    Option(("--sbatch-arg",), frozenset({SLURM}), dict(
        dest="sbatch_args", action="append", default=[], metavar="ARG",
        help="with --slurm, one more argument for sbatch, as --sbatch-arg=--account=NAME; "
             "repeatable"), value="text", group="cluster"),
    Option(("--fleet",), frozenset({FLEET}), dict(
        action=Once, dest="fleet_dir", type=folder, metavar="DIR",
        help="run nothing: compare the machines whose results folders lie under DIR and name "
             "those that scale worse than their group"), value="folder", group="cluster"),
    Option(("--outlier",), frozenset({SLURM, FLEET}), dict(
        type=positive_number(), default=DEFAULT_OUTLIER, metavar="K",
        help=f"with --slurm or --fleet, how many robust spreads below its group make an "
             f"outlier (default {DEFAULT_OUTLIER:g})"), value="text", group="cluster"),
    Option(("--fail-on-outlier",), frozenset({SLURM, FLEET}), dict(
        action="store_true",
        help="with --slurm or --fleet, exit with status 3 when any machine is an outlier"),
        group="cluster"),
)
SWEEP = list(range(1, MAX_THREADS + 1))  # the teams of --omp-sweep


def add_options(parser: argparse.ArgumentParser) -> None:
    """Every option of the table on the parser, in the table's order."""
    teams = parser.add_mutually_exclusive_group()
    cluster = parser.add_argument_group("a fleet of machines")
    for option in OPTIONS:
        target: Any = {"teams": teams, "cluster": cluster}.get(option.group, parser)
        target.add_argument(*option.flags, **option.parse)


def mode_tags(arguments: argparse.Namespace) -> set[str]:
    """The modes the parsed options ask for: the selecting options given, or a series of one
    program or several; a Slurm submission also runs the tasks' kind of measurement."""
    selected = [mode for mode, given in ((RESUME, arguments.resume_dir), (CHECK, arguments.check),
                                         (FLEET, arguments.fleet_dir),
                                         (SLURM, arguments.slurm_tasks),
                                         (COMPARE, arguments.compare),
                                         (HISTORY, arguments.history),
                                         (REDRAW, arguments.from_dir)) if given]
    if selected and selected[0] != SLURM:
        return {selected[0]}
    if arguments.explain is not None:
        run = EXPLAIN
    else:
        run = PROGRAMS if len(arguments.binaries or []) > 1 else SERIES
    return set(selected) | {run}


def misplaced(given: Iterable[str], tags: set[str]) -> str | None:
    """The usage error for the first given option (by its destination, in the table's
    order) that the modes do not take, or None."""
    main = next(mode for mode in MODES if mode in tags)
    given = set(given)
    for option in OPTIONS:
        if option.dest not in given or option.belongs(tags):
            continue
        if option.name in MODES:  # an option that chooses a mode of its own
            return f"{option.name} and {main} do not go together"
        where = sorted((mode for mode in option.modes if mode not in option.not_with),
                       key=MODES.index)
        why = f": {WHY[main]}" if WHY[main] else ""
        goes = f"; it goes with {' or '.join(where)}" if len(where) <= 3 else ""
        return f"{option.name} does not go with {main}{why}{goes}"
    return None
