"""The one loop that runs a measurement's rounds, whatever it measures: it resumes where the
recorded rounds end, applies the stopping rule (-n, --precision, --max-runs), and on a failed
run or a stop signal keeps what finished where that makes a results file.

What a round runs is a kind's: a series of the program (one program or several, interleaved
within each round) or the probe's rounds for --explain. A kind runs the rest of a round,
says which round is the first it lacks, and why what it holds so far makes no file.
"""

from collections.abc import Callable
from typing import Protocol

from ..results.schema import INCOMPLETE, Results, RunOptions
from ..signals import Interrupted
from . import context
from .progress import Progress

# Given the results so far, says why to stop ("precision reached"), or None to go on; the
# second argument is True once the last allowed round has run.
StopRule = Callable[[Results, bool], str | None]


class SeriesError(Exception):
    """A measurement that failed before it held a results file's worth: nothing is written."""


class RunFailed(SeriesError):
    """One run, or one probe round, that failed; what finished before it may be kept."""

    def __init__(self, name: str, reason: str) -> None:
        super().__init__(f"{name}: {reason}")
        self.name = name
        self.reason = reason


class SeriesStopped(Exception):
    """A measurement that a failed run or a stop signal ended early, with what finished in
    `results` (its `stopped` says why), and the exit status the tool is to end with."""

    def __init__(self, results: Results, status: int, why: str) -> None:
        super().__init__(why)
        self.results = results
        self.status = status


class Kind(Protocol):
    results: Results
    when: str  # `during run 3/9`, `after run 3/9`: where a stop signal found the rounds

    def first_lacking(self) -> int:
        """The first round that the results do not hold whole (1 for a new measurement)."""
        ...

    def started(self, index: int) -> bool:
        """True when the results hold part of round `index`: a stopped round, which is
        finished before the stopping rule is asked again, as it was when it began."""
        ...

    def run_round(self, index: int, rounds: int, progress: Progress) -> None:
        """Runs what round `index` of `rounds` lacks into the results; raises RunFailed for a
        run that failed, Interrupted for a stop signal, SeriesError for a fault that makes
        the rounds before worthless."""
        ...

    def lacking(self) -> str | None:
        """Why the results so far make no results file (a series without a valid run), or
        None."""
        ...


def run_rounds(kind: Kind, options: RunOptions, stop_rule: StopRule,
               progress: Progress) -> Results:
    """Runs the rounds `kind` lacks and returns its results. A failed run or a stop signal
    raises SeriesStopped with what finished, or where that makes no file, SeriesError (the
    RunFailed) or Interrupted."""
    results = kind.results
    results.stopped = None
    rounds = options.most_rounds()
    try:
        for index in range(kind.first_lacking(), rounds + 1):
            if index > options.runs and not kind.started(index):
                results.stopped = stop_rule(results, False)
                if results.stopped:
                    break
            kind.run_round(index, rounds, progress)
        else:
            if options.precision is not None:
                results.stopped = stop_rule(results, True)
    except (RunFailed, Interrupted) as error:
        progress.done()
        if kind.lacking() is not None:
            raise
        if isinstance(error, Interrupted):
            why, status = f"stopped by {error} {kind.when}", 128 + error.signum
        else:
            why, status = f"{error.name} failed: {error.reason}", 1
        # A reason as long as a program's path and its message together is cut to what the
        # file holds: it must never cost the finished runs.
        results.stopped = context.cut_to(INCOMPLETE + why)
        raise SeriesStopped(results, status, why) from None
    finally:
        progress.done()
    lacking = kind.lacking()
    if lacking is not None:
        raise SeriesError(lacking)
    return results
