"""What every measuring mode shares: the stopping rule, the results folder checked before the
first run, and the finishing step once the runs are in."""

from collections.abc import Callable
from pathlib import Path

from ..analyse.precision import PrecisionRule
from ..collect.progress import Progress
from ..collect.rounds import SeriesError, SeriesStopped, StopRule
from ..console import say
from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.finish import View, finish_measured
from ..present.records import record_files
from ..results.schema import Results, RunOptions


def chart_seconds(options: RunOptions | None) -> float:
    """How long gnuplot may take: its own limit, or a run's timeout where that is shorter."""
    return min(TIME_LIMIT, options.timeout) if options is not None else TIME_LIMIT


def never_stop(results: Results, final: bool) -> str | None:
    """The stopping rule without --precision: the rounds of -n, and no reason to give."""
    return None


def stop_rule_of(options: RunOptions) -> StopRule:
    if options.precision is None:
        return never_stop
    return PrecisionRule(options.precision)


def kept(results: Results) -> str:
    """'its 3 finished runs are kept', or of an --explain run its probe's rounds."""
    count, unit = ((len(results.probe.rounds), "round") if results.probe is not None
                   else (len(results.runs), "run"))
    return f"its {count} finished {unit}{'s are' if count != 1 else ' is'} kept"


def measure_and_finish(out_dir: Path, outputs: list[str], view: Callable[[Results], View],
                       measure: Callable[[Progress], Results], quiet: bool,
                       locked: Callable[[], str | None] | None = None) -> int:
    """Measures into the results folder, which is checked and locked before the first run
    and left as it was when the measuring fails, then finishes the view of what was
    measured. A stop signal from the end of the last run is held until the measured
    records are written. `locked`, asked once the lock is held, may refuse the folder."""
    folder = output_dir.prepare(out_dir, outputs, hold=True)
    refused = locked() if locked is not None else None
    if refused is not None:
        # Asked once the folder's lock is held: a measurement may have ended there meanwhile.
        folder.close()
        say(refused)
        return 1
    try:
        results = measure(Progress(quiet))
    except SeriesError as error:
        folder.abandon()
        say(f"{error}; nothing is written")
        return 1
    except SeriesStopped as stop:
        # The finished runs go through the same finishing as a whole series, with the
        # stop's status whatever the finishing says.
        results = stop.results
        say(f"the series is incomplete: {stop}; {kept(results)} (continue it with "
            f"--resume {out_dir})")
        status = finish_measured(record_files(results), lambda: view(results), folder,
                                 chart_seconds(results.options), outputs, quiet)
        # A first stop signal after a failed run, while its runs were written, ends it.
        return status if status > 128 else stop.status
    except BaseException:
        folder.abandon()
        raise
    if results.stopped:
        say(f"stopped: {results.stopped}")
    return finish_measured(record_files(results), lambda: view(results), folder,
                           chart_seconds(results.options), outputs, quiet)
