"""The shape of results.json, declared once: every field with its type and range.

Format history (the `schema` number of the file):
  1  splitbench-plot 1.0.0: context, series and runs, with the summary, warnings and model
     derived from them.
  2  development builds between 1.0.0 and 2.0.0, never released:
     context.hostname; context.busy_at_start, other processes' CPU use in a short sample
     before the first run; several programs measured in interleaved rounds: `programs`,
     each with a label and its identity (context.program moved there, gaining the ELF
     build ID, so that a stripped copy of a build is known as the same program), and
     series[].program naming the program a series ran. The derived sections are
     recomputed on every load and never read back.
  3  splitbench-plot 2.0.0, 3.0.0 and 3.1.0 (options.warmup added):
     `probe`: the rounds of splitbench-probe (--explain), each pass with its workers'
     first and last offsets and, for the machine's limit, the copies' times; the probe's
     settings and context.probe_version. A file of probe rounds has no series or runs of
     the program: its program is the probe. The derived `loss` is recomputed on load.
     Its records and their checks are in probe.py.
     Within schema 3, since every earlier file loads as before and no field changes
     meaning: the context is open (a context field this tool does not know, which a newer
     tool wrote, is kept, written back as it was and shown on the page; a context field
     added later has a default of null, so that a file without it loads as it is); and
     `options`, the run options a series or --explain run was measured with, read as null
     from a file written before it (a field declared with `added`); and so, each run's
     noise.narrowest_cpus (the fewest CPUs a thread of the program could run on) and each
     program's interpreter (a script's #! line) and the cpus and environment that --cpus
     and --env gave it.

Each older schema has one upgrade step to the next in UPGRADES, so that a file of any
earlier version loads as the current one. The number changes only when data already stored
changes meaning. A field that adds to a record is one line in it here (declared with
`added`, or in Context with a default) and the code that fills and reads it: a context
field is its line in Context and its reader in collect/context.py.
"""

import dataclasses
from dataclasses import dataclass, fields
from typing import Any
from collections.abc import Callable

from ..limits import THREAD_LIMIT
from ..stages import BY_KEY, STAGE_SEQUENTIAL
from .cpu_lists import read_cpu_list
from .fields import (ENVIRONMENT_TEXT, LIST_LIMIT, TEXT_LIMIT, added, boolean, checked,
                     expected, integer, kept, list_of, number, one_of, optional, record, text,
                     text_map, threads_count, timestamp)
# Kept here too, for the modules that read a record beside the error its checks raise.
from .fields import Noise as Noise, SchemaError as SchemaError  # noqa: F401
from .fields import from_json as from_json, to_json as to_json  # noqa: F401
from .probe import ProbeRecord


SCHEMA = 3
DERIVED = ("summary", "warnings", "model", "loss")  # written for readers, recomputed on load
PATH_TEXT = 4 * 4096  # the longest path
PROGRAM_LIMIT = 64
SERIES_LIMIT = PROGRAM_LIMIT * THREAD_LIMIT  # one series per program and OpenMP team

HEX_DIGEST = r"[0-9a-f]{64}"
CPU_LIST = r"\d+(-\d+)?(,\d+(-\d+)?)*"
BUILD_ID = r"[0-9a-f]{2,128}"
cpus = number(0.001, THREAD_LIMIT)  # the smallest CPU quota Linux sets: 1 ms a second
SPEEDUP_TOLERANCE = 1e-4  # the program prints six digits; a file's figure may differ by less
PROGRAMS_ROW = 100  # where the page lists the programs among the context's rows


@dataclass
class Program:
    label: str = checked(text(64))  # "" unless the user named it
    path: str = checked(text(PATH_TEXT))
    sha256: str = checked(text(64, HEX_DIGEST))
    build_id: str | None = checked(optional(text(128, BUILD_ID)))
    compiler: str | None = checked(optional(text()))
    # A script's interpreter, from its #! line: a script has no build ID or compiler.
    interpreter: str | None = added(optional(text(PATH_TEXT)))
    # What --cpus and --env gave this program alone: null where they gave nothing.
    cpus: str | None = added(optional(text(TEXT_LIMIT, CPU_LIST)))
    environment: dict[str, str] | None = added(optional(text_map()))

    def same_build(self, other: "Program") -> bool:
        """True for the same build: the same build ID where both have one (a stripped copy
        keeps it), else the same bytes."""
        if self.build_id and other.build_id:
            return self.build_id == other.build_id
        return self.sha256 == other.sha256


