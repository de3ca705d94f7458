"""The command line: parses the options into settings and hands the work on."""

import argparse
import os
import re
import shutil
import sys
from pathlib import Path
from typing import Any, Callable, List, NoReturn, Optional, Sequence, Set, Tuple

from . import VERSION, cluster
from .analyse.analysis import analyse
from .analyse.compare import compare
from .analyse.precision import PrecisionRule
from .analyse.explain import schedule_results
from .collect import context, probe_rounds, series, slurm
from .collect.probe_report import ELEMENT_COUNT
from .console import one_line, open_standard_streams, say
from .present import output_dir
from .present.chart import TIME_LIMIT
from .present.comparison_view import ComparisonView
from .present.explain_view import ExplainView
from .present.finish import WRITTEN, finish
from .present.manifest import names
from .present.output_dir import OutputError
from .present.programs_view import ProgramsView
from .present.series_view import SeriesView
from .results.results_file import ResultsError, load
from .results.schema import PROGRAM_LIMIT, Results
from .settings import (DEFAULT_COMPARISON, DEFAULT_OUTLIER, DEFAULT_RESULTS, DEFAULT_THRESHOLD,
                       ExplainSettings, RunSettings, Settings, SlurmSettings)
from .signals import Interrupted, raise_on_stop_signals
from .stages import THREAD_LIMIT

LONGEST_TIMEOUT = 86400.0
LABEL = re.compile(r"[A-Za-z0-9._+-]{1,64}")
PROBE_NAME = "splitbench-probe"


def parse_teams(text: str) -> List[int]:
    """'1-4,8,16' -> [1, 2, 3, 4, 8, 16]; duplicates dropped, ascending."""
    teams: Set[int] = set()
    for item in text.split(","):
        first, dash, last = item.strip().partition("-")
        try:
            if not all(part.strip().isascii() and part.strip().isdigit()
                       for part in ((first, last) if dash else (first,))):
                raise ValueError(item)
            low, high = int(first), int(last if dash else first)
        except ValueError:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: expected a number or a "
                                             f"range such as 1-16") from None
        if not 1 <= low <= high <= THREAD_LIMIT:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: teams are 1 to "
                                             f"{THREAD_LIMIT}, ranges low-high")
        teams.update(range(low, high + 1))
    return sorted(teams)


SCHEDULE_KINDS = ("static", "dynamic", "guided")


def parse_schedules(text: str) -> str:
    """'static,dynamic,64,guided': the OpenMP schedules of the probe's passes, each kind with
    the chunk that may follow dynamic or guided; given on as typed."""
    previous = ""
    for item in text.split(","):
        if item in SCHEDULE_KINDS:
            previous = item
        elif item.isdigit() and item.isascii():
            if previous not in ("dynamic", "guided"):
                raise argparse.ArgumentTypeError(f"bad item {item!r}: a chunk follows "
                                                 f"dynamic or guided only")
            if not 1 <= int(item) <= ELEMENT_COUNT:
                raise argparse.ArgumentTypeError(f"bad item {item!r}: a chunk is 1 to "
                                                 f"{ELEMENT_COUNT} elements")
            previous = ""
        else:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: expected static, dynamic "
                                             f"or guided, each of the last two with an "
                                             f"optional chunk, such as static,dynamic,64")
    return text


def _positive(kind: Callable[[str], float], most: Optional[float] = None,
              ) -> Callable[[str], float]:
    def parse(text: str) -> float:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not value > 0 or value != value or value == float("inf"):
            raise argparse.ArgumentTypeError(f"{text!r} must be above 0")
        if most is not None and value > most:
            raise argparse.ArgumentTypeError(f"{text!r} is more than {most:g}")
        return value
    return parse


def label_text(text: str) -> str:
    if not LABEL.fullmatch(text):
        raise argparse.ArgumentTypeError(f"bad label {text!r}: up to 64 letters, digits and "
                                         f"._+- characters")
    return text


