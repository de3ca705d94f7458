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
  3  splitbench-plot 2.0.0 and 3.0.0:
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
import datetime
import math
import re
from dataclasses import MISSING, dataclass, field, fields, is_dataclass
from typing import TYPE_CHECKING, Any, TypeVar
from collections.abc import Callable

from ..limits import THREAD_LIMIT
from ..stages import BY_KEY, STAGE_SEQUENTIAL

if TYPE_CHECKING:
    from .probe import ProbeRecord

SCHEMA = 3
DERIVED = ("summary", "warnings", "model", "loss")  # written for readers, recomputed on load
TEXT_LIMIT = 4096
# What the system itself can hand over, with each byte that is not UTF-8 kept as \xNN:
ENVIRONMENT_TEXT = 4 * 131072  # the longest environment string Linux passes to a program
PATH_TEXT = 4 * 4096  # the longest path
PROGRAM_LIMIT = 64
SERIES_LIMIT = PROGRAM_LIMIT * THREAD_LIMIT  # one series per program and OpenMP team
LIST_LIMIT = 1_000_000

Check = Callable[[Any, str], Any]
T = TypeVar("T")


class SchemaError(Exception):
    """A value of a results file that does not fit its field: the message names where."""


def _kind(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value) if len(repr(value)) <= 24 else "a number"
    if isinstance(value, str):
        return "a string"
    return {"list": "a list", "dict": "an object"}.get(type(value).__name__, "another value")


def _expected(where: str, what: str, value: Any) -> SchemaError:
    return SchemaError(f"{where}: expected {what}, got {_kind(value)}")


def integer(low: int, high: int) -> Check:
    def check(value: Any, where: str) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise _expected(where, f"an integer from {low} to {high}", value)
        return value
    return check


def number(low: float = -math.inf, high: float = math.inf, above: bool = False) -> Check:
    """A finite number in [low, high], or in (low, high] when `above`."""
    def check(value: Any, where: str) -> float:
        if (isinstance(value, bool) or not isinstance(value, (int, float))
                or not math.isfinite(value) or value > high
                or (value <= low if above else value < low)):
            bound = f"above {low:g}" if above else f"from {low:g}"
            span = f"a finite number {bound}" + (f" to {high:g}" if math.isfinite(high) else "")
            raise _expected(where, span, value)
        return value
    return check


def text(limit: int = TEXT_LIMIT, pattern: str | None = None) -> Check:
    compiled = re.compile(pattern) if pattern else None

    def check(value: Any, where: str) -> str:
        if not isinstance(value, str) or len(value) > limit:
            raise _expected(where, f"a string of at most {limit} characters", value)
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise SchemaError(f"{where}: holds a lone surrogate, which is no text") from None
        if compiled and not compiled.fullmatch(value):
            raise SchemaError(f"{where}: {value[:80]!r} is not of the form {pattern}")
        return value
    return check


def boolean(value: Any, where: str) -> bool:
    if not isinstance(value, bool):
        raise _expected(where, "true or false", value)
    return value


def timestamp(value: Any, where: str) -> str:
    stamp: str = text(64)(value, where)
    try:
        datetime.datetime.fromisoformat(stamp)
    except ValueError:
        raise SchemaError(f"{where}: {stamp!r} is not an ISO 8601 time") from None
    return stamp


def optional(check: Check) -> Check:
    def optional_check(value: Any, where: str) -> Any:
        return None if value is None else check(value, where)
    return optional_check


def list_of(check: Check, least: int = 0, most: int = LIST_LIMIT) -> Check:
    def list_check(value: Any, where: str) -> list[Any]:
        if not isinstance(value, list) or not least <= len(value) <= most:
            size = f"{least} to {most}" if most < LIST_LIMIT else f"at least {least}"
            raise _expected(where, f"a list of {size} items", value)
        return [check(item, f"{where}[{index}]") for index, item in enumerate(value)]
    return list_check


def text_map(most: int = LIST_LIMIT) -> Check:
    """Environment variables: their names and values as long as the system allows."""
    def map_check(value: Any, where: str) -> dict[str, str]:
        if not isinstance(value, dict) or len(value) > most:
            raise _expected(where, f"an object of at most {most} strings", value)
        return {text(ENVIRONMENT_TEXT)(key, f"{where} key"):
                text(ENVIRONMENT_TEXT)(item, f"{where}.{key[:80]}")
                for key, item in value.items()}
    return map_check