@dataclass
class Context:
    """What the machine was like, and the one table of its fields: each says how it is
    checked, labelled on the page, whether it groups a fleet and whether a difference makes
    a comparison unfair (see `checked`). The record is open: a field added later has a
    default of None, and `unknown` keeps the fields a newer tool wrote."""
    cpu_model: str | None = checked(optional(text()), label="CPU", row=1, fleet_group=True,
                                    unfair="CPU model")
    logical_cpus: int | None = checked(optional(threads_count), label="logical CPUs", row=3)
    usable_cpus: int = checked(threads_count, label="usable CPUs", row=4)
    cpu_quota: float | None = checked(optional(cpus), label="CPU quota", row=5,
                                      absent="none (unlimited, or not readable)")
    effective_cpus: float = checked(cpus, label="effective CPUs", row=6, fleet_group=True,
                                    unfair="effective CPUs")
    smt_active: bool | None = checked(optional(boolean), label="SMT active", row=7)
    governor: str | None = checked(optional(text(256)), label="governor", row=8)
    boost: bool | None = checked(optional(boolean), label="boost", row=9)
    kernel: str | None = checked(optional(text(256)), label="kernel", row=10)
    hostname: str | None = checked(optional(text(256)), label="host", row=2)
    probe_version: str | None = checked(optional(text(64, r"\d+\.\d+\.\d+")))
    load_average: list[float] | None = checked(optional(list_of(number(0), 3, 3)),
                                               label="load average at start", row=11)
    busy_at_start: float | None = checked(optional(number(0, THREAD_LIMIT)),
                                          label="other processes' CPUs at start", row=12)
    omp_environment: dict[str, str] = checked(text_map(), label="OpenMP environment", row=13)
    tool_version: str = checked(text(64), label="tool version", row=PROGRAMS_ROW + 1)
    started: str = checked(timestamp, label="started (UTC)", row=PROGRAMS_ROW + 2)
    # What the loader and the OpenMP runtime were told besides OMP_*: a preloaded library
    # can delay every thread the passes start.
    ld_preload: str | None = checked(optional(text(ENVIRONMENT_TEXT)), label="LD_PRELOAD",
                                     row=14, absent="none", added=True)
    ld_library_path: str | None = checked(optional(text(ENVIRONMENT_TEXT)),
                                          label="LD_LIBRARY_PATH", row=15, absent="none",
                                          added=True)
    runtime_environment: dict[str, str] | None = checked(
        optional(text_map()), label="OpenMP runtime's KMP_ variables", row=16,
        absent="not recorded", added=True)
    unknown: dict[str, Any] = kept()


@dataclass(frozen=True)
class ContextField:
    """A row of the context's table, as the views read it."""
    name: str
    label: str | None
    row: int
    absent: str
    fleet_group: bool
    unfair: str | None


CONTEXT_FIELDS = tuple(ContextField(f.name, f.metadata["label"], f.metadata["row"],
                                    f.metadata["absent"], f.metadata["fleet_group"],
                                    f.metadata["unfair"])
                       for f in fields(Context) if "check" in f.metadata)
FLEET_GROUPING = tuple(f for f in CONTEXT_FIELDS if f.fleet_group)


LONGEST_TIMEOUT = 86400.0  # a day: longer is a typing mistake rather than a run
DEFAULT_TIMEOUT = 600.0
ROUNDS_LIMIT = LIST_LIMIT  # the most rounds: a run's index is at most this
SCHEDULE_ITEM = r"(?:static|(?:dynamic|guided)(?:,[0-9]{1,7})?)"
SCHEDULE_LIST = rf"{SCHEDULE_ITEM}(?:,{SCHEDULE_ITEM})*"
MICROS_LIMIT = 1 << 62  # the most microseconds of one pass, either way
ROUND_SEED_LIMIT = (1 << 63) - 1
THRESHOLD_LIMIT = 1000.0  # percent: a change of 11 times either way; more is a slip