def letters(index: int) -> str:
    """A, B, ... Z, AA, AB, ...: the default label of the index-th unnamed program."""
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def labelled_program(text: str) -> Tuple[str, str]:
    """'gcc=build/driver/splitbench' -> ('gcc', 'build/driver/splitbench'); a plain path
    has no label. A path that itself holds '=' can be given as ./PATH."""
    label, equals, path = text.partition("=")
    if equals and LABEL.fullmatch(label) and path:
        return label, path
    if not text:
        raise argparse.ArgumentTypeError("an empty program path")
    return "", text


def _folder(text: str) -> Path:
    if not text:
        raise argparse.ArgumentTypeError("an empty folder name")
    return Path(text)


def default_binary() -> str:
    """The program installed beside this command, else the build in the source tree."""
    entry = Path(sys.argv[0]).resolve().parent
    for candidate in (entry / "splitbench", entry.parent / "build" / "driver" / "splitbench"):
        if candidate.is_file():
            return str(candidate)
    return "splitbench"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        """argparse's message, which quotes stray arguments as given, kept to one safe line."""
        self.print_usage(sys.stderr)
        self.exit(2, f"{self.prog}: error: {one_line(message)}\n")


def default_probe(program: str) -> Optional[str]:
    """splitbench-probe beside the program (or in the probe folder of the build tree the
    program was built in), else the first on PATH."""
    resolved = shutil.which(program) if os.sep not in program else program
    if resolved is not None:
        folder = Path(resolved).resolve().parent
        for candidate in (folder / PROBE_NAME, folder.parent / "probe" / PROBE_NAME):
            if candidate.is_file():
                return str(candidate)
    return shutil.which(PROBE_NAME)


def default_counts() -> List[int]:
    """1 to the effective CPUs of this machine."""
    usable = len(context.usable_cpu_set())
    return list(range(1, max(1, int(context.effective_cpus(usable, context.cpu_quota())))
                      + 1))


def parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog="splitbench-plot",
        description="Run splitbench several times, keep the figures with the machine's "
                    "context, and chart the median speedup per thread count.")
    p.add_argument("--version", action="version", version=f"splitbench-plot {VERSION}")
    p.add_argument("-n", dest="runs", type=_positive(int), default=5, metavar="N",
                   help="runs per series (default 5)")
    p.add_argument("-o", dest="out_dir", type=_folder, metavar="DIR",
                   help=f"folder for the results (default {DEFAULT_RESULTS}; with --compare, "
                        f"{DEFAULT_COMPARISON})")
    p.add_argument("--bin", dest="binaries", action="append", type=labelled_program,
                   metavar="[LABEL=]PATH",
                   help="the splitbench program to run (default: the installed or built one); "
                        "given several times, the programs run in alternating rounds and are "
                        "compared with the first")
    p.add_argument("--label", type=label_text, metavar="NAME",
                   help="the name of the program of a series, in results.json, its page and "
                        "every comparison")
    teams = p.add_mutually_exclusive_group()
    teams.add_argument("--teams", type=parse_teams, metavar="LIST",
                       help="one series per OpenMP team, OMP_NUM_THREADS=team, e.g. 1-16 or "
                            f"1,2,4,8 (teams 1 to {THREAD_LIMIT})")
    teams.add_argument("--omp-sweep", action="store_const", dest="teams",
                       const=list(range(1, 9)), help="the same as --teams 1-8")
    teams.add_argument("--explain", nargs="?", type=parse_teams, const=[], metavar="LIST",
                       help="run splitbench-probe instead of the program: per thread count "
                            "(default 1 to the effective CPUs) its std::thread and OpenMP "
                            "passes with every worker's start and end, and the machine's "
                            "limit; charts the limit and where the speedup went")
    p.add_argument("--probe", metavar="PATH",
                   help="with --explain, the probe to run (default: splitbench-probe beside "
                        "the program, else on PATH)")
    p.add_argument("--schedule", type=parse_schedules, metavar="KINDS",
                   help="with --explain, the OpenMP schedules, run interleaved in each round: "
                        "static, dynamic[,CHUNK] and guided[,CHUNK] as a comma list "
                        "(default static)")
    p.add_argument("--timeout", type=_positive(float, LONGEST_TIMEOUT), default=600.0,
                   metavar="SECONDS",
                   help="longest time one run may take before it is killed (default 600, "
                        "at most 86400)")
    p.add_argument("--precision", type=_positive(float), metavar="PCT",
                   help="after -n runs, add rounds until every confidence interval of a "
                        "median (95%% or more) lies within +-PCT%% of it")
    p.add_argument("--max-runs", type=_positive(int), metavar="M",
                   help="with --precision, the most runs per series (default 10 times -n)")
    p.add_argument("--from", dest="from_dir", type=_folder, metavar="DIR",
                   help="run nothing: write the files, chart and table again from "
                        "DIR/results.json")
    p.add_argument("--compare", nargs="+", type=_folder, metavar="DIR",
                   help="run nothing: compare the results in each DIR with the first (BASE)")
    p.add_argument("--threshold", type=_positive(float), metavar="PCT",
                   help=f"with --compare, the smallest change in percent that counts "
                        f"(default {DEFAULT_THRESHOLD:g})")
    p.add_argument("--fail-on-slower", action="store_true",
                   help="with --compare, exit with status 3 when a result's overall line or "
                        "any of its rows is slower, and 1 when nothing could be compared")
    cluster = p.add_argument_group("a fleet of machines")
    cluster.add_argument("--slurm", dest="slurm_tasks", type=_positive(int), metavar="N",
                         help="run the series on N nodes of a Slurm cluster, one job array "
                              "(each task --nodes=1 --exclusive), into DIR/<task>-<host> "
                              "(needs -o DIR), then draw the fleet")
    cluster.add_argument("--partition", metavar="NAME", help="with --slurm, sbatch's partition")
    cluster.add_argument("--time", dest="time_limit", metavar="LIMIT",
                         help="with --slurm, each task's time limit, as sbatch reads it")
    cluster.add_argument("--sbatch-arg", dest="sbatch_args", action="append", default=[],
                         metavar="ARG", help="with --slurm, one more argument for sbatch, "
                                             "as --sbatch-arg=--account=NAME; repeatable")
    cluster.add_argument("--fleet", dest="fleet_dir", type=_folder, metavar="DIR",
                         help="run nothing: compare the machines whose results folders lie "
                              "under DIR and name those that scale worse than their group")
    cluster.add_argument("--outlier", type=_positive(float), default=DEFAULT_OUTLIER,
                         metavar="K", help="with --slurm or --fleet, how many robust spreads "
                                           f"below its group make an outlier (default "
                                           f"{DEFAULT_OUTLIER:g})")
    cluster.add_argument("--fail-on-outlier", action="store_true",
                         help="with --slurm or --fleet, exit with status 3 when any machine "
                              "is an outlier")
    return p


def task_options(arguments: argparse.Namespace, p: argparse.ArgumentParser) -> List[str]:
    """The run options each cluster task passes to its own series, programs by absolute
    path: the nodes are to run the very programs named here."""
    options = ["-n", str(arguments.runs), "--timeout", repr(arguments.timeout)]
    if arguments.teams:
        options += ["--teams", ",".join(map(str, arguments.teams))]
    if arguments.precision is not None:
        options += ["--precision", repr(arguments.precision), "--max-runs",
                    str(arguments.max_runs)]
    if arguments.label is not None:
        options.append("--label=" + arguments.label)  # a label may start with a dash
    if arguments.explain is not None:
        # Without a LIST each node measures 1 to its own effective CPUs.
        options.append("--explain=" + ",".join(map(str, arguments.explain))
                       if arguments.explain else "--explain")
        if arguments.schedule is not None:
            options += ["--schedule", arguments.schedule]
        if arguments.probe is not None:
            options += ["--probe", os.path.abspath(arguments.probe)]
    for label, path in arguments.binaries or [("", default_binary())]:
        resolved = shutil.which(path) if os.sep not in path else path
        if resolved is None or not Path(resolved).is_file():
            p.error(f"{path}: no such program (--bin)")
        full = os.path.abspath(resolved)
        # An absolute path never reads as LABEL=PATH: a label holds no '/'.
        options += ["--bin", f"{label}={full}" if label else full]
    return options


