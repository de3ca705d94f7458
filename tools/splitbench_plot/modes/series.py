"""A series of one program, or of several in alternating rounds: run, then finish its views."""

import os

from .. import VERSION
from ..collect import series
from ..console import say
from ..present.manifest import names
from ..present.programs_view import ProgramsView
from ..present.series_view import SeriesView
from ..present.views import view_of
from ..program_paths import resolve_program
from .measure import measure_and_finish, stop_rule_of
from .mode import ProgramsMode, SeriesMode


def run(mode: SeriesMode | ProgramsMode) -> int:
    settings = mode.run
    for index, (label, binary) in enumerate(settings.programs):
        resolved = resolve_program(binary)
        if resolved is None:
            say(f"{binary}: no such program (--bin)")
            return 1
        settings.programs[index] = (label, resolved)
    outputs = names(SeriesView.outputs) + names(ProgramsView.outputs)
    fail_on_slower = isinstance(mode, ProgramsMode) and mode.fail_on_slower
    return measure_and_finish(mode.out_dir, outputs,
                              lambda results: view_of(results, None, fail_on_slower),
                              lambda progress: series.measure(
                                  settings, dict(os.environ), VERSION,
                                  stop_rule_of(settings.options), progress=progress),
                              mode.quiet)
