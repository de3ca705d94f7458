"""Warnings about what the machine did to the figures, each with what to do about it.

One small check per code, in CHECKS: a new warning is one function and one line there.
Each text's first sentence says what was seen; the chart's footnote shows only that.
"""

from dataclasses import dataclass
from collections.abc import Callable

from ..results import openmp
from ..results.cpu_lists import number_ranges, read_cpu_list
from ..results.schema import Results, Run
from ..stages import BY_KEY, STAGE_THREADS
from .summary import SummaryRow

NOISY_SPREAD = 0.10
STEAL_SHARE = 0.02
OTHER_BUSY_CPUS = 0.5
SUPERLINEAR = 1.10


@dataclass
class WarningItem:
    code: str
    text: str

    def first_sentence(self, limit: int = 110) -> str:
        """'code: what was seen', for the chart's footnote and a comparison's list."""
        sentence = self.text.split(". ", 1)[0].rstrip(".")
        if len(sentence) > limit:
            cut = sentence[:limit - 1]
            sentence = (cut.rsplit(" ", 1)[0] if " " in cut else cut).rstrip(",;:") + "…"
        return f"{self.code}: {sentence}"


Check = Callable[[Results, list[SummaryRow]], WarningItem | None]


def ranges(numbers: list[int]) -> str:
    """'3-8, 12' for [3, 4, 5, 6, 7, 8, 12]."""
    return number_ranges(numbers, ", ")


def cpus(value: float) -> str:
    return f"{value:g} CPU" + ("" if value == 1 else "s")


def run_title(results: Results, position: int) -> str:
    """A run as the progress line named it: 'run 5 (OMP_NUM_THREADS=3)'."""
    label = results.series[results.runs[position].series].label
    return f"run {position + 1}" + (f" ({label})" if label else "")


def may_use(results: Results) -> str:
    """'the 15 CPUs this tool may use', or 'the 6 CPUs --cpus gave the program'."""
    if results.cpus_given:
        return f"the {cpus(results.effective_cpus)} --cpus gave the program"
    return f"the {cpus(results.effective_cpus)} this tool may use"