def parse_settings(argv: Sequence[str]) -> Settings:
    p = parser()
    arguments = p.parse_args(argv)
    modes = [option for option, value in (("--from", arguments.from_dir),
                                          ("--compare", arguments.compare),
                                          ("--slurm", arguments.slurm_tasks),
                                          ("--fleet", arguments.fleet_dir)) if value]
    if len(modes) > 1:
        p.error(f"{' and '.join(modes)} do not go together")
    running = not (arguments.from_dir or arguments.compare or arguments.fleet_dir)
    explaining = arguments.explain is not None
    if not running and (arguments.teams or arguments.precision or arguments.binaries
                        or arguments.label or explaining):
        p.error("--teams, --explain, --precision, --bin and --label are for runs, not for "
                "--from, --compare or --fleet")
    if not explaining and (arguments.probe is not None or arguments.schedule is not None):
        p.error("--probe and --schedule go with --explain")
    if explaining and (arguments.label is not None or len(arguments.binaries or []) > 1):
        p.error("--explain runs the probe: --label and a second --bin are for program runs")
    if arguments.probe == "":
        p.error("--probe: an empty path")
    if not arguments.slurm_tasks and (arguments.partition is not None or arguments.time_limit
                                      is not None or arguments.sbatch_args):
        p.error("--partition, --time and --sbatch-arg go with --slurm")
    if not (arguments.slurm_tasks or arguments.fleet_dir) and (
            arguments.fail_on_outlier or arguments.outlier != DEFAULT_OUTLIER):
        p.error("--outlier and --fail-on-outlier go with --slurm or --fleet")
    if arguments.slurm_tasks and arguments.out_dir is None:
        p.error("--slurm needs -o DIR, a folder every node can write")
    for argument in arguments.sbatch_args:
        owned = slurm.owned_option(argument)
        if owned:
            p.error(f"--sbatch-arg {argument}: this tool sets {owned} itself")
    binaries = arguments.binaries or [("", default_binary())]
    if arguments.label is not None:
        if len(binaries) > 1 or binaries[0][0]:
            p.error("--label names the one program of a series; with several --bin, name "
                    "each as --bin LABEL=PATH")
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
    if arguments.compare is None and (arguments.fail_on_slower or arguments.threshold):
        p.error("--threshold and --fail-on-slower go with --compare")
    if arguments.max_runs is not None and arguments.precision is None:
        p.error("--max-runs goes with --precision")
    if arguments.precision is not None:
        if arguments.max_runs is None:
            arguments.max_runs = 10 * arguments.runs
        if arguments.max_runs < arguments.runs:
            p.error("--max-runs must be at least -n")
    if arguments.fleet_dir:
        return Settings("fleet", arguments.out_dir or arguments.fleet_dir,
                        fleet_dir=arguments.fleet_dir, outlier=arguments.outlier,
                        fail_on_outlier=arguments.fail_on_outlier)
    if arguments.slurm_tasks:
        return Settings("slurm", arguments.out_dir, outlier=arguments.outlier,
                        fail_on_outlier=arguments.fail_on_outlier, slurm=SlurmSettings(
                            arguments.slurm_tasks, task_options(arguments, p),
                            arguments.partition, arguments.time_limit, arguments.sbatch_args))
    if arguments.compare:
        return Settings("compare", arguments.out_dir or Path(DEFAULT_COMPARISON),
                        compare=arguments.compare,
                        threshold=arguments.threshold or DEFAULT_THRESHOLD,
                        fail_on_slower=arguments.fail_on_slower)
    if arguments.from_dir:
        return Settings("from", arguments.out_dir or arguments.from_dir,
                        from_dir=arguments.from_dir)
    explain = None
    if explaining:
        explain = ExplainSettings(arguments.probe or "", arguments.explain or default_counts(),
                                  arguments.schedule or "static")
    run = RunSettings(
        programs=binaries,
        runs=arguments.runs,
        series=(series.team_series(arguments.teams) if arguments.teams
                else series.inherited_series()),
        timeout=arguments.timeout, precision=arguments.precision, max_runs=arguments.max_runs,
        explain=explain)
    return Settings("run", arguments.out_dir or Path(DEFAULT_RESULTS), run=run)


