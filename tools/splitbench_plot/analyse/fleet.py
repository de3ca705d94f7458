"""The fleet rule: which machines scale worse than the others of their kind.

Machines are grouped by the context's fleet-grouping fields, CPU model and effective CPUs,
since machines that differ there are expected to scale differently. Within a group, at
each stage and thread count, the fleet median of the machines' median speedups and its
median absolute deviation (scipy's, scaled by 1.4826 so that it estimates a standard
deviation for normal figures) give each machine a robust distance, (its median - fleet
median) / spread. A machine more than K spreads below at some point (default 3.5, the
usual cut for such modified z-scores) is an outlier, when the upper confidence bound of
its own median lies that far below too: a machine whose runs reach back to its group is
not named for one bad run.

Where the machines agree closely the deviation can be 0, and any small difference would be
infinitely far; the spread is therefore at least SPREAD_FLOOR (1%) of the fleet median, so
that with K = 3.5 a machine must be at least 3.5% below to be named.
"""

import math
from dataclasses import dataclass, field
from typing import Any
from collections.abc import Callable

import numpy
from scipy.stats import median_abs_deviation

from ..results.schema import FLEET_GROUPING, Context, Results
from ..stages import point_order
from .analysis import Analysis
from .warning_checks import pinned_binding

DEFAULT_OUTLIER = 3.5
SPREAD_FLOOR = 0.01
MIN_GROUP = 3  # below this, a median and a deviation say nothing about one machine
BUSY_MARGIN = 1.0  # CPUs more than the group's usual that other processes must have used

NOISE_CAUSES = {
    "busy": "other processes kept CPUs busy during its runs (busy)",
    "steal": "the hypervisor stole CPU time during its runs (steal)",
    "noisy": "its own runs spread widely (noisy)",
    "load": "other processes kept CPUs busy in the 0.5 s sample just before its first run "
            "(load)",
}
# What the OpenMP runtimes read; any other variable a program was given is its environment.
OPENMP_PREFIXES = ("OMP_", "GOMP_", "KMP_")


@dataclass
class Machine:
    """One machine's results, as the fleet rule needs them. `folder` names its results
    folder and must be unique; `context` is its results' context; `medians` maps (stage,
    threads) to its median speedup; `efficiencies` the median speedup over min(threads,
    effective CPUs) at each point; `busy_cpus` the median over its valid runs of the CPUs
    other processes kept busy; `upper_bounds` the upper confidence bound of each median
    (with a few runs, the largest). `given` holds the variables --env gave its programs
    (where two programs were given one variable differently, their values joined by
    " or "); `pinned_by` the variables its pinned warning named as what bound its threads,
    [] where that warning named nothing in the environment, None without the warning."""

    folder: str
    context: Context
    runs: int
    warnings: list[str]
    medians: dict[tuple[str, int], float]
    efficiencies: dict[tuple[str, int], float] = field(default_factory=dict)
    busy_cpus: float | None = None
    upper_bounds: dict[tuple[str, int], float] = field(default_factory=dict)
    given: dict[str, str] = field(default_factory=dict)
    pinned_by: list[str] | None = None

    def variables(self) -> dict[str, str]:
        """The variables its programs ran with that the fleet compares: the OpenMP ones
        they inherited, the runtime's own, a preloaded library, and on top what --env
        gave them."""
        context = self.context
        found = {**context.omp_environment, **(context.runtime_environment or {})}
        if context.ld_preload:
            found["LD_PRELOAD"] = context.ld_preload
        return {**found, **self.given}


@dataclass
class Point:
    """One stage and thread count within a group: the fleet median, the spread used for
    distances (the scaled deviation, or the floor), the scaled deviation itself, and each
    machine's distance by name."""

    stage: str
    threads: int
    median: float
    spread: float
    deviation: float
    distances: dict[str, float]


@dataclass
class Behind:
    """A point where an outlier falls more than K spreads below its group."""

    stage: str
    threads: int
    speedup: float
    fleet_median: float
    distance: float


@dataclass
class Outlier:
    """A machine that falls behind its group, where, and what in its context may say why."""

    name: str
    behind: list[Behind]
    causes: list[str]

    @property
    def worst(self) -> float:
        return min(b.distance for b in self.behind)


@dataclass
class Group:
    """Machines alike in every fleet-grouping field of their contexts, their points and
    outliers. `context` is its first machine's, so its fleet-grouping fields are every
    machine's. `judged` is False when the group has too few machines to name any."""

    context: Context
    machines: list[str]
    points: list[Point]
    outliers: list[Outlier]
    judged: bool

    def judges(self, name: str) -> bool:
        """True when the machine has a distance at some point: one that shares no stage and
        thread count with MIN_GROUP machines of its group was compared with nothing."""
        return any(name in point.distances for point in self.points)