@dataclass
class RunOptions:
    """The options a series or an --explain run was measured with: shown on its page, used
    by --from and handed again to each cluster task."""
    runs: int = checked(integer(1, ROUNDS_LIMIT), label="runs (-n)")  # always run
    timeout: float = checked(number(0, LONGEST_TIMEOUT, above=True),
                             label="seconds a run may take (--timeout)")
    precision: float | None = checked(optional(number(0, above=True)),
                                      label="precision, +-% of each median (--precision)",
                                      absent="none: exactly -n runs")
    max_runs: int | None = checked(optional(integer(1, ROUNDS_LIMIT)),
                                   label="most runs (--max-runs)", absent="-n")
    teams: list[int] | None = checked(optional(list_of(threads_count, 1, THREAD_LIMIT)),
                                      label="OpenMP teams (--teams)",
                                      absent="none: the inherited environment")
    # []: 1 to the effective CPUs of the machine that runs it
    explain: list[int] | None = checked(optional(list_of(threads_count, 0, THREAD_LIMIT)),
                                        label="thread counts of the probe (--explain)",
                                        absent="none: the program ran",
                                        empty="1 to the effective CPUs")
    schedule: str | None = checked(optional(text(pattern=SCHEDULE_LIST)),
                                   label="OpenMP schedules (--schedule)", absent="static")
    # Of several programs: the smallest change in percent their comparison counts.
    threshold: float | None = added(optional(number(0, THRESHOLD_LIMIT, above=True)),
                                    label="smallest change that counts, % (--threshold)",
                                    absent="2, the default")
    # Runs of each program before the series, neither timed nor recorded.
    warmup: int | None = added(optional(integer(1, ROUNDS_LIMIT)),
                               label="warm-up runs before the series (--warmup)",
                               absent="none")
    # A shell command run before every run, untimed; its failure fails the run.
    prepare: str | None = added(optional(text(ENVIRONMENT_TEXT)),
                                label="command before every run (--prepare)", absent="none")
    # Before every run, how long to wait at most for the machine to be idle.
    wait_idle: float | None = added(optional(number(0, LONGEST_TIMEOUT, above=True)),
                                    label="seconds to wait for an idle machine (--wait-idle)",
                                    absent="none")
    unknown: dict[str, Any] = kept()  # the options of a newer tool

    def most_rounds(self) -> int:
        """The rounds a series may run: -n, or with --precision up to --max-runs."""
        return self.max_runs if self.precision is not None and self.max_runs else self.runs


@dataclass
class Series:
    label: str = checked(text(256))
    environment: dict[str, str] = checked(text_map())
    program: int = checked(integer(0, PROGRAM_LIMIT - 1))


@dataclass
class Pass:
    stage: str = checked(one_of(*BY_KEY))
    threads: int = checked(threads_count)
    micros: int = checked(integer(-MICROS_LIMIT, MICROS_LIMIT))
    ns_per_element: int = checked(integer(-(1 << 62), 1 << 62))
    speedup: float | None = checked(optional(number()))  # null: inf or nan of a zero time


@dataclass
class Run:
    series: int = checked(integer(0, SERIES_LIMIT - 1))
    index: int = checked(integer(1, LIST_LIMIT))
    valid: bool = checked(boolean)
    reason: str | None = checked(optional(text()))
    passes: list[Pass] = checked(list_of(record(Pass), 1, 10_000))
    noise: Noise = checked(record(Noise))


def _probe_record(value: Any, where: str) -> ProbeRecord:
    return from_json(ProbeRecord, value, where)


# How `stopped` begins for a series that a failed run or a stop signal ended early: its
# runs are kept, and --resume runs what it lacks.
INCOMPLETE = "incomplete: "


