"""Running the probe for --explain: one invocation per round, the round number passed on so
that the probe rotates its points, with the runner's bounds, noise sampling and progress, and
every round read strictly."""

import dataclasses
import re
from collections.abc import Mapping

from ..limits import DEFAULT_CHUNK
from ..processes import BoundError, run_bounded
from ..results.probe import ProbeRecord, ProbeRound
from ..results.schema import SCHEMA, Results
from ..settings import ExplainSettings, RunSettings
from . import context
from .probe_report import MAX_OUTPUT, ProbeReportError, parse_probe_round
from .runner import RunError, busy_before_start, run_program
from .series import Progress, SeriesError, StopRule, run_name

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
                   stop_rule: StopRule, proc: str = "/proc",
                   sys_root: str = "/sys") -> Results:
    """Runs the probe's rounds and returns them as results; raises SeriesError when a round
    fails or is off the probe's grammar."""
    explain = settings.explain
    assert explain is not None
    version = probe_version(explain.probe)
    machine = context.gather(environment, tool_version, proc, sys_root)
    machine.probe_version = version
    cpus = context.usable_cpu_set()
    ceiling = machine.effective_cpus
    machine.busy_at_start = busy_before_start(proc, cpus, ceiling)
    record: ProbeRecord | None = None
    results = Results(SCHEMA, machine, [context.program(explain.probe)], [], [], None, None,
                      settings.options)
    rounds = settings.most_rounds()
    counts = sorted(set(explain.counts))
    asked = (counts, counts, counts, asked_schedules(explain.schedules))
    progress = Progress()
    try:
        for index in range(1, rounds + 1):
            if index > settings.options.runs:
                results.stopped = stop_rule(results, False)
                if results.stopped:
                    break
            progress.show(index, rounds, "probe", at_most=settings.options.precision is not None)
            try:
                finished = run_program(explain.probe, environment, settings.options.timeout,
                                       proc,
                                       cpus, ceiling, probe_arguments(explain, index),
                                       MAX_OUTPUT)
                parsed = parse_probe_round(finished.stdout, version)
            except (RunError, ProbeReportError) as error:
                raise SeriesError(f"{run_name(index, rounds, 'probe')}: {error}") from None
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
                raise SeriesError(f"{run_name(index, rounds, 'probe')}: the OpenMP team of "
                                  f"{smaller.threads} formed only {len(smaller.workers)} "
                                  f"thread{'s' if len(smaller.workers) != 1 else ''} (does "
                                  f"OMP_THREAD_LIMIT hold it back?); its "
                                  f"figures would not be that team's")
            if record is None:
                record = ProbeRecord(list(got.threads), list(got.teams), list(got.limit),
                                     list(got.schedules), [])
                results.probe = record
            record.rounds.append(dataclasses.replace(parsed.round, noise=finished.noise))
        else:
            if settings.options.precision is not None:
                results.stopped = stop_rule(results, True)
    finally:
        progress.done()
    if record is not None:
        for schedule in record.schedules:
            if not any(_valid_under(one, schedule) for one in record.rounds):
                raise SeriesError(f"no valid round under {schedule}: in every round a pass "
                                  f"took no measurable time (the clock was set back, or the "
                                  f"pass was too short to time)")
    return results


def _valid_under(one: ProbeRound, schedule: str) -> bool:
    """True when the round gives the series of `schedule` a valid run: each of its timed
    passes of that schedule took a measurable time."""
    return all(p.speedup is not None for p in one.passes
               if p.probe_kind.stage is not None
               and (not p.probe_kind.team or p.schedule == schedule))
