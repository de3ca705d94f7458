"""--from: the files of saved results written again, with the options they were measured
with."""

from ..present import output_dir
from ..present.finish import finish
from ..present.manifest import names
from ..present.views import view_of
from ..results.results_file import load
from .measure import chart_seconds
from .mode import RedrawMode


def run(mode: RedrawMode) -> int:
    results = load(mode.from_dir)
    view = view_of(results)
    output_dir.prepare(mode.out_dir, names(view.outputs))
    return finish(view, mode.out_dir, chart_seconds(results.options))
