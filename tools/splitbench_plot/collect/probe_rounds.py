"""Running the probe for --explain: one invocation per round, the round number passed on so
that the probe rotates its points, with the runner's bounds, noise sampling and progress, and
every round read strictly."""

import dataclasses
import re
from collections.abc import Mapping

from ..limits import DEFAULT_CHUNK
from ..processes import BoundError, run_bounded
from ..results.probe import ProbeRecord, ProbeRound
from ..results.schema import INCOMPLETE, SCHEMA, Results
from ..signals import Interrupted, let_through
from ..settings import ExplainSettings, RunSettings
from . import context
from .probe_report import MAX_OUTPUT, ProbeReportError, parse_probe_round
from .runner import RunError, busy_before_start, run_program
from .series import (Progress, SeriesError, SeriesStopped, StopRule, checked_before_runs,
                     run_name)

VERSION_LINE = re.compile(r"splitbench-probe (\d+\.\d+\.\d+)\n?")
VERSION_SECONDS = 30.0


def probe_version(probe: str) -> str:
    """The version the probe gives for --version; raises SeriesError when it gives none."""
    try:
        done = run_bounded([probe, "--version"], None, VERSION_SECONDS, 1 << 16)
    except (BoundError, OSError) as error:
        raise SeriesError(f"{probe} --version: {getattr(error, 'strerror', None) or error}") \
            from None
    match = VERSION_LINE.fullmatch(done.stdout.decode("utf-8", "replace"))
    if done.status != 0 or match is None:
        raise SeriesError(f"{probe} --version: not the answer of splitbench-probe (is "
                          f"--probe a probe?)")
    return match[1]


def probe_arguments(explain: ExplainSettings, round_index: int) -> list[str]:
    counts = ",".join(map(str, explain.counts))
    return ["--threads", counts, "--teams", counts, "--limit", counts, "--schedule",
            explain.schedules, "--round", str(round_index)]


def asked_schedules(kinds: str) -> list[str]:
    """The schedules of --schedule as the probe's settings line names them: each chunk
    written out, each schedule once, in the order given."""
    named: list[str] = []
    for item in kinds.split(","):
        if item.isdigit():
            named[-1] = named[-1].split(",")[0] + "," + item
        else:
            named.append(item if item == "static" else f"{item},{DEFAULT_CHUNK}")
    return list(dict.fromkeys(named))


