"""A history: results in order (commits, nights), each one session, read as one series per
line, with every change of level found (change_points), placed at the first result of its
new level, sized with its interval, and given the context changes at its place as likely
causes.

The lines are those of a comparison's two answers: speed, the median pass time of each pass
(sequential, each std::thread count, each OpenMP team) and their mean, on a log scale; and
scaling, the median speedup of each parallel point and their mean. A change is found over
all of them at once; at its place, the lines that moved are those whose two levels (the
results between the change and its neighbours) differ by Welch's t-test, Holm-adjusted over
the lines, and never below the place's own family-wise p-value.
"""

import math
import statistics
from dataclasses import dataclass, field

import numpy as np
from scipy import stats

from ..results.schema import CONTEXT_FIELDS, Results
from ..stages import BY_KEY, point_order
from .change_points import LEVEL, NEW_LEVEL, Array, change_points, outlier_sessions
from .summary import Point, median_interval, speedup_samples, time_samples

SPEED, SCALING = "speed", "scaling"
ANSWERS = (SPEED, SCALING)
POOLED = {SPEED: "every pass", SCALING: "every parallel point"}
# What a result's context may change that moves its figures: each named as the page names it.
CAUSE_FIELDS = ("cpu_model", "usable_cpus", "effective_cpus", "cpu_quota", "smt_active",
                "governor", "boost", "kernel", "omp_environment", "runtime_environment",
                "ld_preload", "tool_version")
PROGRAM_CAUSES = (("sha256", "the program's sha256"), ("compiler", "compiler"),
                  ("environment", "the program's variables (--env)"),
                  ("cpus", "the program's CPUs (--cpus)"))
_LABELS = {one.name: one.label or one.name for one in CONTEXT_FIELDS}


@dataclass(frozen=True)
class Line:
    answer: str
    point: Point | None  # None: a pooled line, of every point or of those from_threads up
    from_threads: int | None = None  # the std::thread counts from this one up

    @property
    def name(self) -> str:
        if self.from_threads is not None:
            return f"the std::thread passes from {self.from_threads} threads up"
        if self.point is None:
            return POOLED[self.answer]
        stage, threads = self.point
        return BY_KEY[stage].count(threads)

    @property
    def key(self) -> str:
        """The line as the files name it: `speed:threads:4`, `scaling:all`,
        `scaling:threads_from:6`."""
        where = ("all" if self.point is None and self.from_threads is None
                 else f"threads_from:{self.from_threads}" if self.point is None
                 else f"{self.point[0]}:{self.point[1]}")
        return f"{self.answer}:{where}"

    @property
    def pooled(self) -> bool:
        """The answer's line of every point."""
        return self.point is None and self.from_threads is None


@dataclass
class Level:
    """One line of one result: its median (ns per element for speed, the speedup for
    scaling), the median's interval and the runs it rests on."""
    median: float
    low: float
    high: float
    runs: int


@dataclass
class Entry:
    name: str
    results: Results
    levels: dict[Line, Level]
    outlier: bool = False


@dataclass
class Change:
    """A line that moved at a change of level: `index` is the 1-based place of the first
    result of its new level; the sizes are of the levels' geometric means."""
    line: Line
    index: int
    at: str
    before: float
    after: float
    change_pct: float
    ci_low: float
    ci_high: float
    p_value: float
    p_adjusted: float
    causes: list[str]

    @property
    def verdict(self) -> str:
        """A longer pass time, or a smaller speedup, is slower."""
        worse = self.change_pct > 0 if self.line.answer == SPEED else self.change_pct < 0
        return "slower" if worse else "faster"


@dataclass
class History:
    entries: list[Entry]
    lines: list[Line]
    changes: list[Change]
    context_changes: list[tuple[int, list[str]]]  # 1-based place, what changed there
    places: list[int] = field(default_factory=list)  # 1-based places of the changes found
    level: float = LEVEL

    @property
    def too_short(self) -> bool:
        """Fewer results than two levels of NEW_LEVEL: no change can be called."""
        return len(self.entries) < 2 * NEW_LEVEL

    @property
    def outliers(self) -> list[Entry]:
        return [entry for entry in self.entries if entry.outlier]

    def latest(self, answer: str) -> Change | None:
        """The answer's change at the latest place where it changed: the change of its
        pooled line there, else its largest."""
        for place in reversed(self.places):
            here = [c for c in self.changes if c.index == place and c.line.answer == answer]
            if here:
                pooled = [c for c in here if c.line.pooled]
                return (pooled or sorted(here, key=lambda c: -abs(c.change_pct)))[0]
        return None


def result_levels(results: Results,
                  common: dict[str, set[Point]] | None = None) -> dict[Line, Level]:
    """Every line of one result: each point's, the pooled line of every point, and for
    scaling the pooled lines of the std::thread passes from each count up (a loss that
    grows with the threads shows there whole); a pooled line is the geometric mean over
    the points of each run, of the points every valid run has and, given `common`, every
    result of the history has too: results that lack a pass compare the same passes."""
    runs = results.valid_runs()
    levels: dict[Line, Level] = {}
    for answer, samples in ((SPEED, time_samples(runs)), (SCALING, speedup_samples(runs))):
        for point in sorted(samples, key=point_order):
            values = [value for value in samples[point] if value > 0]
            if not values:
                continue
            low, high, _ = median_interval(values)
            levels[Line(answer, point)] = Level(statistics.median(values), low, high,
                                                len(values))
        whole = [point for point in samples
                 if len(samples[point]) == len(runs) and min(samples[point]) > 0
                 and (common is None or point in common[answer])]
        groups = [(Line(answer, None), whole)]
        if answer == SCALING:
            counts = sorted(t for stage, t in whole if stage == "threads")
            groups += [(Line(answer, None, least),
                        [p for p in whole if p[0] == "threads" and p[1] >= least])
                       for least in counts[1:-1]]
        for line, points in groups:
            if not points:
                continue
            each_run = np.exp(np.mean([np.log(samples[p]) for p in points], axis=0))
            low, high, _ = median_interval(each_run)
            levels[line] = Level(float(np.median(each_run)), low, high, len(each_run))
    return levels


