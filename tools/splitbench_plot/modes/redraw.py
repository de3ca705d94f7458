"""--from: the files of saved results written again; the run options they were measured
with are kept, listed on the page again and written back. The results are never written
over other measured results: an -o folder that holds another results.json is refused,
before and again once its lock is held (a measurement may have finished there meanwhile)."""

import os
from pathlib import Path

from ..console import say
from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.finish import finish_measured
from ..present.folder_kinds import MEASURED, holds_other_results
from ..present.manifest import names
from ..present.records import record_files
from ..present.views import outputs_of, view_of
from ..results.results_file import load
from ..results.schema import Results
from .mode import RedrawMode


def run(mode: RedrawMode) -> int:
    try:
        source: os.stat_result | None = os.stat(Path(mode.from_dir) / MEASURED)
    except OSError:
        source = None  # load() says why
    results = load(mode.from_dir)
    if (mode.threshold is not None or mode.fail_on_slower) and len(results.programs) < 2:
        say(f"{mode.from_dir}: holds one program; --threshold and --fail-on-slower go with a "
            f"folder of several")
        return 1
    outputs = names(outputs_of(results))

    def refusal() -> str | None:
        return _refusal(mode, results, source)

    refused = refusal()
    if refused is not None:
        say(refused)
        return 1
    folder = output_dir.prepare(mode.out_dir, outputs)
    return finish_measured(record_files(results),
                           lambda: view_of(results, mode.threshold, mode.fail_on_slower),
                           folder, TIME_LIMIT, outputs, mode.quiet, refusal)


def _refusal(mode: RedrawMode, results: Results, source: os.stat_result | None) -> str | None:
    if not holds_other_results(mode.out_dir, results, source):
        return None
    return (f"{mode.out_dir}: holds other measured results ({MEASURED}) than those of "
            f"{mode.from_dir}; write them into another folder (-o)")