def oversubscribed(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    effective = results.effective_cpus
    over = sorted({row.threads for row in rows if row.threads > effective})
    if not over:
        return None
    counts = (f"Thread counts {ranges(over)} exceed" if len(over) > 1
              else f"Thread count {over[0]} exceeds")
    return WarningItem("oversubscribed",
                       f"{counts} {may_use(results)}. Their threads share "
                       f"CPUs, so their speedup cannot pass {effective:g} and their efficiency is "
                       f"taken against {cpus(effective)}; to measure them, run where {max(over)} "
                       f"CPUs are free (see nproc and the cgroup's CPU quota).")


def noisy(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    spread = [(row, (row.max_speedup - row.min_speedup) / row.median_speedup)
              for row in rows if row.runs >= 3 and row.median_speedup > 0]
    wide = [item for item in spread if item[1] > NOISY_SPREAD]
    if not wide:
        return None
    row, worst = max(wide, key=lambda item: item[1])
    return WarningItem("noisy",
                       f"The speedup of {BY_KEY[row.stage].count(row.threads)} spread over "
                       f"{worst:.0%} of its median ({row.min_speedup:.3g} to {row.max_speedup:.3g} "
                       f"in {row.runs} runs), and {len(wide)} of the {len(rows)} points spread "
                       f"over {NOISY_SPREAD:.0%}. Single runs are not to be trusted there: read "
                       f"the median and its confidence bounds, run more times (-n, --precision), "
                       f"or quiet the machine.")


def _crossings(results: Results, value: Callable[[Run], float | None],
               limit: float) -> tuple[int, int, float]:
    """How many runs had a value over `limit`, and the worst one's position and value."""
    seen = [(position, value(run)) for position, run in enumerate(results.runs)]
    over = [(position, v) for position, v in seen if v is not None and v > limit]
    if not over:
        return 0, -1, 0.0
    position, worst = max(over, key=lambda item: item[1])
    return len(over), position, worst


def steal(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    count, position, worst = _crossings(results, lambda run: run.noise.steal_share, STEAL_SHARE)
    if not count:
        return None
    return WarningItem("steal",
                       f"The hypervisor took over {STEAL_SHARE:.0%} of the CPU time during "
                       f"{count} of {len(results.runs)} runs, up to {worst:.1%} in "
                       f"{run_title(results, position)}. Stolen time stretches passes at "
                       f"random, most of all the many-thread ones; run on a dedicated or less "
                       f"crowded virtual machine.")


def busy(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    count, position, worst = _crossings(results, lambda run: run.noise.other_busy_cpus,
                                        OTHER_BUSY_CPUS)
    if not count:
        return None
    return WarningItem("busy",
                       f"Other processes kept over {cpus(OTHER_BUSY_CPUS)} busy during {count} "
                       f"of {len(results.runs)} runs, up to {worst:.2g} in "
                       f"{run_title(results, position)}. They took that from "
                       f"{may_use(results)}, competed "
                       f"with the passes' threads and pulled the speedups down; stop them or "
                       f"run when the machine is idle (the top command shows them).")


def busy_start(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    """--wait-idle gave up: runs that started while other processes were still busy."""
    options = results.options
    if options is None or not options.wait_idle:
        return None
    count, position, worst = _crossings(results, lambda run: run.noise.busy_at_start,
                                        OTHER_BUSY_CPUS)
    if not count:
        return None
    return WarningItem("busy_start",
                       f"{count} of {len(results.runs)} runs started with other processes "
                       f"keeping over {cpus(OTHER_BUSY_CPUS)} busy after waiting "
                       f"{options.wait_idle:g} s for an idle machine (--wait-idle), up to "
                       f"{worst:.2g} in {run_title(results, position)}. The machine did not "
                       f"settle: wait longer, or run when it is idle.")


def governor(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    name = results.context.governor
    if name is None or name == "performance":
        return None
    return WarningItem("governor",
                       f"The CPU frequency governor is '{name}', not 'performance'. The clock may "
                       f"change between and within passes, which bends the curve; set it with "
                       f"'cpupower frequency-set -g performance' where you may.")


def load(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    busy_now = results.context.busy_at_start
    if busy_now is None or busy_now <= OTHER_BUSY_CPUS:
        return None
    return WarningItem("load",
                       f"Other processes kept {cpus(round(busy_now, 1))} busy just before the "
                       f"first run. "
                       f"Something was already running, and may have taken CPUs from the passes; "
                       f"wait for the machine to settle, or check top, before trusting the "
                       f"figures.")


def superlinear(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    above = [row for row in rows if row.median_speedup > SUPERLINEAR * row.threads]
    if not above:
        return None
    row = max(above, key=lambda r: r.median_speedup / r.threads)
    return WarningItem("superlinear",
                       f"The median speedup of {BY_KEY[row.stage].count(row.threads)} is "
                       f"{row.median_speedup:.3g}, more than its thread count allows. The work "
                       f"cannot scale past its threads, so the clock changed: frequency boost for "
                       f"the one-thread baseline, or a changing governor; fix the frequency and "
                       f"run again.")


def clock(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    invalid = [position for position, run in enumerate(results.runs) if not run.valid]
    if not invalid:
        return None
    names = ", ".join(run_title(results, position) for position in invalid[:10])
    more = f" and {len(invalid) - 10} more" if len(invalid) > 10 else ""
    return WarningItem("clock",
                       f"{len(invalid)} of {len(results.runs)} runs had a pass that took no time "
                       f"or less ({names}{more}). The wall clock was set back during a pass, or a "
                       f"pass was too short to time; those runs are kept in results.json with "
                       f"valid false and left out of every summary and chart. Keep the clock from "
                       f"being stepped while measuring (NTP slews it).")


def _allowed(results: Results, run: Run) -> int:
    """How many CPUs the run's program was given: its --cpus, else all this tool may use."""
    own = results.programs[results.series[run.series].program].cpus
    return len(read_cpu_list(own)) if own else results.context.usable_cpus


def _environment(results: Results, run: Run) -> dict[str, str]:
    """The OpenMP variables the run's program had: inherited, its series' and its own."""
    series = results.series[run.series]
    return {**results.context.omp_environment, **series.environment,
            **(results.programs[series.program].environment or {})}


def _confined(run: Run, narrowest: int) -> bool:
    """True when the run's std::thread passes agree that its threads shared `narrowest` CPUs:
    none above that count got past it. A runtime that binds each thread of its own team to a
    CPU of its own, or its first thread for a moment while it learns the machine, narrows a
    thread without holding the passes back."""
    return all(p.speedup <= SUPERLINEAR * narrowest for p in run.passes
               if p.stage == STAGE_THREADS.key and p.threads > narrowest
               and p.speedup is not None)


def _pinned_runs(results: Results) -> list[tuple[int, int, int]]:
    """(position, narrowest CPUs, CPUs given) of every run whose threads were confined."""
    return [(position, run.noise.narrowest_cpus, _allowed(results, run))
            for position, run in enumerate(results.runs)
            if run.noise.narrowest_cpus is not None
            and run.noise.narrowest_cpus < _allowed(results, run)
            and _confined(run, run.noise.narrowest_cpus)]


def _narrowest(confined: list[tuple[int, int, int]]) -> tuple[int, int, int]:
    return min(confined, key=lambda item: item[1])


def pinned_binding(results: Results) -> list[str] | None:
    """What the pinned warning names as the cause, as NAME=VALUE: the variables that bound
    the OpenMP runtime in its narrowest run, [] where nothing in the environment did (a
    wrapper, a cpuset), None where no run was pinned."""
    confined = _pinned_runs(results)
    if not confined:
        return None
    return openmp.binding(_environment(results, results.runs[_narrowest(confined)[0]]))


def pinned(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    confined = _pinned_runs(results)
    if not confined:
        return None
    position, narrowest, allowed = _narrowest(confined)
    binding = openmp.binding(_environment(results, results.runs[position]))
    cause = (f"{' and '.join(binding)} {'are' if len(binding) > 1 else 'is'} "
             f"set: the OpenMP runtime binds the program's first "
             f"thread (as the program starts, or at its first parallel region), and every "
             f"std::thread started after that inherits that CPU set; unset it to measure the "
             f"std::thread passes" if binding else
             "something confined the program's threads: taskset or numactl in a wrapper "
             "script, a cgroup's cpuset the program was moved into, or the program itself; "
             "run it unconfined (--cpus confines a program on purpose)")
    return WarningItem("pinned",
                       f"A thread of the program could run on only {cpus(narrowest)} of "
                       f"the {cpus(allowed)} it was given, in {len(confined)} of "
                       f"{len(results.runs)} runs ({run_title(results, position)}). Threads "
                       f"confined together share those CPUs, and the std::thread passes did not "
                       f"scale past them; {cause}.")


def _teams(results: Results) -> list[tuple[int, int, int]]:
    """(position, team asked, team formed) of every valid run whose OMP_NUM_THREADS asks for
    a team. The probe asks for each of its teams by its size and refuses a round whose team
    formed smaller, so its rounds have none."""
    if results.context.probe_version is not None:
        return []
    found = []
    for position, run in enumerate(results.runs):
        if not run.valid:
            continue
        asked = openmp.asked_team(_environment(results, run))
        formed = next((p.threads for p in run.passes if BY_KEY[p.stage].team), None)
        if asked is not None and formed is not None:
            found.append((position, asked, formed))
    return found


def _and(numbers: list[int], joint: str = "and") -> str:
    """'3', '3 and 4', '3, 4 and 8'."""
    words = [str(number) for number in numbers]
    return words[0] if len(words) == 1 else f"{', '.join(words[:-1])} {joint} {words[-1]}"


def _by_team_formed(teams: list[tuple[int, int, int]]) -> list[tuple[int, list[int]]]:
    """Each team formed with the teams asked for that gave it, in order."""
    asked_for: dict[int, set[int]] = {}
    for _, asked, formed in teams:
        asked_for.setdefault(formed, set()).add(asked)
    return [(formed, sorted(asked)) for formed, asked in sorted(asked_for.items())]


CAP_CAUSES = {"OMP_THREAD_LIMIT": "the runtime forms no team past the limit",
              "OMP_DYNAMIC": "the runtime may form a smaller team than asked where it finds "
                             "the machine busy"}


def team_capped(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    other = [team for team in _teams(results) if team[1] != team[2]]
    if not other:
        return None
    formed_text = ", and ".join(
        f"of {formed} where {'OMP_NUM_THREADS' if index == 0 else 'it'} asked for "
        f"{_and(asked, 'or')}" for index, (formed, asked) in enumerate(_by_team_formed(other)))
    position, asked, _ = other[0]
    caps = openmp.team_caps(_environment(results, results.runs[position]), asked)
    cause = ("; ".join(f"{cap} is set: {CAP_CAUSES[cap.split('=', 1)[0]]}" for cap in caps)
             + f"; unset {'it' if len(caps) == 1 else 'them'} to measure the teams asked for"
             if caps else
             "neither an OMP_THREAD_LIMIT below the team nor a dynamic team (OMP_DYNAMIC) was "
             "asked for, so the runtime itself held it back; look for its message in the "
             "program's error output")
    return WarningItem("team_capped",
                       f"The OpenMP runtime formed a team {formed_text}, in {len(other)} of "
                       f"{len(results.valid_runs())} runs, first in "
                       f"{run_title(results, position)}. "
                       f"The OpenMP points are the teams that ran, not those asked for; "
                       f"{cause}.")


def teams_merged(results: Results, rows: list[SummaryRow]) -> WarningItem | None:
    merged = [(formed, asked) for formed, asked in _by_team_formed(_teams(results))
              if len(asked) > 1]
    if not merged:
        return None
    (formed, asked), rest = merged[0], merged[1:]
    return WarningItem("teams_merged",
                       f"The OpenMP teams asked for with OMP_NUM_THREADS={_and(asked)} ran as "
                       f"one team of {formed}"
                       + "".join(f", and those with {_and(a)} as one of {f}" for f, a in rest)
                       + ". Their runs make one point, the team that ran, in the summary, the "
                       "chart and a comparison, and the teams asked for have no point of "
                       "their own; runs.csv gives each run's team asked for (team) beside the "
                       "one that ran (threads). The team_capped warning says why.")


@dataclass
class Disturbance:
    """What disturbed the valid runs behind one stage's points: how many there were, how
    many no run-marking warning touched, how many runs each such warning marked (code:
    runs), and the series' warnings that bear on every run alike (load, governor, ...)."""

    runs: int
    clean: int
    by_code: dict[str, int]
    series: list[str]

    def marked(self) -> str:
        """'busy in 75, steal in 3': each run-marking warning with the runs it marked."""
        return ", ".join(f"{code} in {count}" for code, count in self.by_code.items())

    def disturbed(self) -> str | None:
        """'3 of its 10 runs were disturbed (busy in 3)', or None where every run was clean."""
        count = self.runs - self.clean
        if not count:
            return None
        return (f"{count} of its {self.runs} runs {'was' if count == 1 else 'were'} "
                f"disturbed ({self.marked()})")


# The warnings that mark single runs, each with its test of one run as its check counts
# it; pinned holds back only the std::thread passes.
def _busy_run(results: Results, run: Run) -> bool:
    return (run.noise.other_busy_cpus or 0.0) > OTHER_BUSY_CPUS


def _steal_run(results: Results, run: Run) -> bool:
    return (run.noise.steal_share or 0.0) > STEAL_SHARE


def _busy_start_run(results: Results, run: Run) -> bool:
    return bool(results.options and results.options.wait_idle) and (
        run.noise.busy_at_start or 0.0) > OTHER_BUSY_CPUS


RUN_DISTURBANCES: dict[str, Callable[[Results, Run], bool]] = {
    "busy": _busy_run, "steal": _steal_run, "busy_start": _busy_start_run}
# The warnings of a whole series that bear on a model fitted to it.
SERIES_DISTURBANCES = ("load", "governor", "superlinear", "noisy")


def disturbances(results: Results, codes: list[str]) -> dict[str, Disturbance]:
    """Each measured stage's Disturbance, given the codes of the series' warnings."""
    pinned_at = {position for position, _, _ in _pinned_runs(results)}
    series = [code for code in SERIES_DISTURBANCES if code in codes]
    found = {}
    for stage in sorted({p.stage for run in results.runs for p in run.passes
                         if BY_KEY[p.stage].parallel}, key=lambda key: BY_KEY[key].order):
        by_code: dict[str, int] = {}
        runs = clean = 0
        for position, run in enumerate(results.runs):
            if not run.valid or not any(p.stage == stage for p in run.passes):
                continue
            marked = [code for code, test in RUN_DISTURBANCES.items() if test(results, run)]
            if stage == STAGE_THREADS.key and position in pinned_at:
                marked.append("pinned")
            for code in marked:
                by_code[code] = by_code.get(code, 0) + 1
            runs += 1
            clean += not marked
        ordered = {code: by_code[code] for code in (*RUN_DISTURBANCES, "pinned")
                   if code in by_code}
        found[stage] = Disturbance(runs, clean, ordered, series)
    return found


CHECKS: tuple[Check, ...] = (oversubscribed, noisy, steal, busy, busy_start, governor, load,
                             superlinear, clock, pinned, team_capped, teams_merged)
CODES: tuple[str, ...] = tuple(check.__name__ for check in CHECKS)


def find_warnings(results: Results, rows: list[SummaryRow]) -> list[WarningItem]:
    return [found for check in CHECKS if (found := check(results, rows)) is not None]