def context_differences(earlier: Results, later: Results) -> list[str]:
    """What changed from one result's recorded context to the next's, as likely causes:
    `compiler: gcc 12 -> clang 14`."""
    found = []
    for name in CAUSE_FIELDS:
        before, after = getattr(earlier.context, name), getattr(later.context, name)
        if before != after:
            found.append(f"{_LABELS.get(name, name)}: {_shown(before)} -> {_shown(after)}")
    for name, label in PROGRAM_CAUSES:
        before = getattr(earlier.programs[0], name)
        after = getattr(later.programs[0], name)
        if before != after:
            found.append(f"{label}: {_shown(before, name)} -> {_shown(after, name)}")
    return found


def _shown(value: object, name: str = "") -> str:
    if value is None or value == {}:
        return "none"
    if isinstance(value, dict):
        return " ".join(f"{key}={value[key]}" for key in sorted(value))
    text = str(value)
    return text[:12] if name == "sha256" else text[:80]


def analyse_history(named: list[tuple[str, Results]], level: float = LEVEL,
                    permutations: int | None = None) -> History:
    """The history of results given oldest first."""
    first = [result_levels(results) for _, results in named]
    common = {answer: set.intersection(*({line.point for line in levels
                                          if line.answer == answer and line.point}
                                         for levels in first)) for answer in ANSWERS}
    entries = [Entry(name, results, result_levels(results, common))
               for name, results in named]
    lines = [line for line in entries[0].levels
             if all(line in entry.levels for entry in entries)]
    values = np.array([[math.log(entry.levels[line].median) for line in lines]
                       for entry in entries]).reshape(len(entries), len(lines))
    # Far off on either answer: a session slower in every pass keeps its speedups.
    for answer in ANSWERS:
        columns = [number for number, line in enumerate(lines) if line.answer == answer]
        for index in outlier_sessions(values[:, columns]):
            entries[index].outlier = True
    kept = [index for index, entry in enumerate(entries) if not entry.outlier]
    extra = {} if permutations is None else {"permutations": permutations}
    # Found with every result, an outlier session held within a few spreads of the others;
    # sized without the outlier sessions.
    splits = change_points(values, level, **extra)
    # A new level begins at its first result that is not an outlier session: one far off
    # both neighbours is never where a change is placed.
    moved = {next((i for i in range(split.at, len(entries)) if not entries[i].outlier),
                  split.at): split.p_value for split in splits}  # 0-based place: p
    places = sorted(moved)
    bounds = [0] + places + [len(entries)]
    changes: list[Change] = []
    for number, place in enumerate(places):
        before = [i for i in kept if bounds[number] <= i < place]
        after = [i for i in kept if place <= i < bounds[number + 2]]
        # What the context changed from the last result kept before the place up to it:
        # an outlier session first on the new level hides none of it.
        since = max((i for i in kept if i < place), default=place - 1)
        causes = [cause for i in range(since + 1, place + 1)
                  for cause in context_differences(entries[i - 1].results,
                                                   entries[i].results)]
        changes += _moved(lines, values, before, after, place, entries[place].name,
                          moved[place], causes, level)
    context_changes = [(index + 1, found) for index in range(1, len(entries))
                       if (found := context_differences(entries[index - 1].results,
                                                        entries[index].results))]
    # A place where no line moved between its neighbours' levels is no change.
    shown = sorted({change.index for change in changes})
    return History(entries, lines, changes, context_changes, shown, level)


def _moved(lines: list[Line], values: Array, before: list[int], after: list[int],
           place: int, name: str, place_p: float, causes: list[str],
           level: float) -> list[Change]:
    """The lines that moved at one place, each with its size and interval."""
    tests = []
    for column, line in enumerate(lines):
        a, b = values[before, column], values[after, column]
        if len(a) < 2 or len(b) < 2:
            continue
        test = stats.ttest_ind(b, a, equal_var=False)
        p = float(test.pvalue) if np.isfinite(test.pvalue) else 1.0
        tests.append((p, column, line, a, b))
    tests.sort(key=lambda one: one[0])
    found = []
    adjusted = 0.0
    for rank, (p, column, line, a, b) in enumerate(tests):
        adjusted = max(adjusted, min(1.0, p * (len(tests) - rank)))  # Holm, step-down
        if max(adjusted, place_p) > level:
            break
        difference, low, high = _welch_interval(a, b)
        found.append(Change(line, place + 1, name, math.exp(float(np.mean(a))),
                            math.exp(float(np.mean(b))), 100 * math.expm1(difference),
                            100 * math.expm1(low), 100 * math.expm1(high), p,
                            max(adjusted, place_p), causes))
    return sorted(found, key=lambda change: lines.index(change.line))


def _welch_interval(a: Array, b: Array) -> tuple[float, float, float]:
    """The difference of the means b - a and its 95% interval by Welch's t."""
    va, vb = np.var(a, ddof=1) / len(a), np.var(b, ddof=1) / len(b)
    difference = float(np.mean(b) - np.mean(a))
    error = math.sqrt(va + vb)
    if error == 0:
        return difference, difference, difference
    freedom = (va + vb) ** 2 / (va ** 2 / (len(a) - 1) + vb ** 2 / (len(b) - 1))
    margin = float(stats.t.ppf(0.975, freedom)) * error
    return difference, difference - margin, difference + margin
