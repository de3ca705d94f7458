"""--compare: the programs of saved results folders, each compared with the first."""

from collections.abc import Sequence
from pathlib import Path

from ..analyse.compare import compare
from ..analyse.explain import schedule_results
from ..collect.context import os_text
from ..console import say
from ..present import output_dir
from ..present.chart import TIME_LIMIT
from ..present.comparison_view import ComparisonView
from ..present.finish import View, finish
from ..present.folder_kinds import MEASURED, holds_other_results
from ..present.manifest import names
from ..results.results_file import ResultsError, load
from ..results.schema import Results
from .mode import CompareMode


def run(mode: CompareMode) -> int:
    shown, loaded = comparison_inputs(mode.inputs)
    comparison = compare(shown, loaded, mode.threshold)
    return finish_apart(ComparisonView(comparison, mode.fail_on_slower), mode.out_dir,
                        mode.quiet, "the comparison")


def finish_apart(view: View, out_dir: Path, quiet: bool, what: str) -> int:
    """Writes a view of saved results (a comparison, a history) into a folder that holds
    no measured results: one that does is refused, before and again once its lock is held,
    since a measurement may have ended there meanwhile."""
    def refusal() -> str | None:
        if not holds_other_results(out_dir):
            return None
        return (f"{out_dir}: holds measured results ({MEASURED}); write {what} into another "
                f"folder (-o)")

    refused = refusal()
    if refused is not None:
        say(refused)
        return 1
    folder = output_dir.prepare(out_dir, names(view.outputs))
    return finish(view, folder, TIME_LIMIT, quiet, refusal)


def comparison_inputs(arguments: Sequence[Path]) -> tuple[list[str], list[Results]]:
    """The programs that --compare names: each folder's, or with DIR:LABEL the one so named;
    each shown by its label, else its folder, else its path where those repeat. The probe's
    rounds are one result per OpenMP schedule, each labelled by its schedule and shown as
    FOLDER:SCHEDULE; a schedule's kind alone (dynamic) names it where the folder holds one
    chunk size of that kind."""
    picked: list[tuple[Path, str | None, Results]] = []
    probed: set[int] = set()
    for argument in arguments:
        folder, label = argument, None
        text = str(argument)
        if not argument.is_dir() and ":" in text:
            head, _, label = text.rpartition(":")
            folder = Path(head)
        results = load(folder)
        if results.probe is not None:
            schedules = results.probe.schedules
            kinds = [one for one in schedules if one.split(",")[0] == label]
            if label is not None and label not in schedules and len(kinds) == 1:
                label = kinds[0]  # a kind alone names its one chunk size: dynamic
            if label is not None and label not in schedules:
                raise ResultsError(f"{folder}: holds no schedule {label!r} (it holds "
                                   f"{', '.join(schedules)})")
            for schedule in [label] if label is not None else schedules:
                probed.add(len(picked))
                picked.append((folder, schedule, schedule_results(results, schedule)))
            continue
        names = results.program_names()
        if label is not None:
            if label not in names:
                held = (f"its one program has no label: give {folder} alone"
                        if len(names) == 1 and not results.programs[0].label
                        else f"it holds {', '.join(names)}")
                raise ResultsError(f"{folder}: holds no program {label!r} ({held})")
            indices = [names.index(label)]
        else:
            indices = list(range(len(names)))
        for index in indices:
            one = results.of_program(index) if len(names) > 1 else results
            picked.append((folder, results.programs[index].label or None, one))
    if len(picked) < 2:
        raise ResultsError(f"{arguments[0]}: holds one program; --compare needs a second")
    # One result given twice, by its folder again or by a copy of it (the same measurement
    # of the same program), says nothing compared with itself.
    for later, (folder, label, results) in enumerate(picked):
        for earlier, (first, first_label, first_results) in enumerate(picked[:later]):
            if (later in probed) == (earlier in probed) and label == first_label and (
                    results.context == first_results.context
                    and results.programs[0] == first_results.programs[0]
                    and results.runs == first_results.runs):
                raise ResultsError(f"{folder}{':' + label if label else ''}: the same result "
                                   f"as {first}{':' + first_label if first_label else ''} "
                                   f"(given twice, or a copy); a result compared with itself "
                                   f"says nothing")
    named = [os_text(folder.resolve().name or str(folder)) for folder, _, _ in picked]
    shown = [f"{folder}:{label}" if index in probed else label or folder
             for index, ((_, label, _), folder) in enumerate(zip(picked, named))]
    repeated = {name for name in shown if shown.count(name) > 1}
    for index, name in enumerate(shown):
        if name in repeated:
            folder, label, _ = picked[index]
            shown[index] = os_text(f"{folder}:{label}" if label else str(folder))
    return unique(shown), [results for _, _, results in picked]


def unique(shown: list[str]) -> list[str]:
    """The names as they are written, each another: two that still read alike (a folder
    named with the byte 0xff and one with the text `\\xff` are both `\\xff` in the files)
    are told apart by a `#2`, `#3`, ... after the second's, as the fleet tells folders."""
    taken: set[str] = set()
    names = []
    for name in shown:
        number, one = 1, name
        while one in taken:
            number += 1
            one = f"{name}#{number}"
        taken.add(one)
        names.append(one)
    return names
