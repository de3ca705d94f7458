"""--history: saved results read oldest first as one history, and its changes found."""

from collections.abc import Sequence
from pathlib import Path

from ..analyse.history import analyse_history
from ..collect.context import os_text
from ..collect.fleet_folders import results_folders
from ..present.folder_kinds import MEASURED
from ..present.history_view import HistoryView
from ..results.results_file import ResultsError, load
from ..results.schema import FLEET_GROUPING, Results
from .compare import comparison_inputs, finish_apart
from .mode import HistoryMode

FEWEST = 2


def run(mode: HistoryMode) -> int:
    history = analyse_history(history_inputs(mode.inputs))
    return finish_apart(HistoryView(history, mode.fail_on_slower), mode.out_dir, mode.quiet,
                        "the history")


def history_inputs(arguments: Sequence[Path]) -> list[tuple[str, Results]]:
    """The results of the history, oldest first, each with its name: the folders as given,
    or of one folder that holds no results itself, the results folders under it in the
    order their series started. Results of another machine than the first's are refused."""
    if len(arguments) == 1 and not (arguments[0] / MEASURED).exists() \
            and arguments[0].is_dir():
        top = arguments[0]
        found, unlisted = results_folders(top)
        if unlisted:
            folder, reason = unlisted[0]
            raise ResultsError(os_text(f"{folder}: {reason}"))
        loaded = sorted(((load(folder), folder) for folder in found),
                        key=lambda pair: (pair[0].context.started, str(pair[1])))
        named = [(os_text(folder.relative_to(top).as_posix()), results)
                 for results, folder in loaded]
    else:
        for argument in arguments:
            if argument.is_dir():  # DIR:LABEL names one program already
                _one_program(os_text(str(argument)), load(argument))
        shown, given = comparison_inputs(arguments) if len(arguments) > 1 else (
            [os_text(arguments[0].name)], [load(arguments[0])])
        named = list(zip(shown, given))
    for name, results in named:
        _one_program(name, results)
    if len(named) < FEWEST:
        raise ResultsError(f"{arguments[0]}: a history needs {FEWEST} results or more; it "
                           f"holds {len(named)}")
    first_name, first = named[0]
    for name, results in named[1:]:
        for field in FLEET_GROUPING:
            mine, theirs = getattr(results.context, field.name), getattr(first.context,
                                                                         field.name)
            if mine != theirs:
                raise ResultsError(f"{name}: another machine than {first_name} ({field.label}: "
                                   f"{mine}, not {theirs}); a history is of one machine: give "
                                   f"each machine's results a history of its own")
    return named


def _one_program(name: str, results: Results) -> None:
    """Refuses results that are not one program's series: the probe's rounds, or a folder
    of several programs given without the label of the one to follow."""
    if results.probe is not None:
        raise ResultsError(f"{name}: the probe's rounds of --explain; a history reads the "
                           f"program's runs")
    if len(results.programs) > 1:
        raise ResultsError(f"{name}: holds {len(results.programs)} programs "
                           f"({', '.join(results.program_names())}); name the one of the "
                           f"history as DIR:LABEL")
