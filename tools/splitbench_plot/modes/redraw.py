"""--from: the files of saved results written again, with the options they were measured
with."""

from ..present import output_dir
from ..present.finish import finish_measured
from ..present.manifest import names
from ..present.records import record_files
from ..present.views import outputs_of, view_of
from ..results.results_file import load
from .measure import chart_seconds
from .mode import RedrawMode


def run(mode: RedrawMode) -> int:
    results = load(mode.from_dir)
    outputs = names(outputs_of(results))
    output_dir.prepare(mode.out_dir, outputs)
    return finish_measured(record_files(results), lambda: view_of(results), mode.out_dir,
                           chart_seconds(results.options), outputs)