def record(cls: type[T]) -> Check:
    """The check of a nested record: an object with exactly the record's keys."""
    def record_check(value: Any, where: str) -> T:
        return from_json(cls, value, where)
    return record_check


def one_of(*choices: str) -> Check:
    def check(value: Any, where: str) -> str:
        if not isinstance(value, str) or value not in choices:
            raise _expected(where, "one of " + ", ".join(choices), value)
        return value
    return check


def checked(check: Check, *, label: str | None = None, row: int = 0, absent: str = "not known",
            empty: str = "none", fleet_group: bool = False, unfair: str | None = None,
            added: bool = False, **options: Any) -> Any:
    """A dataclass field whose value `from_json` checks with `check`.

    A context field or run option says too how it is shown and judged: `label` names it in
    the page's list (None: not listed), at `row` in that list, with `absent` for a null and
    `empty` for an empty list; `fleet_group` puts machines that differ in it into
    different groups of a fleet (it holds a plain value then: text, a number or a flag);
    `unfair` is the words a comparison's warning names it by when the two sides differ in
    it. An `added` field, added to its record within a schema, is None when a file lacks it
    and is written only when it is not None, so that a file from before it reads back as
    itself.
    """
    if added:
        options.setdefault("default", None)
    return field(metadata={"check": check, "label": label, "row": row, "absent": absent,
                           "empty": empty, "fleet_group": fleet_group, "unfair": unfair,
                           "added": added}, **options)


def added(check: Check, **shown: Any) -> Any:
    """A field added to its record without a new schema, since it changes the meaning of
    nothing already stored: a file from before it has none and reads as null, and a null is
    not written. `shown` as for `checked`."""
    return checked(check, added=True, **shown)


KEPT_NAME = re.compile(r"[a-z][a-z0-9_]{0,63}")
KEPT_DEPTH = 16


def kept_value(value: Any, where: str, depth: int = 0) -> Any:
    """A field a newer tool wrote, as plain JSON: null, true or false, a finite number, text
    (as long as an environment string may be), and lists and objects of them nested at
    most KEPT_DEPTH deep; the file's own limit of 64 MiB bounds the rest."""
    if value is None or isinstance(value, (bool, int)):
        return value
    if isinstance(value, float):
        if not math.isfinite(value):
            raise _expected(where, "a finite number", value)
        return value
    if isinstance(value, str):
        return text(ENVIRONMENT_TEXT)(value, where)
    if depth >= KEPT_DEPTH:
        raise SchemaError(f"{where}: nested more than {KEPT_DEPTH} deep")
    if isinstance(value, list):
        return [kept_value(item, f"{where}[{index}]", depth + 1)
                for index, item in enumerate(value)]
    if isinstance(value, dict):
        return {text(TEXT_LIMIT)(key, f"{where} key"):
                kept_value(item, f"{where}.{key[:80]!r}", depth + 1)
                for key, item in value.items()}
    raise _expected(where, "a JSON value", value)


def kept() -> Any:
    """The field of an open record that keeps, by name, the fields this tool does not know."""
    return field(default_factory=dict, metadata={"kept": True})


def _kept_fields(value: dict[str, Any], prefix: str, names: set[str],
                 ignored: tuple[str, ...]) -> dict[str, Any]:
    found = {}
    for key, item in value.items():
        if key in names or key in ignored:
            continue
        if not KEPT_NAME.fullmatch(key):
            raise SchemaError(f"{prefix}{key[:80]!r}: not a field name (at most 64 lower-case "
                              f"letters, digits and _, a letter first)")
        found[key] = kept_value(item, prefix + key)
    return found


