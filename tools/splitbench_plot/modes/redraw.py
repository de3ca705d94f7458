"""--from: the files of saved results written again; the run options they were measured
with are kept, listed on the page again and written back."""

from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.finish import finish
from ..present.manifest import names
from ..present.views import view_of
from ..results.results_file import load
from .mode import RedrawMode


def run(mode: RedrawMode) -> int:
    results = load(mode.from_dir)
    view = view_of(results)
    output_dir.prepare(mode.out_dir, names(view.outputs))
    return finish(view, mode.out_dir, TIME_LIMIT)