@dataclass
class Results:
    schema: int = checked(integer(SCHEMA, SCHEMA))
    context: Context = checked(record(Context))
    programs: list[Program] = checked(list_of(record(Program), 1, PROGRAM_LIMIT))
    series: list[Series] = checked(list_of(record(Series), 0, SERIES_LIMIT))
    runs: list[Run] = checked(list_of(record(Run), 0))
    stopped: str | None = checked(optional(text()))
    probe: ProbeRecord | None = checked(optional(_probe_record), default=None)
    options: RunOptions | None = added(optional(record(RunOptions)))
    # The seed of each round's order of several programs (see collect.series.round_order):
    # null where one program ran, or where a file written before the order was drawn has
    # its rounds each starting with the next program.
    round_seed: int | None = added(optional(integer(0, ROUND_SEED_LIMIT)))

    def valid_runs(self) -> list[Run]:
        return [run for run in self.runs if run.valid]

    @property
    def effective_cpus(self) -> float:
        """The CPUs the program could use: the CPUs its --cpus gave it, within the machine's
        effective CPUs; the machine's where --cpus gave nothing or several programs are
        held."""
        given = self.programs[0].cpus if len(self.programs) == 1 else None
        if not given:
            return self.context.effective_cpus
        return min(self.context.effective_cpus, float(len(read_cpu_list(given))))

    @property
    def cpus_given(self) -> bool:
        """Whether --cpus confined the one program to fewer CPUs than the machine's."""
        return self.effective_cpus < self.context.effective_cpus

    @property
    def incomplete(self) -> bool:
        """True for a series ended early by a failed run or a stop signal."""
        return bool(self.stopped and self.stopped.startswith(INCOMPLETE))

    def program_names(self) -> list[str]:
        """Each program's label, or 'program N' for one the user did not name."""
        return [p.label or f"program {index + 1}" for index, p in enumerate(self.programs)]

    def of_program(self, index: int) -> "Results":
        """The results of one program alone, as if it had been measured by itself."""
        kept = [number for number, s in enumerate(self.series) if s.program == index]
        renumber = {old: new for new, old in enumerate(kept)}
        series = [dataclasses.replace(self.series[old], program=0) for old in kept]
        runs = [dataclasses.replace(run, series=renumber[run.series]) for run in self.runs
                if run.series in renumber]
        return Results(self.schema, self.context, [self.programs[index]], series, runs,
                       self.stopped, self.probe, self.options, self.round_seed)


def _from_1(data: dict[str, Any]) -> dict[str, Any]:
    context = data.get("context")
    if isinstance(context, dict):
        context.setdefault("hostname", None)
        context.setdefault("busy_at_start", None)
        if "program" not in context:
            raise SchemaError("context.program: missing")
        program = context.pop("program")
        if isinstance(program, dict):
            program = dict(program, label="", build_id=program.get("build_id"))
        # Checked here, so that a fault is named where a schema-1 file has it.
        from_json(Program, program, "context.program")
        data["programs"] = [program]
    listed = data.get("series")
    for series in listed if isinstance(listed, list) else []:
        if isinstance(series, dict):
            series.setdefault("program", 0)
    runs = data.get("runs")
    for run in runs if isinstance(runs, list) else []:
        if isinstance(run, dict):
            run.setdefault("reason", None)
    data.setdefault("stopped", None)
    data["schema"] = 2
    return data


def _from_2(data: dict[str, Any]) -> dict[str, Any]:
    context = data.get("context")
    if isinstance(context, dict):
        context.setdefault("probe_version", None)
    data.setdefault("probe", None)
    data["schema"] = 3
    return data


UPGRADES: dict[int, Callable[[dict[str, Any]], dict[str, Any]]] = {1: _from_1, 2: _from_2}


def _check_valid_passes(passes: list[Pass], where: str) -> None:
    """The passes of a valid run as a report gives them: each stage and thread count once,
    the sequential pass and a parallel one, and every speedup the ratio of the times."""
    seen: dict[tuple[str, int], int] = {}
    for index, one in enumerate(passes):
        first = seen.get((one.stage, one.threads))
        if first is not None:
            raise SchemaError(f"{where}.passes[{index}]: a second {one.stage} pass of "
                              f"{one.threads} threads (the first is passes[{first}])")
        seen[one.stage, one.threads] = index
    sequential = next((one for one in passes if one.stage == STAGE_SEQUENTIAL.key), None)
    if sequential is None or not any(BY_KEY[one.stage].parallel for one in passes):
        raise SchemaError(f"{where}.passes: a valid run needs its sequential pass and a "
                          f"parallel one")
    for index, one in enumerate(passes):
        if BY_KEY[one.stage].measured and one.speedup is not None:
            follows = sequential.micros / one.micros
            if abs(one.speedup - follows) > SPEEDUP_TOLERANCE * follows:
                raise SchemaError(f"{where}.passes[{index}].speedup: {one.speedup:g} does not "
                                  f"follow from its {one.micros} us and the sequential "
                                  f"{sequential.micros} us")


def _check_options(options: RunOptions, probed: bool) -> None:
    """The options together as the command line allows them."""
    if (options.precision is None) != (options.max_runs is None):
        raise SchemaError("options.max_runs: given exactly when precision is")
    if options.max_runs is not None and options.max_runs < options.runs:
        raise SchemaError(f"options.max_runs: {options.max_runs} is less than runs "
                          f"{options.runs}")
    if probed != (options.explain is not None):
        raise SchemaError("options.explain: given exactly for the probe's rounds")
    if options.explain is None and options.schedule is not None:
        raise SchemaError("options.schedule: goes with explain")
    if options.explain is not None and options.teams is not None:
        raise SchemaError("options.teams: does not go with explain")


