"""Running the probe for --explain: one invocation per round, the round number passed on so
that the probe rotates its points, with the runner's bounds, noise sampling and progress, and
every round read strictly."""

import dataclasses
import re
from collections.abc import Collection, Mapping

from ..limits import DEFAULT_CHUNK
from ..processes import BoundError, run_bounded
from ..results.probe import ProbeRecord, ProbeRound
from ..results.schema import SCHEMA, Results
from ..signals import let_through
from ..settings import ExplainSettings, RunSettings
from . import context
from .probe_report import MAX_OUTPUT, ProbeReportError, parse_probe_round
from .progress import Progress, run_name
from .rounds import RunFailed, SeriesError, StopRule, run_rounds
from .runner import RunError, busy_before_start, run_program
from .series import checked_before_runs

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


class ProbeRounds:
    """The probe's rounds for --explain: one invocation of the probe per round."""

    def __init__(self, settings: RunSettings, results: Results,
                 environment: Mapping[str, str], proc: str, cpus: Collection[int],
                 version: str) -> None:
        assert settings.explain is not None
        self.explain = settings.explain
        self.options = settings.options
        self.results = results
        self.environment = environment
        self.proc = proc
        self.cpus = cpus
        self.version = version
        counts = sorted(set(self.explain.counts))
        self.asked = (counts, counts, counts, asked_schedules(self.explain.schedules))
        self.first = self.first_lacking()
        self.when = f"during {run_name(self.first, settings.most_rounds(), 'probe')}"

    def first_lacking(self) -> int:
        record = self.results.probe
        return len(record.rounds) + 1 if record is not None else 1

    def started(self, index: int) -> bool:
        return False  # a probe round is kept whole or not at all

    def lacking(self) -> str | None:
        record = self.results.probe
        schedules = record.schedules if record is not None else self.asked[3]
        rounds = record.rounds if record is not None else []
        missing = next((schedule for schedule in schedules
                        if not any(_valid_under(one, schedule) for one in rounds)), None)
        if missing is None:
            return None
        return (f"no valid round under {missing}: in every round a pass took no "
                f"measurable time (the clock was set back, or the pass was too short to "
                f"time)")

    def run_round(self, index: int, rounds: int, progress: Progress) -> None:
        let_through()  # a stop held since the last round ended is taken here
        name = run_name(index, rounds, "probe")
        self.when = f"during {name}"
        progress.show(index, rounds, "probe", at_most=self.options.precision is not None,
                      overall=(index - self.first + 1, rounds - self.first + 1))
        try:
            finished = run_program(self.explain.probe, self.environment, self.options.timeout,
                                   self.proc, self.cpus, self.results.context.effective_cpus,
                                   probe_arguments(self.explain, index), MAX_OUTPUT)
            parsed = parse_probe_round(finished.stdout, self.version)
        except (RunError, ProbeReportError) as error:
            raise RunFailed(name, str(error)) from None
        # A probe that measured other points or another round than asked is not the one
        # that measured the rounds before: those end it as SeriesError, keeping nothing.
        got = parsed.settings
        if got.round != index:
            raise SeriesError(f"{name}: the probe measured round {got.round}, not round "
                              f"{index}")
        if (list(got.threads), list(got.teams), list(got.limit),
                list(got.schedules)) != self.asked:
            raise SeriesError(f"{name}: the probe measured other points than asked for")
        smaller = next((p for p in parsed.round.passes
                        if p.probe_kind.team and len(p.workers) < p.threads), None)
        if smaller is not None:
            # A failed round: the rounds before it measured the teams asked for, and are
            # kept for --resume.
            raise RunFailed(name, f"the OpenMP team of {smaller.threads} formed only "
                                  f"{len(smaller.workers)} thread"
                                  f"{'s' if len(smaller.workers) != 1 else ''} (OMP_DYNAMIC, "
                                  f"OMP_THREAD_LIMIT, or fewer CPUs than the team?); its "
                                  f"figures would not be that team's")
        record = self.results.probe
        if record is None:
            record = ProbeRecord(list(got.threads), list(got.teams), list(got.limit),
                                 list(got.schedules), [])
            self.results.probe = record
        record.rounds.append(dataclasses.replace(parsed.round, noise=finished.noise))
        self.when = f"after {name}"
        if finished.stopped is not None:  # it came as the round ended: kept
            raise finished.stopped


def measure_rounds(settings: RunSettings, environment: Mapping[str, str], tool_version: str,
                   stop_rule: StopRule, proc: str = "/proc", sys_root: str = "/sys",
                   resumed: Results | None = None, progress: Progress | None = None) -> Results:
    """Runs the probe's rounds and returns them as results; with `resumed`, stopped rounds,
    runs the rounds they lack (see run_rounds for how it ends early)."""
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
        if version != results.context.probe_version:
            raise SeriesError(f"{explain.probe} is version {version}, not the "
                              f"{results.context.probe_version} that measured the rounds")
    return run_rounds(ProbeRounds(settings, results, environment, proc, cpus, version),
                      settings.options, stop_rule, progress or Progress())


def _valid_under(one: ProbeRound, schedule: str) -> bool:
    """True when the round gives the series of `schedule` a valid run: each of its timed
    passes of that schedule took a measurable time."""
    return all(p.speedup is not None for p in one.passes
               if p.probe_kind.stage is not None
               and (not p.probe_kind.team or p.schedule == schedule))