def from_json(cls: type[T], value: Any, where: str, ignored: tuple[str, ...] = ()) -> T:
    """Builds record `cls` from a parsed JSON object, checking every field; raises
    SchemaError naming the first field that is missing, unknown or wrong. An open record
    (one with a `kept()` field) keeps the fields it does not know, and may lack a field
    that has a default: a later tool added it."""
    if not isinstance(value, dict):
        raise _expected(where or "the file", "an object", value)
    declared = [f for f in fields(cls) if "check" in f.metadata]
    holder = next((f.name for f in fields(cls) if f.metadata.get("kept")), None)
    names = {f.name for f in declared}
    prefix = f"{where}." if where else ""
    arguments = {}
    if holder is None:
        unknown = [key for key in value if key not in names and key not in ignored]
        if unknown:
            raise SchemaError(f"{prefix}{str(unknown[0])[:80]}: not a field of this schema")
    else:
        arguments[holder] = _kept_fields(value, prefix, names, ignored)
    for item in declared:
        if item.name not in value:
            if item.metadata.get("added") or (
                    holder is not None and item.default is not MISSING):
                continue
            raise SchemaError(f"{prefix}{item.name}: missing")
        arguments[item.name] = item.metadata["check"](value[item.name], prefix + item.name)
    return cls(**arguments)


def to_json(value: Any) -> Any:
    """A record as plain JSON values; a number JSON cannot hold (a speedup of a pass that took
    no time) is stored as null. The fields an open record kept follow its own."""
    if is_dataclass(value):
        own = [item for item in fields(value) if not item.metadata.get("kept")
               and not (item.metadata.get("added") and getattr(value, item.name) is None)]
        document = {item.name: to_json(getattr(value, item.name)) for item in own}
        for item in fields(value):
            if item.metadata.get("kept"):
                for key, kept_item in getattr(value, item.name).items():
                    document.setdefault(key, to_json(kept_item))
        return document
    if isinstance(value, (list, tuple)):
        return [to_json(item) for item in value]
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


HEX_DIGEST = r"[0-9a-f]{64}"
CPU_LIST = r"\d+(-\d+)?(,\d+(-\d+)?)*"
BUILD_ID = r"[0-9a-f]{2,128}"
threads_count = integer(1, THREAD_LIMIT)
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
class Noise:
    steal_share: float | None = checked(optional(number(0, 1)))
    other_busy_cpus: float | None = checked(optional(number(0, THREAD_LIMIT)))
    involuntary_switches: int | None = checked(optional(integer(0, 1 << 62)))
    # The fewest CPUs any of the program's threads was allowed in the samples of the run.
    narrowest_cpus: int | None = added(optional(integer(1, 1 << 16)))


@dataclass
class Run:
    series: int = checked(integer(0, SERIES_LIMIT - 1))
    index: int = checked(integer(1, LIST_LIMIT))
    valid: bool = checked(boolean)
    reason: str | None = checked(optional(text()))
    passes: list[Pass] = checked(list_of(record(Pass), 1, 10_000))
    noise: Noise = checked(record(Noise))


def _probe_record(value: Any, where: str) -> "ProbeRecord":
    # The probe's records are built from this module's checks, so they load after it.
    from .probe import ProbeRecord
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
    probe: "ProbeRecord | None" = checked(optional(_probe_record), default=None)
    options: RunOptions | None = added(optional(record(RunOptions)))
    # The seed of each round's order of several programs (see collect.series.round_order):
    # null where one program ran, or where a file written before the order was drawn has
    # its rounds each starting with the next program.
    round_seed: int | None = added(optional(integer(0, ROUND_SEED_LIMIT)))

    def valid_runs(self) -> list[Run]:
        return [run for run in self.runs if run.valid]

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
    for number, run in enumerate(results.runs):
        if most is not None and run.index > most:
            raise SchemaError(f"runs[{number}].index: round {run.index} of a series of at most "
                              f"{most} runs")
        earlier = first.setdefault((run.series, run.index), number)
        if earlier != number:
            raise SchemaError(f"runs[{number}]: a second run of round {run.index} of "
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
    for number, run in enumerate(results.runs):
        where = f"runs[{number}]"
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
        raise _expected("the file", "an object", data)
    version = data.get("schema")
    if isinstance(version, bool) or not isinstance(version, int):
        raise _expected("schema", "an integer", version)
    if version > SCHEMA or version < min(UPGRADES, default=SCHEMA):
        raise SchemaError(f"schema: results of schema {version}; this tool reads schemas "
                          f"{min(UPGRADES, default=SCHEMA)} to {SCHEMA}")
    while version < SCHEMA:
        data = UPGRADES[version](data)
        version = data["schema"]
    results = from_json(Results, data, "", ignored=DERIVED)
    _check_runs(results)
    return results
