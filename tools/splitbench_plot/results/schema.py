"""The shape of results.json, declared once: every field with its type and range.

Format history (the `schema` number of the file):
  1  splitbench-plot 1.0.0: context, series and runs, with the summary, warnings and model
     derived from them.
  2  context.hostname; context.busy_at_start, other processes' CPU use in a short sample
     before the first run; several programs measured in interleaved rounds: `programs`,
     each with a label and its identity (context.program moved there, gaining the ELF
     build ID, so that a stripped copy of a build is known as the same program), and
     series[].program naming the program a series ran. The derived sections are
     recomputed on every load and never read back.
  3  `probe`: the rounds of splitbench-probe (--explain), each pass with its workers'
     first and last offsets and, for the machine's limit, the copies' times; the probe's
     settings and context.probe_version. A file of probe rounds has no series or runs of
     the program: its program is the probe. The derived `loss` is recomputed on load.
     Its records and their checks are in probe.py.

Each older schema has one upgrade step to the next in UPGRADES, so that a file of any
earlier version loads as the current one. A field added later is one line in its record
here, one line in the upgrade step, and the code that fills and reads it.
"""

import dataclasses
import datetime
import math
import re
from dataclasses import dataclass, field, fields, is_dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple, Type, TypeVar

from ..stages import BY_KEY, STAGE_SEQUENTIAL, THREAD_LIMIT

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


def text(limit: int = TEXT_LIMIT, pattern: Optional[str] = None) -> Check:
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
    text(64)(value, where)
    try:
        datetime.datetime.fromisoformat(value)
    except ValueError:
        raise SchemaError(f"{where}: {value!r} is not an ISO 8601 time") from None
    return value


def optional(check: Check) -> Check:
    def optional_check(value: Any, where: str) -> Any:
        return None if value is None else check(value, where)
    return optional_check


def list_of(check: Check, least: int = 0, most: int = LIST_LIMIT) -> Check:
    def list_check(value: Any, where: str) -> List[Any]:
        if not isinstance(value, list) or not least <= len(value) <= most:
            size = f"{least} to {most}" if most < LIST_LIMIT else f"at least {least}"
            raise _expected(where, f"a list of {size} items", value)
        return [check(item, f"{where}[{index}]") for index, item in enumerate(value)]
    return list_check


def text_map(most: int = LIST_LIMIT) -> Check:
    """Environment variables: their names and values as long as the system allows."""
    def map_check(value: Any, where: str) -> Dict[str, str]:
        if not isinstance(value, dict) or len(value) > most:
            raise _expected(where, f"an object of at most {most} strings", value)
        return {text(ENVIRONMENT_TEXT)(key, f"{where} key"):
                text(ENVIRONMENT_TEXT)(item, f"{where}.{key[:80]}")
                for key, item in value.items()}
    return map_check


def record(cls: Type[T]) -> Check:
    """The check of a nested record: an object with exactly the record's keys."""
    def record_check(value: Any, where: str) -> T:
        return from_json(cls, value, where)
    return record_check


def one_of(*choices: str) -> Check:
    def check(value: Any, where: str) -> str:
        if value not in choices:
            raise _expected(where, "one of " + ", ".join(choices), value)
        return value
    return check


def checked(check: Check, **options: Any) -> Any:
    """A dataclass field whose value `from_json` checks with `check`."""
    return field(metadata={"check": check}, **options)


def from_json(cls: Type[T], value: Any, where: str, ignored: tuple = ()) -> T:
    """Builds record `cls` from a parsed JSON object, checking every field; raises
    SchemaError naming the first field that is missing, unknown or wrong."""
    if not isinstance(value, dict):
        raise _expected(where or "the file", "an object", value)
    names = [f.name for f in fields(cls)]
    prefix = f"{where}." if where else ""
    unknown = [key for key in value if key not in names and key not in ignored]
    if unknown:
        raise SchemaError(f"{prefix}{str(unknown[0])[:80]}: not a field of this schema")
    arguments = {}
    for item in fields(cls):
        if item.name not in value:
            raise SchemaError(f"{prefix}{item.name}: missing")
        arguments[item.name] = item.metadata["check"](value[item.name], prefix + item.name)
    return cls(**arguments)


def to_json(value: Any) -> Any:
    """A record as plain JSON values; a number JSON cannot hold (a speedup of a pass that took
    no time) is stored as null."""
    if is_dataclass(value):
        return {f.name: to_json(getattr(value, f.name)) for f in fields(value)}
    if isinstance(value, (list, tuple)):
        return [to_json(item) for item in value]
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


HEX_DIGEST = r"[0-9a-f]{64}"
BUILD_ID = r"[0-9a-f]{2,128}"
threads_count = integer(1, THREAD_LIMIT)
cpus = number(0.001, THREAD_LIMIT)  # the smallest CPU quota Linux sets: 1 ms a second
SPEEDUP_TOLERANCE = 1e-4  # the program prints six digits; a file's figure may differ by less


