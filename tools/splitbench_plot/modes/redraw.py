"""--from: the files of saved results written again; the run options they were measured
with are kept, listed on the page again and written back."""

from ..console import say
from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.finish import finish_measured
from ..present.manifest import names
from ..present.records import record_files
from ..present.views import outputs_of, view_of
from ..results.results_file import load
from .mode import RedrawMode


def run(mode: RedrawMode) -> int:
    results = load(mode.from_dir)
    if (mode.threshold is not None or mode.fail_on_slower) and len(results.programs) < 2:
        say(f"{mode.from_dir}: holds one program; --threshold and --fail-on-slower go with a "
            f"folder of several")
        return 1
    outputs = names(outputs_of(results))
    output_dir.prepare(mode.out_dir, outputs)
    return finish_measured(record_files(results),
                           lambda: view_of(results, mode.threshold, mode.fail_on_slower),
                           mode.out_dir, TIME_LIMIT, outputs)
