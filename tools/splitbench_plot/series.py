"""Runs the series: interleaved rounds, progress on standard error, and the stopping rule.

Round r runs every series once before round r + 1 runs any, so that drift of the machine
spreads over all series instead of landing on one.
"""

import sys
import time

from . import context, results_file, summary
from .report import ReportError, parse_report
from .runner import RunError, run_program


class SeriesError(Exception):
    """A run that failed: the series stops and nothing is written."""


def team_series(teams):
    return [{"label": f"OMP_NUM_THREADS={team}", "environment": {"OMP_NUM_THREADS": str(team)}}
            for team in teams]


def inherited_series():
    return [{"label": "", "environment": {}}]


def _clock(seconds):
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return (f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours
            else f"{rest // 60}:{rest % 60:02d}")


def run_name(number, total, label):
    return f"run {number}/{total}" + (f" ({label})" if label else "")


class Progress:
    """`run 3/40 (OMP_NUM_THREADS=4): 0:28 elapsed, about 6:10 left` on standard error: one
    line updated in place on a terminal, one line per run otherwise."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.started = time.monotonic()
        self.in_place = stream.isatty()
        self.shown = False

    def show(self, number, total, label, at_most=False):
        elapsed = time.monotonic() - self.started
        line = f"{run_name(number, total, label)}: {_clock(elapsed)} elapsed"
        if number > 1:
            left = elapsed / (number - 1) * (total - number + 1)
            line += f", {'at most ' if at_most else ''}about {_clock(left)} left"
        try:
            if self.in_place:
                self.stream.write("\r\033[K" + line)
            else:
                self.stream.write(line + "\n")
            self.stream.flush()
        except OSError:
            pass
        self.shown = True

    def done(self):
        if self.in_place and self.shown:
            try:
                self.stream.write("\r\033[K")
                self.stream.flush()
            except OSError:
                pass


def measure(settings, environment, tool_version, proc="/proc", sys_root="/sys"):
    """Runs every series and returns the results object, derived views included.

    settings: binary, runs (first rounds), series, timeout, precision (percent or None),
    max_runs.
    """
    results = {
        "schema": results_file.SCHEMA,
        "context": context.gather(settings.binary, environment, tool_version, proc, sys_root),
        "series": settings.series,
        "runs": [],
    }
    series_count = len(settings.series)
    rounds = settings.max_runs if settings.precision is not None else settings.runs
    total = rounds * series_count
    progress = Progress()
    number = 0
    try:
        for round_index in range(1, rounds + 1):
            if round_index > settings.runs and _precise(results, settings.precision):
                results["stopped"] = "precision reached"
                break
            for series_index, series in enumerate(settings.series):
                number += 1
                progress.show(number, total, series["label"],
                              at_most=settings.precision is not None)
                run_environment = dict(environment, **series["environment"])
                try:
                    finished, noise = run_program(settings.binary, run_environment,
                                                  settings.timeout, proc)
                    report = parse_report(finished.stdout)
                except (RunError, ReportError) as error:
                    raise SeriesError(f"{run_name(number, total, series['label'])}: "
                                      f"{error}") from None
                results["runs"].append(
                    results_file.run_entry(series_index, round_index, report, noise))
        else:
            if settings.precision is not None:
                results["stopped"] = _stopped_at_max(results, settings.precision)
    finally:
        progress.done()

    empty = results_file.series_without_valid_runs(results)
    if empty:
        names = ", ".join(s["label"] or "the series" for s in empty)
        raise SeriesError(f"no valid run left in {names}: every run had a pass that took no "
                          f"time or less (the clock was set back)")
    return results_file.derive(results)


def _precise(results, percent):
    rows = summary.summarize(results["runs"], results["context"]["effective_cpus"])
    return bool(rows) and summary.precise_enough(rows, percent)


def _stopped_at_max(results, percent):
    if _precise(results, percent):
        return "precision reached"
    rows = summary.summarize(results["runs"], results["context"]["effective_cpus"])
    if not rows:
        return "max runs"
    row, width = summary.widest_interval(rows)
    return (f"max runs (widest interval left: {row['stage']} {row['threads']} threads, "
            f"±{width:.1%} at {row['ci_level']:.1%} confidence)")