@dataclass
class Program:
    label: str = checked(text(64))  # "" unless the user named it
    path: str = checked(text(PATH_TEXT))
    sha256: str = checked(text(64, HEX_DIGEST))
    build_id: Optional[str] = checked(optional(text(128, BUILD_ID)))
    compiler: Optional[str] = checked(optional(text()))

    def same_build(self, other: "Program") -> bool:
        """True for the same build: the same build ID where both have one (a stripped copy
        keeps it), else the same bytes."""
        if self.build_id and other.build_id:
            return self.build_id == other.build_id
        return self.sha256 == other.sha256


@dataclass
class Context:
    cpu_model: Optional[str] = checked(optional(text()))
    logical_cpus: Optional[int] = checked(optional(threads_count))
    usable_cpus: int = checked(threads_count)
    cpu_quota: Optional[float] = checked(optional(cpus))
    effective_cpus: float = checked(cpus)
    smt_active: Optional[bool] = checked(optional(boolean))
    governor: Optional[str] = checked(optional(text(256)))
    boost: Optional[bool] = checked(optional(boolean))
    kernel: Optional[str] = checked(optional(text(256)))
    hostname: Optional[str] = checked(optional(text(256)))
    probe_version: Optional[str] = checked(optional(text(64, r"\d+\.\d+\.\d+")))
    load_average: Optional[List[float]] = checked(optional(list_of(number(0), 3, 3)))
    busy_at_start: Optional[float] = checked(optional(number(0, THREAD_LIMIT)))
    omp_environment: Dict[str, str] = checked(text_map())
    tool_version: str = checked(text(64))
    started: str = checked(timestamp)


@dataclass
class Series:
    label: str = checked(text(256))
    environment: Dict[str, str] = checked(text_map())
    program: int = checked(integer(0, PROGRAM_LIMIT - 1))


@dataclass
class Pass:
    stage: str = checked(one_of(*BY_KEY))
    threads: int = checked(threads_count)
    micros: int = checked(integer(-(1 << 62), 1 << 62))
    ns_per_element: int = checked(integer(-(1 << 62), 1 << 62))
    speedup: Optional[float] = checked(optional(number()))  # null: inf or nan of a zero time


@dataclass
class Noise:
    steal_share: Optional[float] = checked(optional(number(0, 1)))
    other_busy_cpus: Optional[float] = checked(optional(number(0, THREAD_LIMIT)))
    involuntary_switches: Optional[int] = checked(optional(integer(0, 1 << 62)))


@dataclass
class Run:
    series: int = checked(integer(0, SERIES_LIMIT - 1))
    index: int = checked(integer(1, LIST_LIMIT))
    valid: bool = checked(boolean)
    reason: Optional[str] = checked(optional(text()))
    passes: List[Pass] = checked(list_of(record(Pass), 1, 10_000))
    noise: Noise = checked(record(Noise))


def _probe_record(value: Any, where: str) -> "ProbeRecord":
    # The probe's records are built from this module's checks, so they load after it.
    from .probe import ProbeRecord
    return from_json(ProbeRecord, value, where)


@dataclass
class Results:
    schema: int = checked(integer(SCHEMA, SCHEMA))
    context: Context = checked(record(Context))
    programs: List[Program] = checked(list_of(record(Program), 1, PROGRAM_LIMIT))
    series: List[Series] = checked(list_of(record(Series), 0, SERIES_LIMIT))
    runs: List[Run] = checked(list_of(record(Run), 0))
    stopped: Optional[str] = checked(optional(text()))
    probe: Optional["ProbeRecord"] = checked(optional(_probe_record), default=None)

    def valid_runs(self) -> List[Run]:
        return [run for run in self.runs if run.valid]

    def program_names(self) -> List[str]:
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
                       self.stopped, self.probe)


def _from_1(data: Dict[str, Any]) -> Dict[str, Any]:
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


def _from_2(data: Dict[str, Any]) -> Dict[str, Any]:
    context = data.get("context")
    if isinstance(context, dict):
        context.setdefault("probe_version", None)
    data.setdefault("probe", None)
    data["schema"] = 3
    return data


UPGRADES: Dict[int, Callable[[Dict[str, Any]], Dict[str, Any]]] = {1: _from_1, 2: _from_2}


def _check_valid_passes(passes: List[Pass], where: str) -> None:
    """The passes of a valid run as a report gives them: each stage and thread count once,
    the sequential pass and a parallel one, and every speedup the ratio of the times."""
    seen: Dict[Tuple[str, int], int] = {}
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
    for number, run in enumerate(results.runs):
        where = f"runs[{number}]"
        if run.series >= len(results.series):
            raise SchemaError(f"{where}.series: {run.series} names no series "
                              f"(there are {len(results.series)})")
        if not run.valid:
            if run.reason is None:
                raise SchemaError(f"{where}.reason: missing for a run that is not valid")
            continue
        for index, one in enumerate(run.passes):
            if BY_KEY[one.stage].measured and (
                    one.micros <= 0 or one.speedup is None or one.speedup <= 0):
                raise SchemaError(f"{where}.passes[{index}]: a valid run's {one.stage} pass "
                                  f"needs a time and a speedup above 0")
        _check_valid_passes(run.passes, where)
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
