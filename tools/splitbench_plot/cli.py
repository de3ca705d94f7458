"""The command line: parses the options and hands the work to the module that does it."""

import argparse
import os
import shutil
import sys
from pathlib import Path

from . import VERSION, compare, output_dir, results_file, series, tables, views
from .console import print_stdout, say
from .output_dir import OutputError
from .results_file import ResultsError
from .runner import Interrupted, raise_on_stop_signals

MAX_TEAM = 4096
DEFAULT_OUT = "splitbench-results"


def parse_teams(text):
    """'1-4,8,16' -> [1, 2, 3, 4, 8, 16]; duplicates dropped, ascending."""
    teams = set()
    for item in text.split(","):
        first, dash, last = item.strip().partition("-")
        try:
            low, high = int(first), int(last if dash else first)
        except ValueError:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: expected a number or a "
                                             f"range such as 1-16") from None
        if not 1 <= low <= high <= MAX_TEAM:
            raise argparse.ArgumentTypeError(f"bad item {item!r}: teams are 1 to {MAX_TEAM}, "
                                             f"ranges low-high")
        teams.update(range(low, high + 1))
    return sorted(teams)


def _positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not value > 0 or value != value or value == float("inf"):
            raise argparse.ArgumentTypeError(f"{text!r} must be above 0")
        return value
    return parse


def default_binary():
    """The program installed beside this command, else the build in the source tree."""
    entry = Path(sys.argv[0]).resolve().parent
    for candidate in (entry / "splitbench", entry.parent / "build" / "driver" / "splitbench"):
        if candidate.is_file():
            return str(candidate)
    return "splitbench"


def parser():
    p = argparse.ArgumentParser(
        prog="splitbench-plot",
        description="Run splitbench several times, keep the figures with the machine's "
                    "context, and chart the median speedup per thread count.")
    p.add_argument("--version", action="version", version=f"splitbench-plot {VERSION}")
    p.add_argument("-n", dest="runs", type=_positive(int), default=5, metavar="N",
                   help="runs per series (default 5)")
    p.add_argument("-o", dest="out_dir", metavar="DIR",
                   help=f"folder for the results (default {DEFAULT_OUT}; with --compare, "
                        f"{compare.DEFAULT_OUT})")
    p.add_argument("--bin", dest="binary", metavar="PATH",
                   help="the splitbench program to run (default: the installed or built one)")
    teams = p.add_mutually_exclusive_group()
    teams.add_argument("--teams", type=parse_teams, metavar="LIST",
                       help="one series per OpenMP team, OMP_NUM_THREADS=team, e.g. 1-16 or "
                            "1,2,4,8 (teams 1 to 4096)")
    teams.add_argument("--omp-sweep", action="store_const", dest="teams",
                       const=list(range(1, 9)), help="the same as --teams 1-8")
    p.add_argument("--timeout", type=_positive(float), default=600.0, metavar="SECONDS",
                   help="longest time one run may take before it is killed (default 600)")
    p.add_argument("--precision", type=_positive(float), metavar="PCT",
                   help="after -n runs, add rounds until every 95%% confidence interval of a "
                        "median lies within +-PCT%% of it")
    p.add_argument("--max-runs", type=_positive(int), metavar="M",
                   help="with --precision, the most runs per series (default 10 times -n)")
    p.add_argument("--from", dest="from_dir", metavar="DIR",
                   help="run nothing: write the files, chart and table again from "
                        "DIR/results.json")
    p.add_argument("--compare", nargs="+", metavar="DIR",
                   help="run nothing: compare the results in each DIR with the first (BASE)")
    p.add_argument("--threshold", type=_positive(float), metavar="PCT",
                   help="with --compare, the smallest change in percent that counts (default 2)")
    p.add_argument("--fail-on-slower", action="store_true",
                   help="with --compare, exit with status 3 when any result is slower")
    return p


def parse_arguments(argv):
    p = parser()
    arguments = p.parse_args(argv)
    if arguments.from_dir and arguments.compare:
        p.error("--from and --compare do not go together")
    if arguments.compare is not None and len(arguments.compare) < 2:
        p.error("--compare needs BASE and at least one OTHER folder")
    running = not (arguments.from_dir or arguments.compare)
    if not running and (arguments.teams or arguments.precision or arguments.binary):
        p.error("--teams, --precision and --bin are for runs, not for --from or --compare")
    if arguments.compare is None and (arguments.fail_on_slower or arguments.threshold):
        p.error("--threshold and --fail-on-slower go with --compare")
    if arguments.threshold is None:
        arguments.threshold = 2.0
    if arguments.max_runs is not None and arguments.precision is None:
        p.error("--max-runs goes with --precision")
    if arguments.precision is not None:
        if arguments.max_runs is None:
            arguments.max_runs = 10 * arguments.runs
        if arguments.max_runs < arguments.runs:
            p.error("--max-runs must be at least -n")
    return arguments


def finish_series(results, directory):
    """Writes and prints a series' results; returns the exit status."""
    chart_error = views.write_series(results, directory)
    stdout_error = print_stdout(tables.report_text(results))
    for warning in results["warnings"]:
        say(f"warning: {warning['text']}")
    if chart_error is not None:
        say(f"{chart_error}; results.json, the CSV files and index.html are in {directory}")
    else:
        say(f"wrote {directory}/index.html, speedup.png, speedup.svg, results.json, runs.csv "
            f"and summary.csv")
    if stdout_error is not None:
        say(stdout_error)
    return 1 if chart_error or stdout_error else 0


def run_series(arguments, directory):
    binary = arguments.binary or default_binary()
    resolved = shutil.which(binary) if os.sep not in binary else binary
    if resolved is None or not Path(resolved).is_file():
        say(f"{binary}: no such program (--bin)")
        return 1
    made = output_dir.prepare(directory)
    arguments.binary = os.path.abspath(resolved)
    arguments.series = (series.team_series(arguments.teams) if arguments.teams
                        else series.inherited_series())
    try:
        results = series.measure(arguments, dict(os.environ), VERSION)
    except series.SeriesError as error:
        output_dir.remove_made(made)
        say(f"{error}; nothing is written")
        return 1
    except Interrupted:
        output_dir.remove_made(made)
        raise
    if results.get("stopped"):
        say(f"stopped: {results['stopped']}")
    return finish_series(results, directory)


def main(argv):
    arguments = parse_arguments(argv)
    try:
        raise_on_stop_signals()
        if arguments.compare:
            return compare.run(arguments)
        if arguments.from_dir:
            results = results_file.load(arguments.from_dir)
            directory = Path(arguments.out_dir or arguments.from_dir)
            output_dir.prepare(directory)
            return finish_series(results, directory)
        return run_series(arguments, Path(arguments.out_dir or DEFAULT_OUT))
    except (OutputError, ResultsError) as error:
        say(str(error))
        return 1
    except OSError as error:
        where = error.filename or "cannot write the results"
        say(f"{where}: {error.strerror or error}")
        return 1
    except Interrupted as stop:
        say(f"stopped by {stop}; the program was ended and nothing is written")
        return 128 + stop.signum
