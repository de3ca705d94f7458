"""--explain: the probe's rounds instead of the program's runs, into a folder of their views."""

import os

from .. import VERSION
from ..collect import context, probe_rounds
from ..console import say
from ..present.explain_view import ExplainView
from ..present.manifest import names
from ..program_paths import PROBE_NAME, changeable_by_others, default_probe, resolve_program
from ..settings import ExplainSettings
from .measure import measure_and_finish, stop_rule_of
from .mode import ExplainMode


def default_counts() -> list[int]:
    """1 to the effective CPUs of this machine."""
    usable = len(context.usable_cpu_set())
    return list(range(1, max(1, int(context.effective_cpus(usable, context.cpu_quota())))
                      + 1))


def run(mode: ExplainMode) -> int:
    settings = mode.run
    options = settings.options
    if settings.probe:
        found = resolve_program(settings.probe)
        if found is None:
            say(f"{settings.probe}: no such program (--probe)")
            return 1
    else:
        program = settings.programs[0][1]
        found = default_probe(program)
        if found is None:
            say(f"no {PROBE_NAME} beside {program}, in the build's probe folder or on PATH; "
                f"name one with --probe, or build it (cmake --build --preset default)")
            return 1
        # A probe the user did not name is run only where no one else could have put it
        # there or changed it (another user's file beside a program in a shared folder).
        found = os.path.realpath(found)
        unsafe = changeable_by_others(found)
        if unsafe is not None:
            say(f"{found}: {unsafe}; a {PROBE_NAME} found beside the program or on PATH is "
                f"run only where no one but this user and root may change it: name the one "
                f"to run with --probe")
            return 1
    settings.explain = ExplainSettings(os.path.abspath(found),
                                       options.explain or default_counts(),
                                       options.schedule or "static")
    return measure_and_finish(mode.out_dir, names(ExplainView.outputs), ExplainView,
                              lambda progress: probe_rounds.measure_rounds(
                                  settings, dict(os.environ), VERSION, stop_rule_of(options),
                                  progress=progress),
                              mode.quiet)