def chart_seconds(settings: Settings) -> float:
    return min(TIME_LIMIT, settings.run.timeout) if settings.run else TIME_LIMIT


def never_stop(results: Results, final: bool) -> Optional[str]:
    """The stopping rule without --precision: the rounds of -n, and no reason to give."""
    return None


def stop_rule_of(run: RunSettings) -> series.StopRule:
    if run.precision is None:
        return never_stop
    return PrecisionRule(run.precision)


def run_explain(settings: Settings) -> int:
    """--explain: the probe's rounds, into a folder of their views."""
    assert settings.run is not None and settings.run.explain is not None
    run, explain = settings.run, settings.run.explain
    if explain.probe:
        found = shutil.which(explain.probe) if os.sep not in explain.probe else explain.probe
        if found is None or not Path(found).is_file():
            say(f"{explain.probe}: no such program (--probe)")
            return 1
    else:
        found = default_probe(run.programs[0][1])
        if found is None:
            say(f"no {PROBE_NAME} beside {run.programs[0][1]} or on PATH; name one with "
                f"--probe")
            return 1
    explain.probe = os.path.abspath(found)
    return measure_and_finish(settings, names(ExplainView.outputs), ExplainView,
                              lambda: probe_rounds.measure_rounds(run, dict(os.environ),
                                                                  VERSION, stop_rule_of(run)))


def measure_and_finish(settings: Settings, outputs: List[str],
                       view: Callable[[Results], Any], measure: Callable[[], Results]) -> int:
    """Measures into the results folder, which is checked before the first run and left as
    it was when the measuring fails, then finishes the view of what was measured."""
    made = output_dir.prepare(settings.out_dir, outputs)
    try:
        results = measure()
    except series.SeriesError as error:
        output_dir.remove_made(made)
        say(f"{error}; nothing is written")
        return 1
    except BaseException:
        output_dir.remove_made(made)
        raise
    if results.stopped:
        say(f"stopped: {results.stopped}")
    return finish(view(results), settings.out_dir, chart_seconds(settings))


def run_series(settings: Settings) -> int:
    assert settings.run is not None
    run = settings.run
    if run.explain is not None:
        return run_explain(settings)
    for index, (label, binary) in enumerate(run.programs):
        resolved = shutil.which(binary) if os.sep not in binary else binary
        if resolved is None or not Path(resolved).is_file():
            say(f"{binary}: no such program (--bin)")
            return 1
        run.programs[index] = (label, os.path.abspath(resolved))
    return measure_and_finish(settings, names(SeriesView.outputs) + names(ProgramsView.outputs),
                              view_of, lambda: series.measure(run, dict(os.environ), VERSION,
                                                              stop_rule_of(run)))


def view_of(results: Results, threshold: float = DEFAULT_THRESHOLD) -> Any:
    """A series' views, or with several programs, theirs and their comparison; the probe's
    rounds have views of their own."""
    if results.probe is not None:
        return ExplainView(results)
    if len(results.programs) == 1:
        return SeriesView(results, analyse(results))
    names = results.program_names()
    return ProgramsView(results, compare(names, [results.of_program(index) for index in
                                                 range(len(names))], threshold))


