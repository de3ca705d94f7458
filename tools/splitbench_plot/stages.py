"""The stages a run measures: one table that every layer reads, from the report's grammar to
the chart's curve styles, so that a new stage is one row here."""

from dataclasses import dataclass
from typing import Dict, Tuple

from .limits import THREAD_LIMIT as THREAD_LIMIT  # noqa: F401  (every layer reads it here)


@dataclass(frozen=True)
class Stage:
    key: str  # as stored in results.json and the CSV files
    display: str  # in tables, pages and the model's words
    order: int  # std::thread counts first, then OpenMP teams
    parallel: bool  # summarised, charted and compared per thread count
    measured: bool  # a pass whose time enters a figure: zero or less makes the run invalid
    color: str = "#000000"
    point_type: int = 7
    shift: float = 0.0  # moves a curve's points right, so that curves of one x do not hide

    def count(self, threads: int) -> str:
        """'4 std::threads', 'an OpenMP team of 4', 'the sequential pass'."""
        if self.key == "threads":
            return f"{threads} std::threads"
        if self.key == "openmp":
            return f"an OpenMP team of {threads}"
        return f"the {self.display} pass"

    def pass_name(self, threads: int) -> str:
        """How a message names one pass of this stage."""
        if self.key == "threads":
            return f"the {threads}-thread pass"
        return f"the {self.display} pass"


STAGES: Tuple[Stage, ...] = (
    Stage("sequential_warmup", "warm-up sequential", 0, parallel=False, measured=False),
    Stage("sequential", "sequential", 1, parallel=False, measured=True),
    Stage("threads", "std::thread", 2, parallel=True, measured=True,
          color="#1f77b4", point_type=7),
    Stage("openmp", "OpenMP", 3, parallel=True, measured=True,
          color="#d62728", point_type=9, shift=0.12),
)
BY_KEY: Dict[str, Stage] = {stage.key: stage for stage in STAGES}
PARALLEL: Tuple[str, ...] = tuple(stage.key for stage in STAGES if stage.parallel)


def stage(key: str) -> Stage:
    return BY_KEY[key]


def point_order(point: Tuple[str, int]) -> Tuple[int, int]:
    """Sorts (stage, threads) keys: the table's order, then the thread count."""
    key, threads = point
    return BY_KEY[key].order, threads
