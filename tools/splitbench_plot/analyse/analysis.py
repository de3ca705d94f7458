"""What the tool concludes from one series: the one step that fresh runs, --from and
--compare all take, so that a figure is derived the same way however it was reached."""

from dataclasses import dataclass, field
from typing import Any

from ..results.schema import Results
from . import model, summary, warning_checks
from .summary import PassTime


@dataclass
class Analysis:
    summary: list[summary.SummaryRow]
    warnings: list[warning_checks.WarningItem]
    model: model.Model
    times: list[PassTime]
    # What disturbed the runs behind each parallel stage, by stage key.
    disturbed: dict[str, warning_checks.Disturbance] = field(default_factory=dict)

    def for_file(self) -> dict[str, Any]:
        """The derived sections results.json carries for its readers."""
        return {"summary": self.summary, "warnings": self.warnings, "model": self.model}


def analyse(results: Results) -> Analysis:
    rows = summary.summarize(results.runs, results.effective_cpus)
    found = warning_checks.find_warnings(results, rows)
    disturbed = warning_checks.disturbances(results, [warning.code for warning in found])
    return Analysis(rows, found, model.fit(rows, results.effective_cpus, disturbed),
                    summary.pass_times(results.runs), disturbed)
