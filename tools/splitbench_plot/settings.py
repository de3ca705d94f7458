"""What the command line asked for, as typed records: the parser builds them, every other
module reads them."""

from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Tuple

from .analyse.fleet import DEFAULT_OUTLIER
from .results.schema import Series

DEFAULT_RESULTS = "splitbench-results"
DEFAULT_COMPARISON = "splitbench-compare"
DEFAULT_THRESHOLD = 2.0


@dataclass
class ExplainSettings:
    """What --explain asks the probe for each round."""
    probe: str  # the probe's path
    counts: List[int]  # every thread count, team and number of copies
    schedules: str  # the OpenMP passes' schedules, as the probe's --schedule takes them


@dataclass
class RunSettings:
    """How to run a series: the programs, the series of each and when to stop."""
    programs: List[Tuple[str, str]]  # (label, path); "" for a program the user did not name
    runs: int  # the first rounds, always run
    series: List[Series] = field(default_factory=list)  # the series every program runs
    timeout: float = 600.0
    precision: Optional[float] = None  # percent; None runs exactly `runs` rounds
    max_runs: Optional[int] = None  # with precision, the most rounds
    explain: Optional[ExplainSettings] = None  # rounds of the probe instead of the program

    def most_rounds(self) -> int:
        """The rounds a series may run: -n, or with --precision up to --max-runs."""
        return self.max_runs if self.precision is not None and self.max_runs else self.runs


@dataclass
class SlurmSettings:
    """A series on every node of a Slurm cluster: one job array of `tasks` tasks, each
    running this tool with `task_options` (the run options, programs by absolute path)."""
    tasks: int
    task_options: List[str]
    partition: Optional[str] = None
    time_limit: Optional[str] = None
    sbatch_args: List[str] = field(default_factory=list)


@dataclass
class Settings:
    """One call of the tool: run a series, redraw saved results, compare them, run on a
    cluster or draw a fleet."""
    mode: str  # "run", "from", "compare", "slurm" or "fleet"
    out_dir: Path
    run: Optional[RunSettings] = None
    from_dir: Optional[Path] = None
    compare: List[Path] = field(default_factory=list)
    threshold: float = DEFAULT_THRESHOLD
    fail_on_slower: bool = False
    slurm: Optional[SlurmSettings] = None
    fleet_dir: Optional[Path] = None  # with "fleet": the folder whose results are read
    outlier: float = DEFAULT_OUTLIER
    fail_on_outlier: bool = False