@dataclass
class Fleet:
    """The fleet rule's answer: each machine's display name by folder, and the groups,
    largest first."""

    names: dict[str, str]
    groups: list[Group]
    outlier_limit: float = DEFAULT_OUTLIER
    outliers: list[Outlier] = field(init=False)

    def __post_init__(self) -> None:
        self.outliers = sorted((o for g in self.groups for o in g.outliers),
                               key=lambda o: o.worst)


def machine_from_results(folder: str, results: Results, analysis: Analysis) -> Machine:
    """The fleet's record of one machine, from its loaded results and their analysis."""
    codes = [warning.code for warning in analysis.warnings]
    return Machine(
        folder=folder,
        context=results.context,
        runs=len(results.valid_runs()),
        warnings=codes,
        medians={row.point: row.median_speedup for row in analysis.summary},
        efficiencies={row.point: row.efficiency for row in analysis.summary},
        busy_cpus=_median([run.noise.other_busy_cpus for run in results.valid_runs()]),
        upper_bounds={row.point: row.ci_high for row in analysis.summary},
        given=given_variables(results),
        pinned_by=pinned_binding(results) if "pinned" in codes else None)


def given_variables(results: Results) -> dict[str, str]:
    """The variables --env gave the folder's programs, each program's in turn."""
    values: dict[str, list[str]] = {}
    for program in results.programs:
        for name, value in (program.environment or {}).items():
            if value not in values.setdefault(name, []):
                values[name].append(value)
    return {name: " or ".join(found) for name, found in values.items()}


def _median(values: list[float | None]) -> float | None:
    known = [value for value in values if value is not None]
    return float(numpy.median(known)) if known else None


def display_names(machines: list[Machine]) -> dict[str, str]:
    """{folder: name}, each name another: the hostname where it names one machine only and
    is no other machine's folder, else the folder. Folders are unique, so once every
    machine is known no two names can be alike."""
    count: dict[str, int] = {}
    for machine in machines:
        if machine.context.hostname:
            count[machine.context.hostname] = count.get(machine.context.hostname, 0) + 1
    folders = {machine.folder for machine in machines}
    if len(folders) != len(machines):
        raise ValueError("two machines of the fleet have one folder")
    names = {}
    for machine in machines:
        host = machine.context.hostname
        unique = host is not None and count.get(host, 0) == 1 and (
            host == machine.folder or host not in folders)
        names[machine.folder] = host if unique and host is not None else machine.folder
    return names


def group_points(members: list[Machine], names: dict[str, str]) -> list[Point]:
    """The fleet median, spread and distances at every point at least MIN_GROUP of the
    members have."""
    keys = {key for m in members for key, value in m.medians.items() if math.isfinite(value)}
    points = []
    for key in sorted(keys, key=point_order):
        having = [(names[m.folder], m.medians[key]) for m in members
                  if math.isfinite(m.medians.get(key, math.nan))]
        if len(having) < MIN_GROUP:
            continue
        values = numpy.array([value for _, value in having])
        median = float(numpy.median(values))
        deviation = float(median_abs_deviation(values, scale="normal"))
        spread = max(deviation, SPREAD_FLOOR * abs(median))
        if spread == 0:  # every machine measured a speedup of 0
            continue
        points.append(Point(key[0], key[1], median, spread, deviation,
                            {name: (value - median) / spread for name, value in having}))
    return points


def _most(others: list[Machine], has: Callable[[Machine], bool]) -> bool:
    """True when at least half of the other machines have what `has` tests for."""
    return 2 * sum(1 for m in others if has(m)) >= len(others)