def check_run(run: Run, where: str) -> None:
    """A run's own figures by the rules of the loader: an invalid run has its reason; a
    valid one, the passes and times a report can really give."""
    if not run.valid:
        if run.reason is None:
            raise SchemaError(f"{where}.reason: missing for a run that is not valid")
        return
    for index, one in enumerate(run.passes):
        if BY_KEY[one.stage].measured and (
                one.micros <= 0 or one.speedup is None or one.speedup <= 0):
            raise SchemaError(f"{where}.passes[{index}]: a valid run's {one.stage} pass "
                              f"needs a time and a speedup above 0")
    _check_valid_passes(run.passes, where)


def checked_run(run: Run, where: str = "the run") -> Run:
    """The run as the loader would read it back from results.json: every field within its
    bounds (SchemaError names the first that is not), and a valid run's figures its own."""
    read = from_json(Run, to_json(run), where)
    check_run(read, where)
    return read


def check_before_runs(results: Results) -> None:
    """The records a measurement has before its first run (the context, the programs, the
    series and the options) by the loader's checks of each field, so that one results.json
    could not hold is found before the runs rather than after all of them: SchemaError
    names the first."""
    from_json(Results, to_json(results), "")


def _check_rounds(results: Results) -> None:
    """Each series has at most one run of each round, and no round past the most the
    options let it run."""
    options = results.options
    most = None if options is None else options.max_runs or options.runs
    first: dict[tuple[int, int], int] = {}
    for place, run in enumerate(results.runs):
        if most is not None and run.index > most:
            raise SchemaError(f"runs[{place}].index: round {run.index} of a series of at most "
                              f"{most} runs")
        earlier = first.setdefault((run.series, run.index), place)
        if earlier != place:
            raise SchemaError(f"runs[{place}]: a second run of round {run.index} of "
                              f"series {run.series} (the first is runs[{earlier}])")


def _check_runs(results: Results) -> None:
    """What no single field shows: runs that name a series, a reason for each invalid run,
    and figures a valid run can really have; the probe's rounds or else a series of runs."""
    if results.probe is not None:
        if results.series or results.runs:
            raise SchemaError("probe: a file of probe rounds holds no series or runs")
        from .probe import check_probe  # see _probe_record
        check_probe(results.probe)
    else:
        for name in ("series", "runs"):
            if not getattr(results, name):
                raise SchemaError(f"{name}: none, and no probe rounds either")
    if results.options is not None:
        _check_options(results.options, results.probe is not None)
    for place, run in enumerate(results.runs):
        where = f"runs[{place}]"
        if run.series >= len(results.series):
            raise SchemaError(f"{where}.series: {run.series} names no series "
                              f"(there are {len(results.series)})")
        check_run(run, where)
    _check_rounds(results)
    for index, series in enumerate(results.series):
        if series.program >= len(results.programs):
            raise SchemaError(f"series[{index}].program: {series.program} names no program "
                              f"(there are {len(results.programs)})")
    for index in range(len(results.programs)):
        if results.probe is None and all(series.program != index for series in results.series):
            raise SchemaError(f"programs[{index}]: no series ran it")
    labels = [p.label for p in results.programs if p.label]
    if len(set(labels)) != len(labels):
        raise SchemaError("programs: two programs have the same label")
    counted = {run.series for run in results.runs if run.valid}
    for index, series in enumerate(results.series):
        if index not in counted:
            raise SchemaError(f"series[{index}]: no valid run")


def parse(data: Any) -> Results:
    """Checks a parsed results file and upgrades it to the current schema; raises
    SchemaError naming what is wrong and where."""
    if not isinstance(data, dict):
        raise expected("the file", "an object", data)
    version = data.get("schema")
    if isinstance(version, bool) or not isinstance(version, int):
        raise expected("schema", "an integer", version)
    if version > SCHEMA or version < min(UPGRADES, default=SCHEMA):
        raise SchemaError(f"schema: results of schema {version}; this tool reads schemas "
                          f"{min(UPGRADES, default=SCHEMA)} to {SCHEMA}")
    while version < SCHEMA:
        data = UPGRADES[version](data)
        version = data["schema"]
    results = from_json(Results, data, "", ignored=DERIVED)
    _check_runs(results)
    return results
