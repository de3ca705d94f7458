"""The stopping rule of --precision: run until every median is known to within +-PCT%."""


from ..results.schema import Results
from ..stages import BY_KEY
from . import explain, summary


class PrecisionRule:
    def __init__(self, percent: float) -> None:
        self.percent = percent

    def __call__(self, results: Results, final: bool) -> str | None:
        """Why to stop, or None to run another round; at the last round always a reason.
        With several programs, every program's intervals must be tight; with the probe's
        rounds, every schedule's and the machine's limit's."""
        if results.probe is not None:
            per_program = [explain.precise_rows(results)]
        else:
            per_program = [summary.summarize(one.runs, one.effective_cpus)
                           for one in map(results.of_program, range(len(results.programs)))]
        rows = [row for rows in per_program for row in rows]
        if all(rows and summary.precise_enough(rows, self.percent) for rows in per_program):
            return "precision reached"
        if not final:
            return None
        if not rows:
            return "max runs"
        row, width = summary.widest_interval(rows)
        point = (BY_KEY[row.stage].count(row.threads) if row.stage in BY_KEY
                 else f"the {row.stage} of {row.threads}")  # the probe's limit, say
        return (f"max runs (widest interval left: {point}, "
                f"±{width:.1%} at {row.ci_level:.1%} confidence)")