def likely_causes(machine: Machine, others: list[Machine]) -> list[str]:
    """What in a machine's context may explain that it falls behind the others of its
    group: what its own pinned warning named as binding its threads, a governor other than
    performance, SMT, the variables its programs ran with (inherited or given by --env) or
    noise warnings, each only where most of the others do not share it."""
    causes = []
    context = machine.context
    named: list[str] = []
    if machine.pinned_by is not None and not _most(
            others, lambda m: m.pinned_by == machine.pinned_by):
        named = machine.pinned_by
        binding = [item + (" (--env)" if item.split("=", 1)[0] in machine.given else "")
                   for item in named]
        causes.append(
            f"its pinned warning names {' and '.join(binding)}: the OpenMP runtime bound the "
            f"program's first thread, and the std::threads started after it shared its CPUs "
            f"(pinned)" if named else
            "its threads were confined to fewer CPUs than it was given, by nothing in its "
            "environment: taskset or numactl in a wrapper, or a cgroup's cpuset (pinned)")
    if context.governor is not None and context.governor != "performance" and not _most(
            others, lambda m: m.context.governor == context.governor):
        theirs = sorted({m.context.governor for m in others if m.context.governor is not None})
        causes.append(f"its CPU frequency governor is '{context.governor}'"
                      + (f" (the others': {', '.join(theirs)})" if theirs else ""))
    if context.smt_active and not _most(others, lambda m: m.context.smt_active is True):
        causes.append("SMT is on, so its threads may share cores")
    causes += _variable_causes(machine, others, {item.split("=", 1)[0] for item in named})
    for code, text in NOISE_CAUSES.items():
        if code not in machine.warnings:
            continue
        if not _most(others, lambda m: code in m.warnings):
            causes.append(text)
        elif code == "busy" and machine.busy_cpus is not None:
            # Where most of the group was disturbed too, only a clearly larger share counts.
            usual = _median([m.busy_cpus for m in others])
            if usual is not None and machine.busy_cpus >= usual + BUSY_MARGIN:
                causes.append(f"other processes kept {machine.busy_cpus:.1f} CPUs busy during "
                              f"its runs, the others a median of {usual:.1f} (busy)")
    return causes


def _variable_causes(machine: Machine, others: list[Machine], named: set[str]) -> list[str]:
    """The variables whose value most of the others did not share, the OpenMP ones apart
    from the rest, each marked where --env gave it; those the pinned cause already names
    are left out."""
    own = machine.variables()
    names = sorted((set(own) | {n for m in others for n in m.variables()}) - named)

    def same(name: str) -> Callable[[Machine], bool]:
        return lambda m: m.variables().get(name) == own.get(name)

    differing = [name for name in names if not _most(others, same(name))]

    def shown(name: str) -> str:
        if name not in own:
            return f"{name} unset"
        return f"{name}={own[name]}" + (" (--env)" if name in machine.given else "")

    openmp = [shown(n) for n in differing if n.startswith(OPENMP_PREFIXES)]
    rest = [shown(n) for n in differing if not n.startswith(OPENMP_PREFIXES)]
    return ([f"its OpenMP settings differ: {', '.join(openmp)}"] if openmp else []) + (
        [f"its environment differs: {', '.join(rest)}"] if rest else [])


def _bound_behind(machine: Machine, point: Point, limit: float) -> bool:
    """True when the upper confidence bound of the machine's median is below the limit too,
    or is not known: a median of a few runs that one bad run pulled down is not enough."""
    upper = machine.upper_bounds.get((point.stage, point.threads))
    return upper is None or (upper - point.median) / point.spread < -limit


def find_group(members: list[Machine], names: dict[str, str], limit: float) -> Group:
    """The points and outliers of one group of alike machines."""
    first = members[0]
    judged = len(members) >= MIN_GROUP
    points = group_points(members, names) if judged else []
    outliers = []
    for machine in members:
        name = names[machine.folder]
        behind = [Behind(p.stage, p.threads, machine.medians[(p.stage, p.threads)], p.median,
                         p.distances[name])
                  for p in points if p.distances.get(name, 0.0) < -limit
                  and _bound_behind(machine, p, limit)]
        if behind:
            others = [m for m in members if m is not machine]
            outliers.append(Outlier(name, behind, likely_causes(machine, others)))
    outliers.sort(key=lambda o: o.worst)
    return Group(first.context, [names[m.folder] for m in members], points, outliers, judged)


def grouping(context: Context) -> tuple[Any, ...]:
    """The values of the context's fleet-grouping fields: machines alike in all are a group."""
    return tuple(getattr(context, one.name) for one in FLEET_GROUPING)


def _in_order(value: Any) -> tuple[int, Any]:
    """A grouping value as groups of one size are ordered: numbers by size, the rest
    (text, flags, null) by their text."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return 0, value
    return 1, str(value)


def analyse(machines: list[Machine], limit: float = DEFAULT_OUTLIER) -> Fleet:
    """Groups the machines by their contexts' fleet-grouping fields and finds each group's
    outliers: machines more than `limit` spreads below the group's median at some point."""
    if not limit > 0:
        raise ValueError("the outlier limit must be above 0")
    names = display_names(machines)
    groups: dict[tuple[Any, ...], list[Machine]] = {}
    for machine in machines:
        groups.setdefault(grouping(machine.context), []).append(machine)
    found = [find_group(members, names, limit) for members in groups.values()]
    found.sort(key=lambda g: (-len(g.machines),
                              *(_in_order(value) for value in grouping(g.context))))
    return Fleet(names, found, limit)
