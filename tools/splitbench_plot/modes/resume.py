"""--resume: a series that a failed run or a stop signal ended early, continued by the
settings it recorded, on the machine and with the very programs it began with."""

import os
from collections.abc import Mapping

from .. import VERSION
from ..collect import context, probe_rounds, series
from ..console import say
from ..present.explain_view import ExplainView
from ..present.manifest import names
from ..present.programs_view import ProgramsView
from ..present.series_view import SeriesView
from ..present.views import view_of
from ..program_paths import changeable_by_others, resolve_program
from ..results.cpu_lists import read_cpu_list
from ..results.results_file import NAME, ResultsError, load_own
from ..results.schema import Results
from ..settings import ExplainSettings, ProgramSetup, RunSettings
from .measure import measure_and_finish, stop_rule_of
from .mode import ResumeMode


def rounds_lacking(results: Results) -> bool | None:
    """Whether the results lack a round of the most their options let them run, or None
    when they record no options."""
    options = results.options
    if options is None:
        return None
    if results.probe is not None:
        return len(results.probe.rounds) < options.most_rounds()
    done = {(run.index, run.series) for run in results.runs}
    return any((index, series) not in done for index in range(1, options.most_rounds() + 1)
               for series in range(len(results.series)))


def environment_differs(results: Results, environment: Mapping[str, str]) -> str:
    """What of the environment every run inherited, as the file records it, the caller's
    differs in: 'OMP_NUM_THREADS=2 (here 4)'; empty where nothing does."""
    set_by_series = {name for one in results.series for name in one.environment}
    recorded = dict(results.context.omp_environment)
    here = context.openmp_environment(environment, set_by_series)
    if results.context.runtime_environment is not None:
        recorded.update(results.context.runtime_environment)
        here.update(context.runtime_environment(environment))
    recorded["LD_PRELOAD"] = results.context.ld_preload or ""
    here["LD_PRELOAD"] = context.loader_variable(environment, "LD_PRELOAD") or ""
    if results.probe is not None:  # the probe gives each OpenMP team its size itself
        recorded.pop("OMP_NUM_THREADS", None)
        here.pop("OMP_NUM_THREADS", None)

    found = []
    for name in sorted(set(recorded) | set(here)):
        was, now = recorded.get(name) or "", here.get(name) or ""
        if was != now:
            found.append((f"{name}={was}" if was else f"{name} unset")
                         + f" (here {now or 'unset'})")
    return "; ".join(found)


def tell(mode: ResumeMode, line: str) -> None:
    """A line that --quiet leaves out."""
    if not mode.quiet:
        say(line)


def run(mode: ResumeMode) -> int:
    folder = mode.out_dir
    results = load_own(folder, "--resume")

    def unchanged() -> str | None:
        # Read again once the folder's lock is held: a measurement that ended there after
        # the first reading holds other runs, which resuming the old series would lose.
        try:
            again = load_own(folder, "--resume")
        except ResultsError as error:
            return str(error)
        if again != results:
            return (f"{folder}/{NAME}: changed while this waited for the folder (another run "
                    f"wrote there); nothing is resumed")
        return None

    lacking = rounds_lacking(results)
    if not results.incomplete:
        why = results.stopped or ("it ran every round" if lacking is False
                                  else "it is not marked as stopped")
        say(f"{folder}/{NAME}: not a stopped series ({why}); nothing to resume")
        return 1
    if results.options is None:
        say(f"{folder}/{NAME}: it records no run options (an older version wrote it); "
            f"run the series again")
        return 1
    if not lacking:
        say(f"{folder}/{NAME}: marked as stopped, yet it holds all "
            f"{results.options.most_rounds()} rounds its options ask for; nothing to "
            f"resume")
        return 1
    here = context.hostname()
    if here != results.context.hostname:
        say(f"{folder}/{NAME}: the series ran on {results.context.hostname or 'another host'}, "
            f"not on {here}; resume it there")
        return 1
    differs = environment_differs(results, os.environ)
    if differs:
        say(f"{folder}/{NAME}: the series ran with {differs}; resume it under the environment "
            f"it recorded")
        return 1
    if results.options.unknown:
        say(f"{folder}/{NAME}: it records options this tool does not know "
            f"({', '.join(sorted(results.options.unknown))}); resume it with the tool that "
            f"began it")
        return 1
    programs = []
    for program in results.programs:
        found = resolve_program(program.path)
        if found is None:
            say(f"{program.path}: no such program (it ran the stopped series)")
            return 1
        # Its links resolved once: what is checked is what is hashed and run, whatever a
        # link on the way is made to point to afterwards.
        path = os.path.realpath(found)
        unsafe = changeable_by_others(path)
        if unsafe is not None and path != found and not unsafe.startswith("its folder"):
            unsafe = f"{path} {unsafe}"
        if unsafe is not None:
            say(f"{program.path}: {unsafe}; --resume runs only a program that no one but this "
                f"user and root may change")
            return 1
        if not context.program(path, program.label).same_build(program):
            say(f"{program.path}: not the build that ran the stopped series")
            return 1
        programs.append((program.label, path))
    # What --cpus and --env gave each program, as it recorded them, holds for its runs
    # to come too.
    setups = [ProgramSetup(read_cpu_list(program.cpus) if program.cpus else None,
                           dict(program.environment or {})) for program in results.programs]
    settings = RunSettings(programs, results.options,
                           setups=setups if any(one.cpus or one.environment
                                                for one in setups) else [])
    rule = stop_rule_of(settings.options)
    probe = results.probe
    if probe is not None:
        # The probe ran as the one program; its lists name every count it was asked for.
        settings.explain = ExplainSettings(programs[0][1], sorted(set(probe.threads)),
                                           ",".join(probe.schedules))
        tell(mode, f"resuming {folder}: {len(probe.rounds)} round"
                   f"{'s' if len(probe.rounds) != 1 else ''} kept ({results.stopped})")
        return measure_and_finish(folder, names(ExplainView.outputs), ExplainView,
                                  lambda progress: probe_rounds.measure_rounds(
                                      settings, dict(os.environ), VERSION, rule,
                                      resumed=results, progress=progress),
                                  mode.quiet, unchanged)
    outputs = names(SeriesView.outputs) + names(ProgramsView.outputs)
    tell(mode, f"resuming {folder}: {len(results.runs)} run"
               f"{'s' if len(results.runs) != 1 else ''} kept ({results.stopped})")
    if mode.fail_on_slower and len(results.programs) < 2:
        say(f"{folder}/{NAME}: holds one program; --fail-on-slower goes with a folder of "
            f"several")
        return 1
    return measure_and_finish(folder, outputs,
                              lambda done: view_of(done, None, mode.fail_on_slower),
                              lambda progress: series.measure(
                                  settings, dict(os.environ), VERSION, rule, resumed=results,
                                  progress=progress),
                              mode.quiet, unchanged)