def measure_rounds(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
                   stop_rule: StopRule, proc: str = "/proc", sys_root: str = "/sys",
                   resumed: Results | None = None) -> Results:
    """Runs the probe's rounds and returns them as results; with `resumed`, stopped rounds,
    runs the rounds they lack. A round that fails or is off the probe's grammar, or a stop
    signal, raises SeriesStopped with the rounds that finished, or, before every schedule
    has a valid round, SeriesError or Interrupted."""
    explain = settings.explain
    assert explain is not None
    version = probe_version(explain.probe)
    cpus = context.usable_cpu_set()
    if resumed is None:
        machine = context.gather(environment, tool_version, proc, sys_root)
        machine.probe_version = version
        machine.busy_at_start = busy_before_start(proc, cpus, machine.effective_cpus)
        results = Results(SCHEMA, machine, [context.program(explain.probe)], [], [], None,
                          None, settings.options)
        checked_before_runs(results)
    else:
        results = resumed
        results.stopped = None
        if version != results.context.probe_version:
            raise SeriesError(f"{explain.probe} is version {version}, not the "
                              f"{results.context.probe_version} that measured the rounds")
    ceiling = results.context.effective_cpus
    record: ProbeRecord | None = results.probe
    rounds = settings.most_rounds()
    counts = sorted(set(explain.counts))
    asked = (counts, counts, counts, asked_schedules(explain.schedules))
    progress = Progress()
    first = len(record.rounds) + 1 if record is not None else 1
    when = f"during {run_name(first, rounds, 'probe')}"
    try:
        for index in range(first, rounds + 1):
            if index > settings.options.runs:
                results.stopped = stop_rule(results, False)
                if results.stopped:
                    break
            let_through()  # a stop held since the last round ended is taken here
            when = f"during {run_name(index, rounds, 'probe')}"
            progress.show(index, rounds, "probe", at_most=settings.options.precision is not None)
            try:
                finished = run_program(explain.probe, environment, settings.options.timeout,
                                       proc,
                                       cpus, ceiling, probe_arguments(explain, index),
                                       MAX_OUTPUT)
                parsed = parse_probe_round(finished.stdout, version)
            except (RunError, ProbeReportError) as error:
                raise _RoundFailed(run_name(index, rounds, 'probe'), str(error)) from None
            got = parsed.settings
            if got.round != index:
                raise SeriesError(f"{run_name(index, rounds, 'probe')}: the probe measured "
                                  f"round {got.round}, not round {index}")
            if (list(got.threads), list(got.teams), list(got.limit),
                    list(got.schedules)) != asked:
                raise SeriesError(f"{run_name(index, rounds, 'probe')}: the probe measured "
                                  f"other points than asked for")
            smaller = next((p for p in parsed.round.passes
                            if p.probe_kind.team and len(p.workers) < p.threads), None)
            if smaller is not None:
                # A failed round: the rounds before it measured the teams asked for, and are
                # kept for --resume.
                raise _RoundFailed(run_name(index, rounds, 'probe'),
                                   f"the OpenMP team of {smaller.threads} formed only "
                                   f"{len(smaller.workers)} thread"
                                   f"{'s' if len(smaller.workers) != 1 else ''} (OMP_DYNAMIC, "
                                   f"OMP_THREAD_LIMIT, or fewer CPUs than the team?); its "
                                   f"figures would not be that team's")
            if record is None:
                record = ProbeRecord(list(got.threads), list(got.teams), list(got.limit),
                                     list(got.schedules), [])
                results.probe = record
            record.rounds.append(dataclasses.replace(parsed.round, noise=finished.noise))
            when = f"after {run_name(index, rounds, 'probe')}"
            if finished.stopped is not None:  # it came as the round ended: kept
                raise finished.stopped
        else:
            if settings.options.precision is not None:
                results.stopped = stop_rule(results, True)
    except (_RoundFailed, Interrupted) as error:
        # A probe that measured other points or another round than asked is not the one
        # that measured the rounds before: those end it as SeriesError, keeping nothing.
        progress.done()
        if record is None or _lacking(record) is not None:
            raise
        if isinstance(error, Interrupted):
            why = f"stopped by {error} {when}"
            status = 128 + error.signum
        else:
            why, status = f"{error.name} failed: {error.reason}", 1
        results.stopped = context.cut_to(INCOMPLETE + why)
        raise SeriesStopped(results, status, why) from None
    finally:
        progress.done()
    lacking = _lacking(record) if record is not None else None
    if lacking is not None:
        raise SeriesError(f"no valid round under {lacking}: in every round a pass took no "
                          f"measurable time (the clock was set back, or the pass was too "
                          f"short to time)")
    return results


class _RoundFailed(SeriesError):
    """A round that the probe did not finish, or whose lines are off its grammar."""

    def __init__(self, name: str, reason: str) -> None:
        super().__init__(f"{name}: {reason}")
        self.name = name
        self.reason = reason


def _lacking(record: ProbeRecord) -> str | None:
    """The first schedule that no round gives a valid run, or None."""
    return next((schedule for schedule in record.schedules
                 if not any(_valid_under(one, schedule) for one in record.rounds)), None)


def _valid_under(one: ProbeRound, schedule: str) -> bool:
    """True when the round gives the series of `schedule` a valid run: each of its timed
    passes of that schedule took a measurable time."""
    return all(p.speedup is not None for p in one.passes
               if p.probe_kind.stage is not None
               and (not p.probe_kind.team or p.schedule == schedule))
