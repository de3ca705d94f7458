"""One settings record per mode of the tool, as the command line builds it: a mode's module
reads only its own record."""

from dataclasses import dataclass, field
from pathlib import Path

from ..analyse.compare import DEFAULT_THRESHOLD
from ..analyse.fleet import DEFAULT_OUTLIER
from ..settings import RunSettings


@dataclass(kw_only=True)
class Common:
    """What every mode reads besides its own settings."""
    quiet: bool = False  # only warnings and errors: no progress, table or list of files


@dataclass
class SeriesMode(Common):
    """Run one program's series (one per OpenMP team with --teams)."""
    out_dir: Path
    run: RunSettings


@dataclass
class ProgramsMode(Common):
    """Run several programs in alternating rounds and compare each with the first."""
    out_dir: Path
    run: RunSettings  # its options hold the comparison's --threshold
    fail_on_slower: bool = False


@dataclass
class ExplainMode(Common):
    """Run the probe's rounds instead of the program (--explain)."""
    out_dir: Path
    run: RunSettings


@dataclass
class ResumeMode(Common):
    """Run what a stopped series lacks, by the settings it recorded, into its own folder
    (--resume); of several programs, as a guard with --fail-on-slower."""
    out_dir: Path
    fail_on_slower: bool = False


@dataclass
class RedrawMode(Common):
    """Write the files of saved results again (--from); of several programs, with another
    --threshold than the one recorded, or as a guard."""
    out_dir: Path
    from_dir: Path
    threshold: float | None = None
    fail_on_slower: bool = False


@dataclass
class CompareMode(Common):
    """Compare saved results with the first (--compare)."""
    out_dir: Path
    inputs: list[Path]
    threshold: float = DEFAULT_THRESHOLD
    fail_on_slower: bool = False


@dataclass
class HistoryMode(Common):
    """Read saved results, oldest first, as one history and find its changes (--history)."""
    out_dir: Path
    inputs: list[Path]
    fail_on_slower: bool = False


@dataclass
class FleetMode(Common):
    """Judge the machines whose results folders lie under a folder (--fleet)."""
    out_dir: Path
    fleet_dir: Path
    outlier: float = DEFAULT_OUTLIER
    fail_on_outlier: bool = False


@dataclass
class SlurmMode(Common):
    """Run the series on every node of a Slurm cluster, then judge their fleet (--slurm):
    one job array of `tasks` tasks, each running this tool with the run's options and its
    programs by absolute path."""
    out_dir: Path
    run: RunSettings
    tasks: int
    partition: str | None = None
    time_limit: str | None = None
    sbatch_args: list[str] = field(default_factory=list)
    outlier: float = DEFAULT_OUTLIER
    fail_on_outlier: bool = False


@dataclass
class CheckMode(Common):
    """Look at the machine as a run would see it, and run nothing (--check)."""


Mode = (SeriesMode | ProgramsMode | ExplainMode | ResumeMode | RedrawMode | CompareMode
        | HistoryMode | FleetMode | SlurmMode | CheckMode)
