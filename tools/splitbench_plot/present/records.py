"""The files of what was measured, written before anything is worked out from it:
results.json without the derived figures, and runs.csv (with a column naming the program
where a folder holds several). Every other file can be drawn from them again."""

from ..results.results_file import NAME as RESULTS_NAME
from ..results.results_file import to_text
from ..results.schema import Results
from . import tables


def runs_text(results: Results) -> str:
    """runs.csv: every pass of every valid run, by program where there are several."""
    if len(results.programs) == 1:
        return tables.runs_csv(results)
    columns = tables.run_columns(results)
    rows = [[name, *row] for index, name in enumerate(results.program_names())
            for row in tables.run_rows(results.of_program(index), columns)]
    return tables.csv_text(["program", *columns], rows, line_end="\n")


def record_files(results: Results) -> dict[str, bytes]:
    """The measured records by file name; the probe's rounds have no runs.csv."""
    files = {RESULTS_NAME: to_text(results, {}).encode("utf-8")}
    if results.probe is None:
        files["runs.csv"] = runs_text(results).encode("utf-8")
    return files