def comparison_inputs(arguments: Sequence[Path]) -> Tuple[List[str], List[Results]]:
    """The programs that --compare names: each folder's, or with DIR:LABEL the one so named;
    each shown by its label, else its folder, else its path where those repeat. The probe's
    rounds are one result per OpenMP schedule, each labelled by its schedule and shown as
    FOLDER:SCHEDULE."""
    picked: List[Tuple[Path, Optional[str], Results]] = []
    probed: Set[int] = set()
    for argument in arguments:
        folder, label = argument, None
        text = str(argument)
        if not argument.is_dir() and ":" in text:
            head, _, label = text.rpartition(":")
            folder = Path(head)
        results = load(folder)
        if results.probe is not None:
            schedules = results.probe.schedules
            if label is not None and label not in schedules:
                raise ResultsError(f"{folder}: holds no schedule {label!r} (it holds "
                                   f"{', '.join(schedules)})")
            for schedule in [label] if label is not None else schedules:
                probed.add(len(picked))
                picked.append((folder, schedule, schedule_results(results, schedule)))
            continue
        names = results.program_names()
        if label is not None:
            if label not in names:
                raise ResultsError(f"{folder}: holds no program {label!r} (it holds "
                                   f"{', '.join(names)})")
            indices = [names.index(label)]
        else:
            indices = list(range(len(names)))
        for index in indices:
            one = results.of_program(index) if len(names) > 1 else results
            picked.append((folder, results.programs[index].label or None, one))
    if len(picked) < 2:
        raise ResultsError(f"{arguments[0]}: holds one program; --compare needs a second")
    folders = [folder.resolve().name or str(folder) for folder, _, _ in picked]
    shown = [f"{folder}:{label}" if index in probed else label or folder
             for index, ((_, label, _), folder) in enumerate(zip(picked, folders))]
    repeated = {name for name in shown if shown.count(name) > 1}
    for index, name in enumerate(shown):
        if name in repeated:
            folder, label, _ = picked[index]
            shown[index] = f"{folder}:{label}" if label else str(folder)
    return shown, [results for _, _, results in picked]


def dispatch(settings: Settings) -> int:
    if settings.mode == "slurm":
        return cluster.run_on_cluster(settings)
    if settings.mode == "fleet":
        assert settings.fleet_dir is not None
        return cluster.draw_fleet(settings, settings.fleet_dir)
    if settings.mode == "compare":
        shown, loaded = comparison_inputs(settings.compare)
        comparison = compare(shown, loaded, settings.threshold)
        output_dir.prepare(settings.out_dir, names(ComparisonView.outputs))
        return finish(ComparisonView(comparison, settings.fail_on_slower), settings.out_dir,
                      chart_seconds(settings))
    if settings.mode == "from":
        assert settings.from_dir is not None
        results = load(settings.from_dir)
        view = view_of(results)
        output_dir.prepare(settings.out_dir, names(view.outputs))
        return finish(view, settings.out_dir, chart_seconds(settings))
    return run_series(settings)


def main(argv: Sequence[str]) -> int:
    open_standard_streams()
    settings = parse_settings(argv)
    try:
        raise_on_stop_signals()
        return dispatch(settings)
    except (OutputError, ResultsError) as error:
        say(str(error))
        return 1
    except OSError as error:
        where = error.filename or f"{settings.out_dir}: cannot write the results"
        say(f"{where}: {error.strerror or error}; "
            f"{WRITTEN.describe() or 'nothing is written'}")
        return 1
    except MemoryError:
        written = WRITTEN.describe()
        say("out of memory (a limit such as ulimit -v?)" + (f"; {written}" if written else ""))
        return 1
    except Interrupted as stop:
        written = WRITTEN.describe()
        if written:
            say(f"stopped by {stop} while finishing: {written}; draw the rest again with "
                f"--from")
        else:
            say(f"stopped by {stop}; the program was ended and nothing is written")
        return 128 + stop.signum
